// quorvel-bench-schedule: times one executor pass over schedule files of
// 100, 1,000, 10,000 and 100,000 records, and the same writes made one commit
// per row; then one pass in which 10,000 records reach their last run in the
// same second.
//
//   quorvel-bench-schedule [--pass-only] [RECORDS...]
//
// RECORDS defaults to 100 1000 10000 100000; --pass-only skips the slow
// commit-per-row runs, which files of more than 10,000 records skip anyway.
//
// Columns: "first" is the first pass of an executor just made (it knows
// nothing of the records); "pass" a pass of an executor that has run before,
// after another program changed every record; "steady" a pass with nothing
// due and nothing changed; "one change" a pass after another program changed
// one record.
//
// Every record waits for a start day far ahead, so every pass writes "Exec"
// "2" to every record: the worst case. The pass skips values already stored,
// so before each timed run a second connection sets every "Exec" back to "0"
// (outside the timing) and each timed run rewrites all rows.
//
// In the same-second run every expiring record is armed for the day and due
// at the clock's second, so the pass carries each out and deletes it; one
// record that stays follows every ten, so the records left behind are
// renumbered. The file is built afresh before each run.
//
// The executor runs with a fixed clock, no board, and controls and a message
// list that keep nothing. The database files live in a temporary directory.

#include "core/Clock.h"
#include "core/Controls.h"
#include "core/MessageList.h"
#include "cycle/OutputsState.h"
#include "engine/ReadBack.h"
#include "engine/BoardService.h"
#include "schedule/ScheduleExecutor.h"
#include "schedule/ScheduleStore.h"
#include "tools/BenchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace quorvel;
using namespace quorvel::bench;

namespace {

constexpr int kPassRuns = 5;
constexpr int kRowCommitRuns = 3;
// One run of the commit-per-row loop is enough once a run takes this long.
constexpr double kLongRunMs = 5000;

class FixedClock final : public IClock {
public:
    QDateTime Now() const override { return QDateTime(QDate(2024, 6, 1), QTime(12, 0, 0)); }
};

class NullControls final : public IControls {
public:
    void SetEnabled(int, bool) override {}
    void SetShown(int, bool) override {}
    void SetText(int, const QString&) override {}
    QString Text(int) const override { return {}; }
    void SetChecked(int, bool) override {}
    void SetPicture(int, int) override {}
    int SelectedItem(int) const override { return 0; }
    void SelectItem(int, int) override {}
    QString ItemText(int, int) const override { return {}; }
};

bool Fail(const char* what, const QString& message)
{
    std::fprintf(stderr, "quorvel-bench-schedule: %s: %s\n", what, qPrintable(message));
    return false;
}

// A second connection to the same file, for resets and counts outside the
// timing.
// An executor over the store with no board, a fixed clock and counted
// messages and boxes: what a pass costs with nothing else in the way.
struct ExecutorRig {
    explicit ExecutorRig(CScheduleStore& store)
        : executor({store, clock, now, outputs, service, boxes, messages})
    {
    }

    FixedClock clock;
    CurrentTimeFields now;
    OutputsState outputs;
    NullControls controls;
    CountedMessages messages;
    CountedBoxes boxes;
    std::function<IBoardDevice*()> noBoard = [] { return nullptr; };
    CPortMutex port;
    CReadBack readBack{outputs, now, controls, messages, [] {}};
    CBoardService service{noBoard, port, readBack};
    CScheduleExecutor executor;
};

class SideConnection {
public:
    explicit SideConnection(const QString& file)
    {
        if (sqlite3_open_v2(QFile::encodeName(file).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) !=
            SQLITE_OK) {
            sqlite3_close(m_db);
            m_db = nullptr;
        } else {
            sqlite3_busy_timeout(m_db, 5000);
        }
    }
    ~SideConnection() { sqlite3_close(m_db); }
    bool ok() const { return m_db != nullptr; }

