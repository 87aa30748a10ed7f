#include "DecimalText.h"
#include "ScheduleStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

using quorvel::CScheduleStore;
using quorvel::ReadDecimal;

namespace {

// Runs SQL on the file with a connection of its own; rows come back as
// "|"-joined texts, NULL as "NULL".
QStringList Query(const QString& file, const char* sql)
{
    sqlite3* db = nullptr;
    QStringList rows;
    if (sqlite3_open(QFile::encodeName(file).constData(), &db) == SQLITE_OK) {
        sqlite3_exec(
            db, sql,
            [](void* out, int n, char** values, char**) {
                QStringList row;
                for (int i = 0; i < n; ++i)
                    row << (values[i] ? QString::fromUtf8(values[i]) : QStringLiteral("NULL"));
                static_cast<QStringList*>(out)->append(row.join('|'));
                return 0;
            },
            &rows, nullptr);
    }
    sqlite3_close(db);
    return rows;
}

const char kAllRows[] = "SELECT Number, NPower, StartDate, EndDate, Time, Power, ExecDate, Exec "
                        "FROM SCHEDULE ORDER BY rowid";
const QString kHeader = QStringLiteral("0|0|2000/1/1|2000/1/1|00:00:00|0|2000/1/1|0");

} // namespace

class TestScheduleStore : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString File() const { return m_dir.filePath("SCHEDULE.mdb"); }

private slots:
    void init()
    {
        for (const QString& name : QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(m_dir.filePath(name));
    }

    void newFileGetsTableAndHeader()
    {
        CScheduleStore store;
        QVERIFY(store.OpenDatabase(File()).ok());
        QVERIFY(store.OpenTable().ok());
        QCOMPARE(store.GetRecordCount(), 0);
        QCOMPARE(Query(File(), kAllRows), QStringList{kHeader});
    }

    void emptyTableGetsOneHeader()
    {
        Query(File(), "CREATE TABLE SCHEDULE (Number INTEGER, NPower TEXT, StartDate TEXT, "
                      "EndDate TEXT, Time TEXT, Power TEXT, ExecDate TEXT, Exec TEXT)");
        for (int run = 0; run < 2; ++run) {
            CScheduleStore store;
            QVERIFY(store.OpenDatabase(File()).ok());
            QVERIFY(store.OpenTable().ok());
            QCOMPARE(store.GetRecordCount(), 0);
        }
        QCOMPARE(Query(File(), kAllRows), QStringList{kHeader});
    }

    void recordCountComesFromHeader_data()
    {
        QTest::addColumn<QString>("power");
        QTest::addColumn<int>("count");
        QTest::newRow("text") << "'3'" << 3;
        QTest::newRow("integer") << "2" << 2;
        QTest::newRow("padded") << "' 04x'" << 4;
        QTest::newRow("null") << "NULL" << 0;
    }

    void recordCountComesFromHeader()
    {
        QFETCH(QString, power);
        QFETCH(int, count);
        {
            CScheduleStore store;
            QVERIFY(store.OpenDatabase(File()).ok());
            QVERIFY(store.OpenTable().ok());
        }
        const QByteArray sql = "UPDATE SCHEDULE SET Power = " + power.toUtf8();
        Query(File(), sql.constData());
        Query(File(), "INSERT INTO SCHEDULE VALUES (1, 'Power1', '2012/05/30', '2012/06/30', "
                      "'08:30:00', 'ON', '2000/1/1', '0')");
        CScheduleStore store;
        QVERIFY(store.OpenDatabase(File()).ok());
        QVERIFY(store.OpenTable().ok());
        QCOMPARE(store.GetRecordCount(), count);
        QCOMPARE(Query(File(), kAllRows).size(), 2);  // nothing added
    }

    void foreignFileIsLeftUntouched_data()
    {
        QTest::addColumn<QByteArray>("content");
        QByteArray access(4096, '\0');
        access.replace(4, 15, "Standard Jet DB");
        QTest::newRow("access") << access;
        QTest::newRow("text") << QByteArray("just some text\n");
        QTest::newRow("garbage") << QByteArray("\xde\xad\xbe\xef\x00\x01", 6);
        QTest::newRow("sqlite name, bad body") << QByteArray("SQLite format 3\0garbage", 23);
    }

    void foreignFileIsLeftUntouched()
    {
        QFETCH(QByteArray, content);
        {
            QFile file(File());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        // A stale journal beside it must not be played into it either.
        QFile journal(File() + "-journal");
        QVERIFY(journal.open(QIODevice::WriteOnly));
        journal.write(QByteArray(1024, 'j'));
        journal.close();

        CScheduleStore store;
        const quorvel::StoreResult result = store.OpenDatabase(File());
        QVERIFY(!result.ok());
        QVERIFY(!result.message.isEmpty());
        QFile file(File());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
        QVERIFY(!QFile::exists(File() + "-wal"));
    }

    void folderInPlaceOfFileFails()
    {
        QVERIFY(QDir(m_dir.path()).mkdir("SCHEDULE.mdb"));
        CScheduleStore store;
        QVERIFY(!store.OpenDatabase(File()).ok());
        QDir(m_dir.path()).rmdir("SCHEDULE.mdb");
    }

    void tableWithoutAColumnReportsIt()
    {
        Query(File(), "CREATE TABLE SCHEDULE (Number INTEGER, NPower TEXT)");
        CScheduleStore store;
        QVERIFY(store.OpenDatabase(File()).ok());
        const quorvel::StoreResult result = store.OpenTable();
        QVERIFY(!result.ok());
        QVERIFY2(result.message.contains("no such column"), qPrintable(result.message));
        QVERIFY(!store.IsTableOpen());
    }

    void tableWithoutConnectionFails()
    {
        CScheduleStore store;
        QVERIFY(!store.OpenTable().ok());
    }

    void decimalText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << "2012" << 2012;
        QTest::newRow("leading zeros") << "05" << 5;
        QTest::newRow("blanks") << "  30" << 30;
        QTest::newRow("stops at non-digit") << "12abc" << 12;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("no digits") << "x1" << 0;
        QTest::newRow("negative") << "-7" << -7;
        QTest::newRow("too large") << "99999999999999" << 2147483647;
        QTest::newRow("too small") << "-99999999999999" << int(-2147483648LL);
    }

    void decimalText()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        QCOMPARE(ReadDecimal(text), value);
    }
};

QTEST_APPLESS_MAIN(TestScheduleStore)
#include "test_schedule_store.moc"
