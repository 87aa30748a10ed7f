// Kills the store torture program at random moments while it writes a
// schedule file, and after every kill checks what must hold at every instant:
// the file is sound, the header record leads with the record count, the
// schedule records are numbered 1..N in order, and no written column is NULL.
//
// The moments are random, the checks are not: any instant the kill lands on
// must leave a consistent file. QUORVEL_CRASH_SEED=<number> repeats a run.

#include "schedule/ScheduleStore.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sqlite3.h>

#include <csignal>
#include <sys/types.h>

using quorvel::CScheduleStore;
using quorvel::ScheduleRecord;

namespace {

constexpr int kKills = 30;
constexpr int kWaitMs = 5000;  // bound of every wait for the child

const QStringList kHeaderStart = {"0", "2000/1/1", "2000/1/1", "00:00:00"};

// What a check found about the file after a kill.
struct FileState {
    bool tableMissing = false;  // creation had not got that far
    bool tableEmpty = false;    // created, header record not yet written
    int records = 0;            // schedule records behind the header record
    qint64 walBytes = 0;        // write-ahead log left behind by the kill
};

// Checks the file with a plain connection of its own: answers the first
// broken rule, or an empty text.
QString CheckRaw(const QString& file, FileState* state)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        const QString error = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        return QStringLiteral("the file does not open: ") + error;
    }
    sqlite3_busy_timeout(db, kWaitMs);
    auto fail = [db](const QString& why) {
        sqlite3_close(db);
        return why;
    };

    QStringList integrity;
    {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) != SQLITE_OK)
            return fail(QStringLiteral("integrity_check: ") + QString::fromUtf8(sqlite3_errmsg(db)));
        while (sqlite3_step(s) == SQLITE_ROW)
            integrity << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
    }
    if (integrity != QStringList{QStringLiteral("ok")})
        return fail(QStringLiteral("integrity_check: ") + integrity.join(QStringLiteral("; ")));

    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT rowid, Number, NPower, StartDate, EndDate, Time, Power, ExecDate, Exec "
                           "FROM SCHEDULE ORDER BY rowid",
                           -1, &s, nullptr) != SQLITE_OK) {
        const QString error = QString::fromUtf8(sqlite3_errmsg(db));
        if (error.contains(QStringLiteral("no such table"))) {
            state->tableMissing = true;
            sqlite3_close(db);
            return QString();
        }
        return fail(QStringLiteral("the table does not read: ") + error);
    }

    QString broken;
    int row = 0;
    int rc;
    int headerPower = -1;
    while (broken.isEmpty() && (rc = sqlite3_step(s)) == SQLITE_ROW) {
        QStringList values;
        for (int c = 1; c <= 8; ++c) {
            if (sqlite3_column_type(s, c) == SQLITE_NULL) {
                broken = QStringLiteral("row %1 (rowid %2): column %3 is NULL")
                             .arg(row).arg(sqlite3_column_int64(s, 0)).arg(sqlite3_column_name(s, c));
                break;
            }
            values << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, c)));
        }
        if (!broken.isEmpty())
            break;
        const QString where = QStringLiteral("row %1 (rowid %2)").arg(row).arg(sqlite3_column_int64(s, 0));
        if (sqlite3_column_type(s, 1) != SQLITE_INTEGER || sqlite3_column_int64(s, 1) != row) {
            broken = where + QStringLiteral(": Number is %1, not %2").arg(values[0]).arg(row);
        } else if (row == 0) {
            const QStringList start = {values[1], values[2], values[3], values[4]};
            bool digits = !values[5].isEmpty();
            for (QChar ch : values[5])
                digits = digits && ch.isDigit();
            if (start != kHeaderStart || values[6] != QStringLiteral("2000/1/1") || values[7] != QStringLiteral("0"))
                broken = where + QStringLiteral(": not a header record: ") + values.join(u'|');
            else if (!digits)
                broken = where + QStringLiteral(": header Power is not a count: ") + values[5];
            else
                headerPower = values[5].toInt();
        } else {
            const bool npower = values[1] == QLatin1String("Power1") || values[1] == QLatin1String("Power2");
            const bool power = values[5] == QLatin1String("ON") || values[5] == QLatin1String("OFF");
            const bool exec = values[7] == QLatin1String("0") || values[7] == QLatin1String("1") ||
                              values[7] == QLatin1String("2");
            if (!npower || !power || !exec || values[2].size() != 10 || values[3].size() != 10 ||
                values[4].size() != 8 || values[6].isEmpty())
                broken = where + QStringLiteral(": values the program never writes: ") + values.join(u'|');
        }
        ++row;
    }
    if (broken.isEmpty() && rc != SQLITE_DONE)
        broken = QStringLiteral("reading the table: ") + QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(s);
    if (!broken.isEmpty())
        return fail(broken);

    if (row == 0) {
        state->tableEmpty = true;
    } else {
        state->records = row - 1;
        if (headerPower != row - 1)
            return fail(QStringLiteral("header Power is %1 with %2 schedule records").arg(headerPower).arg(row - 1));
    }
    sqlite3_close(db);
    return QString();
}