    // Every schedule record back to "Exec" "0", in one statement.
    bool ResetExec()
    {
        return sqlite3_exec(m_db,
                            "UPDATE SCHEDULE SET Exec = '0' "
                            "WHERE rowid > (SELECT min(rowid) FROM SCHEDULE)",
                            nullptr, nullptr, nullptr) == SQLITE_OK ||
               Fail("reset", QString::fromUtf8(sqlite3_errmsg(m_db)));
    }

    // The record at a position gets another time of day and is armed
    // afresh, as an edit by another program leaves it.
    bool ChangeOne(int position, int run)
    {
        const QByteArray sql = QStringLiteral("UPDATE SCHEDULE SET Time = '23:59:%1', ExecDate = '2000/1/1', "
                                              "Exec = '0' WHERE rowid = (SELECT rowid FROM SCHEDULE "
                                              "ORDER BY rowid LIMIT 1 OFFSET %2)")
                                   .arg(run % 60, 2, 10, QLatin1Char('0'))
                                   .arg(position)
                                   .toUtf8();
        return sqlite3_exec(m_db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK ||
               Fail("change", QString::fromUtf8(sqlite3_errmsg(m_db)));
    }

    // How many schedule records hold this "Exec" value.
    int CountExec(const char* exec)
    {
        sqlite3_stmt* s = nullptr;
        int n = -1;
        if (sqlite3_prepare_v2(m_db,
                               "SELECT count(*) FROM SCHEDULE WHERE Exec = ?1 "
                               "AND rowid > (SELECT min(rowid) FROM SCHEDULE)",
                               -1, &s, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(s, 1, exec, -1, SQLITE_STATIC);
            if (sqlite3_step(s) == SQLITE_ROW)
                n = sqlite3_column_int(s, 0);
        }
        sqlite3_finalize(s);
        return n;
    }

private:
    sqlite3* m_db = nullptr;
};

struct Row {
    int records = 0;
    double firstMs = 0;        // median of kPassRuns passes of a new executor after a reset
    double passMs = 0;         // median of kPassRuns first passes after a reset
    double oneChangeMs = 0;    // median of kPassRuns passes after one record changed
    double steadyMs = 0;       // median of kPassRuns passes that find nothing to write
    double rowCommitMs = 0;    // commit per row, record reached by position
    int rowCommitRuns = 0;
    double rowIdCommitMs = 0;  // commit per row, record reached by row id
    int rowIdCommitRuns = 0;
};

// Fills a fresh file with records that all wait for a start day in 2099,
// as appending them one by one would: numbered in order, "ExecDate" 2000/1/1
// and "Exec" 0. One statement, so 100,000 records take no longer to make
// than the passes take to time.
bool BuildFile(const QString& file, int records)
{
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(file + QLatin1String(suffix));
    {
        CScheduleStore store;
        StoreResult result = store.OpenDatabase(file);
        if (result.ok())
            result = store.OpenTable();
        if (!result.ok())
            return Fail("building the file", result.message);
    }
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    const std::string count = std::to_string(records);
    const std::string sql =
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + count + ") "
        "INSERT INTO SCHEDULE SELECT i, CASE i % 2 WHEN 1 THEN 'Power1' ELSE 'Power2' END, "
        "'2099/01/01', '2099/12/31', "
        "printf('%02d:%02d:%02d', i / 3600 % 24, i / 60 % 60, i % 60), "
        "CASE WHEN i % 3 = 0 THEN 'OFF' ELSE 'ON' END, '2000/1/1', '0' FROM n ORDER BY i;"
        "UPDATE SCHEDULE SET Power = " + count + " WHERE rowid = (SELECT min(rowid) FROM SCHEDULE);"
        "COMMIT;";
    const bool built = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    const QString why = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_close(db);
    return built || Fail("building the file", why);
}

// Times the pass and the commit-per-row loop on one file of `records` rows.
bool Measure(const QString& file, int records, bool passOnly, Row* row)
{
    row->records = records;
    if (!BuildFile(file, records))
        return false;

    CScheduleStore store;
    StoreResult result = store.OpenDatabase(file);
    if (result.ok())
        result = store.OpenTable();
    if (!result.ok())
        return Fail("opening the file", result.message);
    if (store.GetRecordCount() != records)
        return Fail("opening the file", QStringLiteral("record count %1").arg(store.GetRecordCount()));
    SideConnection side(file);
    if (!side.ok())
        return Fail("second connection", file);

    // The first pass of an executor just made: it reads and works out every
    // record, and writes "2" to all.
    std::vector<double> first;
    for (int run = 0; run < kPassRuns; ++run) {
        if (!side.ResetExec())
            return false;
        ExecutorRig fresh(store);
        QElapsedTimer timer;
        timer.start();
        fresh.executor.RunSchedulePass();
        first.push_back(timer.nsecsElapsed() / 1e6);
        if (fresh.boxes.shown)
            return Fail("first pass", fresh.boxes.last);
        if (side.CountExec("2") != records)
            return Fail("first pass", QStringLiteral("%1 of %2 records waiting after the pass")
                                          .arg(side.CountExec("2")).arg(records));
    }
    row->firstMs = Median(first);

    ExecutorRig rig(store);
    CScheduleExecutor& executor = rig.executor;
    const CountedBoxes& boxes = rig.boxes;

    // The pass that finds every record at "Exec" "0" and writes "2" to all.
    std::vector<double> pass;
    for (int run = 0; run < kPassRuns; ++run) {
        if (!side.ResetExec())
            return false;
        QElapsedTimer timer;
        timer.start();
        executor.RunSchedulePass();
        pass.push_back(timer.nsecsElapsed() / 1e6);
        if (boxes.shown)
            return Fail("pass", boxes.last);
        if (side.CountExec("2") != records)
            return Fail("pass", QStringLiteral("%1 of %2 records waiting after the pass")
                                    .arg(side.CountExec("2")).arg(records));
    }
    row->passMs = Median(pass);

    // Passes that find every value already stored.
    std::vector<double> steady;
    for (int run = 0; run < kPassRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        executor.RunSchedulePass();
        steady.push_back(timer.nsecsElapsed() / 1e6);
        if (boxes.shown)
            return Fail("steady pass", boxes.last);
    }
    row->steadyMs = Median(steady);

    // Another program changes one record (a new time of day, armed afresh,
    // as an edit leaves it); the next pass finds it waiting and writes "2".
    std::vector<double> oneChange;
    for (int run = 0; run < kPassRuns; ++run) {
        if (!side.ChangeOne(records / 2 + run, run))
            return false;
        QElapsedTimer timer;
        timer.start();
        executor.RunSchedulePass();
        oneChange.push_back(timer.nsecsElapsed() / 1e6);
        if (boxes.shown)
            return Fail("pass after one change", boxes.last);
        if (side.CountExec("2") != records)
            return Fail("pass after one change", QStringLiteral("%1 of %2 records waiting")
                                                     .arg(side.CountExec("2")).arg(records));
    }
    row->oneChangeMs = Median(oneChange);

    // The same writes the literal way: no pass transaction, so each write is
    // its own commit; byPosition reaches each record by its position (a
    // lookup from the top of the table per write), else by the row id read
    // with the records.
    auto rowCommits = [&](bool byPosition, double* medianMs, int* runs) {
        std::vector<double> times;
        for (int run = 0; run < kRowCommitRuns; ++run) {
            if (!side.ResetExec())
                return false;
            QElapsedTimer timer;
            timer.start();
            std::vector<ScheduleRecord> list;
            StoreResult r = store.ReadRecords(&list);
            for (const ScheduleRecord& record : list) {
                if (!r.ok())
                    break;
                r = byPosition ? store.SetExecState(record.position, QStringLiteral("2"))
                               : store.SetExecState(record, QStringLiteral("2"));
            }
            times.push_back(timer.nsecsElapsed() / 1e6);
            if (!r.ok())
                return Fail("commit per row", r.message);
            if (side.CountExec("2") != records)
                return Fail("commit per row", QStringLiteral("%1 of %2 records waiting")
                                                  .arg(side.CountExec("2")).arg(records));
            if (times.back() > kLongRunMs)
                break;
        }
        *medianMs = Median(times);
        *runs = int(times.size());
        return true;
    };
    if (passOnly)
        return true;
    return rowCommits(true, &row->rowCommitMs, &row->rowCommitRuns) &&
           rowCommits(false, &row->rowIdCommitMs, &row->rowIdCommitRuns);
}

constexpr int kExpiring = 10000;
constexpr int kExpiryRuns = 3;
constexpr int kStayEvery = 10;  // one record that stays after this many that go

// 10,000 records whose last run is the clock's second, armed for that day,
// and one that stays (carried out earlier that day) after every ten of them.
bool BuildExpiryFile(const QString& file)
{
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(file + QLatin1String(suffix));
    {
        CScheduleStore store;
        StoreResult result = store.OpenDatabase(file);
        if (result.ok())
            result = store.OpenTable();
        if (!result.ok())
            return Fail("building the expiry file", result.message);
    }
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    const QByteArray sql = QStringLiteral(
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
        "INSERT INTO SCHEDULE SELECT i, CASE i % 2 WHEN 1 THEN 'Power1' ELSE 'Power2' END, "
        "'2024/05/01', CASE WHEN i % %2 = 0 THEN '2024/12/31' ELSE '2024/06/01' END, "
        "CASE WHEN i % %2 = 0 THEN '08:00:00' ELSE '12:00:00' END, 'ON', '2024/6/1', "
        "CASE WHEN i % %2 = 0 THEN '1' ELSE '0' END FROM n ORDER BY i;"
        "UPDATE SCHEDULE SET Power = %1 WHERE rowid = (SELECT min(rowid) FROM SCHEDULE);"
        "COMMIT;")
                              .arg(kExpiring + kExpiring / kStayEvery)
                              .arg(kStayEvery + 1)
                              .toUtf8()
                              .replace("%%", "%");
    const bool built = sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    const QString why = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_close(db);
    return built || Fail("building the expiry file", why);
}

// Times one pass that deletes every expiring record: the median of up to
// kExpiryRuns runs, one run only once a run is long.
bool MeasureExpiry(const QString& file, double* medianMs, int* runs)
{
    std::vector<double> times;
    for (int run = 0; run < kExpiryRuns; ++run) {
        const int staying = kExpiring / kStayEvery;
        if (!BuildExpiryFile(file))
            return false;
        CScheduleStore store;
        StoreResult result = store.OpenDatabase(file);
        if (result.ok())
            result = store.OpenTable();
        if (!result.ok())
            return Fail("opening the expiry file", result.message);

        ExecutorRig rig(store);
        CScheduleExecutor& executor = rig.executor;
        const CountedBoxes& boxes = rig.boxes;

        QElapsedTimer timer;
        timer.start();
        executor.RunSchedulePass();
        times.push_back(timer.nsecsElapsed() / 1e6);
        if (boxes.shown)
            return Fail("expiry pass", boxes.last);

        // Only the staying records are left, numbered 1..n in their order.
        std::vector<ScheduleRecord> left;
        if (StoreResult read = store.ReadRecords(&left); !read.ok())
            return Fail("expiry pass", read.message);
        bool numbered = int(left.size()) == staying && store.GetRecordCount() == staying;
        for (size_t i = 0; numbered && i < left.size(); ++i)
            numbered = left[i].number == QString::number(i + 1) && left[i].time == QLatin1String("08:00:00");
        if (!numbered)
            return Fail("expiry pass", QStringLiteral("%1 records left, %2 expected, count %3, or misnumbered")
                                           .arg(left.size()).arg(staying).arg(store.GetRecordCount()));
        if (times.back() > kLongRunMs)
            break;
    }
    *medianMs = Median(times);
    *runs = int(times.size());
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    std::vector<int> sizes;
    bool passOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pass-only") == 0) {
            passOnly = true;
            continue;
        }
        const int n = std::atoi(argv[i]);
        if (n <= 0) {
            std::fprintf(stderr, "usage: quorvel-bench-schedule [--pass-only] [RECORDS...]\n");
            return 1;
        }
        sizes.push_back(n);
    }
    if (sizes.empty())
        sizes = {100, 1000, 10000, 100000};

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "quorvel-bench-schedule: no temporary directory\n");
        return 1;
    }
    std::printf("schedule pass: every record waiting, every row rewritten (\"Exec\" 0 -> 2)\n");
    std::printf("files in %s; SQLite %s, write-ahead log, synchronous=FULL; TZ %s\n",
                qPrintable(dir.path()), sqlite3_libversion(),
                qEnvironmentVariableIsSet("TZ") ? qPrintable(qEnvironmentVariable("TZ")) : "unset");
    std::printf("first: a new executor's first pass; pass: a pass after another program changed every\n"
                "  record; steady: nothing due, nothing changed; one change: after another program\n"
                "  changed one record; each the median of %d\n", kPassRuns);
    std::printf("per-row commit: one commit per record, median of up to %d (runs in brackets),\n",
                kRowCommitRuns);
    std::printf("  each record reached by its position, and by its row id\n\n");
    std::printf("%8s %10s %10s %10s %12s %18s %18s %10s\n", "N", "first ms", "pass ms", "steady ms",
                "1 change ms", "per-row pos ms", "per-row rowid ms", "speed-up");

    bool met = true;
    bool idleMet = true;
    for (int n : sizes) {
        Row row;
        const QString file = dir.filePath(QStringLiteral("SCHEDULE-%1.mdb").arg(n));
        // One commit per row takes minutes beyond 10,000 records.
        const bool rowsToo = !passOnly && n <= 10000;
        if (!Measure(file, n, !rowsToo, &row))
            return 1;
        const double speedUp = row.rowCommitMs / row.passMs;
        if (!rowsToo)
            std::printf("%8d %10.2f %10.2f %10.3f %12.2f %18s %18s %10s\n", row.records, row.firstMs,
                        row.passMs, row.steadyMs, row.oneChangeMs, "-", "-", "-");
        else
            std::printf("%8d %10.2f %10.2f %10.3f %12.2f %13.1f (%d) %13.1f (%d) %9.1fx\n", row.records,
                        row.firstMs, row.passMs, row.steadyMs, row.oneChangeMs, row.rowCommitMs,
                        row.rowCommitRuns, row.rowIdCommitMs, row.rowIdCommitRuns, speedUp);
        std::fflush(stdout);
        if (n == 10000) {
            met = row.passMs < 100 && (passOnly || speedUp >= 20);
            idleMet = row.steadyMs < 0.1 && row.firstMs < 25 && row.oneChangeMs < 5;
        }
    }
    std::printf("\nspeed-up: per-row commit by position / pass\n");
    if (std::find(sizes.begin(), sizes.end(), 10000) != sizes.end())
        std::printf("target (10,000 records: pass under 100 ms%s): %s\n", passOnly ? "" : ", at least 20x",
                    met ? "met" : "NOT met");
    if (std::find(sizes.begin(), sizes.end(), 10000) != sizes.end())
        std::printf("target (10,000 records: steady under 0.1 ms, first under 25 ms, one change under 5 ms): %s\n",
                    idleMet ? "met" : "NOT met");

    double expiryMs = 0;
    int expiryRuns = 0;
    if (!MeasureExpiry(dir.filePath(QStringLiteral("SCHEDULE-expiry.mdb")), &expiryMs, &expiryRuns))
        return 1;
    std::printf("\nsame-second expiry: %d records carried out and deleted in one pass, %d staying\n",
                kExpiring, kExpiring / kStayEvery);
    std::printf("%8d %10.2f ms (median of %d)\n", kExpiring, expiryMs, expiryRuns);
    std::printf("target (10,000 records expiring in one second: one pass under 200 ms): %s\n",
                expiryMs < 200 ? "met" : "NOT met");
    return 0;
}