// Checks the file as the program sees it, through a store of its own.
QString CheckStore(const QString& file, const FileState& state)
{
    CScheduleStore store;
    quorvel::StoreResult result = store.OpenDatabase(file);
    if (!result.ok())
        return QStringLiteral("OpenDatabase: ") + result.message;
    result = store.OpenTable();
    if (!result.ok())
        return QStringLiteral("OpenTable: ") + result.message;
    if (store.GetRecordCount() != state.records)
        return QStringLiteral("record count %1, %2 schedule records").arg(store.GetRecordCount()).arg(state.records);
    std::vector<ScheduleRecord> records;
    result = store.ReadRecords(&records);
    if (!result.ok())
        return QStringLiteral("ReadRecords: ") + result.message;
    if (int(records.size()) != state.records)
        return QStringLiteral("ReadRecords gave %1 of %2 records").arg(records.size()).arg(state.records);
    for (size_t i = 0; i < records.size(); ++i) {
        const int position = int(i) + 1;
        if (records[i].position != position || records[i].number != QString::number(position))
            return QStringLiteral("record %1 reads as position %2, Number %3")
                .arg(position).arg(records[i].position).arg(records[i].number);
    }
    return QString();
}

} // namespace

class TestStoreCrash : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(QStringLiteral(QUORVEL_TORTURE_PATH)), QUORVEL_TORTURE_PATH);
    }

    void killedAtAnyMomentLeavesConsistentFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("SCHEDULE.mdb"));

        bool seeded = false;
        quint32 seed = qEnvironmentVariable("QUORVEL_CRASH_SEED").toUInt(&seeded);
        if (!seeded)
            seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        qInfo("seed %u (QUORVEL_CRASH_SEED=%u repeats this run)", seed, seed);

        bool headerSeen = false;
        QSet<int> sizes;
        int maxRecords = 0, walLeft = 0, beforeReady = 0, halfMade = 0;
        for (int kill = 0; kill < kKills; ++kill) {
            // Most kills land in the thick of the operations; every fifth
            // one lands early, possibly while the file is being opened or
            // the table created.
            const bool early = kill % 5 == 1;
            QProcess torture;
            torture.setProgram(QStringLiteral(QUORVEL_TORTURE_PATH));
            torture.setArguments({file, QStringLiteral("1000000000"), QString::number(random.generate64())});
            torture.start();
            QVERIFY2(torture.waitForStarted(kWaitMs), qPrintable(torture.errorString()));

            if (!early) {
                // The program reports once after its first operations, so
                // every such kill lands with the table in use.
                QByteArray out;
                QElapsedTimer waited;
                waited.start();
                while (!out.contains("running") && torture.state() == QProcess::Running &&
                       waited.elapsed() < kWaitMs) {
                    torture.waitForReadyRead(int(kWaitMs - waited.elapsed()));
                    out += torture.readAllStandardOutput();
                }
                QVERIFY2(out.contains("running"),
                         qPrintable(QStringLiteral("kill %1: the program did not get going: ").arg(kill) +
                                    QString::fromLocal8Bit(torture.readAllStandardError())));
            }
            QThread::msleep(early ? random.bounded(0, 31) : random.bounded(20, 151));

            ::kill(pid_t(torture.processId()), SIGKILL);
            QVERIFY(torture.waitForFinished(kWaitMs));
            // It must have been the kill that ended it: the program stops on
            // its own only when an operation failed.
            QVERIFY2(torture.exitStatus() == QProcess::CrashExit,
                     qPrintable(QStringLiteral("kill %1: the program ended by itself with %2: ")
                                    .arg(kill).arg(torture.exitCode()) +
                                QString::fromLocal8Bit(torture.readAllStandardError())));
            if (early && !torture.readAllStandardOutput().contains("ready"))
                ++beforeReady;

            FileState state;
            state.walBytes = QFileInfo(file + QStringLiteral("-wal")).size();
            if (state.walBytes > 0)
                ++walLeft;
            const QString raw = CheckRaw(file, &state);
            QVERIFY2(raw.isEmpty(), qPrintable(QStringLiteral("kill %1: ").arg(kill) + raw));
            // A missing table or one without its header record is the file
            // as the very first open left it half-made; once a header record
            // has been seen, neither may come back.
            if (state.tableMissing || state.tableEmpty) {
                ++halfMade;
                QVERIFY2(!headerSeen, qPrintable(QStringLiteral("kill %1: the %2 after it had a header record")
                                                     .arg(kill)
                                                     .arg(state.tableMissing ? "table is gone" : "table is empty")));
            } else {
                headerSeen = true;
                sizes.insert(state.records);
                maxRecords = std::max(maxRecords, state.records);
            }
            const QString store = CheckStore(file, state);
            QVERIFY2(store.isEmpty(), qPrintable(QStringLiteral("kill %1: ").arg(kill) + store));
        }
        QVERIFY2(headerSeen, "no kill left a written table behind");
        // The operations did reach the file: the table changed size. Four
        // kills in five came after the program's first operations.
        QVERIFY2(sizes.size() > 1, "every kill found the same number of records");
        qInfo("%d kills (%d before the table was open, %d found no table or no header record); "
              "%d distinct record counts, at most %d; %d kills left a write-ahead log to recover",
              kKills, beforeReady, halfMade, int(sizes.size()), maxRecords, walLeft);
    }
};

QTEST_GUILESS_MAIN(TestStoreCrash)
#include "test_store_crash.moc"
