#include "device/BoardDriver.h"
#include "tests/ControllerFixture.h"
#include "tests/FakeClockDisplay.h"
#include "tests/FakeControls.h"
#include "schedule/PassMark.h"
#include "schedule/ScheduleStore.h"
#include "settings/Settings.h"
#include "tests/SimProcess.h"
#include "tests/SqlRows.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include <sqlite3.h>

#include <csignal>
#include <ctime>
#include <functional>
#include <optional>
#include <set>

#include <sys/resource.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Message boxes that can run code while they are "open", as further timer
// ticks run inside a modal box.
class HookedBoxes final : public IMessageBoxes {
public:
    QStringList texts;
    std::function<void()> whileShown;
    void Show(const QString& text) override
    {
        texts << text;
        if (whileShown)
            whileShown();
    }
};

// Another connection to the schedule file, as another program would hold it.
class SideConnection {
public:
    ~SideConnection() { sqlite3_close(m_db); }

    bool Open(const QString& file)
    {
        if (sqlite3_open(QFile::encodeName(file).constData(), &m_db) != SQLITE_OK)
            return false;
        sqlite3_busy_timeout(m_db, 2000);
        return true;
    }

    bool Exec(const QString& sql)
    {
        char* error = nullptr;
        const bool ok = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error) == SQLITE_OK;
        if (!ok)
            qWarning("side connection: %s", error);
        sqlite3_free(error);
        return ok;
    }

    // Rows as "|"-joined texts.
    QStringList Rows(const QString& sql) { return SqlRows(m_db, sql.toUtf8().constData()); }

private:
    sqlite3* m_db = nullptr;
};

// Every write of this process to a file fails while it lives, as on a full
// disk; reads go on.
class FileWritesFail {
public:
    FileWritesFail()
    {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit tiny = m_old;
        tiny.rlim_cur = 1;
        setrlimit(RLIMIT_FSIZE, &tiny);
    }
    ~FileWritesFail() { setrlimit(RLIMIT_FSIZE, &m_old); }
    FileWritesFail(const FileWritesFail&) = delete;
    FileWritesFail& operator=(const FileWritesFail&) = delete;

private:
    rlimit m_old{};
};

QDateTime At(const QString& text)
{
    return QDateTime::fromString(text, QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

const QString kLockedTooLong =
    QStringLiteral("The schedule database has been locked by another program for more than a minute. "
                   "Schedule commands that were due more than a minute ago have not been carried out.");

const QString kScheduleRecords =
    QStringLiteral("SELECT Number, NPower, StartDate, EndDate, Time, Power, ExecDate, Exec "
                   "FROM SCHEDULE ORDER BY rowid LIMIT -1 OFFSET 1");

} // namespace

class TestScheduleExecutor : public QObject, protected ControllerFixture {
    Q_OBJECT
    HookedBoxes m_boxes;
    std::unique_ptr<SideConnection> m_side;
    QByteArray m_savedTz;
    bool m_hadTz = false;

    // A controller started as the window starts it, with the simulator on
    // COM3 or with no board at all.
    CController& Start(bool withBoard)
    {
        StartAsWindow(m_boxes, withBoard);
        m_boxes.texts.clear();
        return *m_controller;
    }

    bool Add(const QString& npower, const QString& start, const QString& end, const QString& time,
             const QString& power)
    {
        return m_store
            ->AppendRecord(m_store->GetRecordCount() + 1, ScheduleEntry{npower, start, end, time, power})
            .ok();
    }

    // One housekeeping tick at the given moment.
    void TickAt(const QDateTime& when)
    {
        m_clock.now = when;
        m_controller->OnTimer(kHousekeepingTimer);
    }

    // "ExecDate Exec" of every schedule record, as the file holds them.
    QString ExecStates()
    {
        const QStringList rows =
            m_side->Rows("SELECT ExecDate || ' ' || Exec FROM SCHEDULE ORDER BY rowid LIMIT -1 OFFSET 1");
        return rows.isEmpty() ? QStringLiteral("gone") : rows.join(',');
    }

    // Writes of "Exec" or "ExecDate" since the last call, as "Number:ExecDate:Exec".
    QStringList TakeExecWrites()
    {
        const QStringList rows = m_side->Rows("SELECT number || ':' || exec_date || ':' || exec "
                                              "FROM exec_writes ORDER BY rowid");
        m_side->Exec("DELETE FROM exec_writes");
        return rows;
    }

    // The record count as the store, the header record and the table say it.
    QString Counts()
    {
        return QStringLiteral("%1/%2/%3")
            .arg(m_store->GetRecordCount())
            .arg(m_side->Rows("SELECT Power FROM SCHEDULE ORDER BY rowid LIMIT 1").value(0))
            .arg(m_side->Rows("SELECT count(*) - 1 FROM SCHEDULE").value(0));
    }

    void AllOutputsOff()
    {
        IBoardDevice* board = m_controller->Connection().Board();
        QVERIFY(SetPower1State(board, 0));
        QVERIFY(SetPower2State(board, 0));
    }

private slots:
    void initTestCase()
    {
        m_hadTz = qEnvironmentVariableIsSet("TZ");
        m_savedTz = qgetenv("TZ");
    }

    void init()
    {
        QVERIFY(PrepareFolder("/tmp/qvse-XXXXXX"));
        m_boxes = HookedBoxes();
        m_syslog.sent.clear();
        m_clock.now = At("2012/05/28 07:00:00");
        QVERIFY(WriteFile(m_settings->FilePath(),
                          "[Board]\nDeviceDir=" + NodesFolder().toUtf8() + "\n"));
        m_side = std::make_unique<SideConnection>();
        QVERIFY(m_side->Open(m_dir->filePath("SCHEDULE.mdb")));
        // Every write of the execution state leaves a line in a side table.
        QVERIFY(m_side->Exec("CREATE TABLE exec_writes (number, exec_date, exec)"));
        QVERIFY(m_side->Exec("CREATE TRIGGER log_exec_writes AFTER UPDATE OF ExecDate, Exec ON SCHEDULE "
                             "BEGIN INSERT INTO exec_writes VALUES (new.Number, new.ExecDate, new.Exec); END"));
    }

    void cleanup()
    {
        m_controller.reset();
        m_sim.reset();
        m_side.reset();
        m_store.reset();
        if (m_hadTz)
            qputenv("TZ", m_savedTz);
        else
            qunsetenv("TZ");
        tzset();
    }

    // One record through a sequence of passes. Each step reads
    // "<pass at> -> <ExecDate> <Exec> w<writes of the execution state>", then
    // " | <line>" for each line the pass added to the message list; "gone"
    // when the record was deleted. Outputs are switched off again after each
    // pass, so every run shows as an "On" status line.
    void recordThroughPasses_data()
    {
        QTest::addColumn<QStringList>("record");  // NPower, StartDate, EndDate, Time, Power
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("three days")
            << QStringList{"Power1", "2012/05/28", "2012/05/30", "08:00:00", "ON"}
            << QStringList{
                   "2012/05/28 07:00:01 -> 2000/1/1 2 w1",
                   "2012/05/28 07:59:59 -> 2000/1/1 2 w0",
                   "2012/05/28 08:00:00 -> 2012/5/28 1 w2 | 08:00:00 --> Power1 status: On",
                   "2012/05/28 08:00:01 -> 2012/5/28 1 w0",
                   "2012/05/28 23:59:59 -> 2012/5/28 1 w0",
                   "2012/05/29 00:00:00 -> 2012/5/29 0 w1",
                   "2012/05/29 07:59:59 -> 2012/5/29 0 w0",
                   "2012/05/29 08:00:00 -> 2012/5/29 1 w1 | 08:00:00 --> Power1 status: On",
                   "2012/05/30 00:00:00 -> 2012/5/30 0 w1",
                   "2012/05/30 08:00:00 -> gone w1 | 08:00:00 --> Power1 status: On",
               };
        QTest::newRow("entered after its time on the start day")
            << QStringList{"Power2", "2012/05/28", "2012/05/30", "08:00:00", "ON"}
            << QStringList{
                   "2012/05/28 09:00:00 -> 2012/5/28 0 w1",
                   "2012/05/28 23:59:59 -> 2012/5/28 0 w0",
                   "2012/05/29 00:00:00 -> 2012/5/29 0 w1",
                   "2012/05/29 08:00:00 -> 2012/5/29 1 w1 | 08:00:00 --> Power2 status: On",
               };
        QTest::newRow("midnight every day")
            << QStringList{"Power1", "2012/05/28", "2012/05/29", "00:00:00", "ON"}
            << QStringList{
                   "2012/05/27 23:59:59 -> 2000/1/1 2 w1",
                   "2012/05/28 00:00:00 -> 2012/5/28 1 w2 | 00:00:00 --> Power1 status: On",
                   "2012/05/28 00:00:01 -> 2012/5/28 1 w0",
                   "2012/05/28 23:59:59 -> 2012/5/28 1 w0",
                   "2012/05/29 00:00:00 -> gone w2 | 00:00:00 --> Power1 status: On",
               };
        QTest::newRow("missed seconds are not made up, a missed end keeps the record")
            << QStringList{"Power1", "2012/05/28", "2012/05/29", "08:00:00", "ON"}
            << QStringList{
                   "2012/05/28 07:59:58 -> 2000/1/1 2 w1",
                   "2012/05/28 08:00:01 -> 2012/5/28 0 w1",
                   "2012/05/29 07:59:58 -> 2012/5/29 0 w1",
                   "2012/05/29 08:00:01 -> 2012/5/29 0 w0",
                   "2012/05/30 08:00:00 -> 2012/5/30 1 w2 | 08:00:00 --> Power1 status: On",
                   "2012/05/31 08:00:00 -> 2012/5/31 1 w2 | 08:00:00 --> Power1 status: On",
               };
        QTest::newRow("end before start")
            << QStringList{"Power1", "2012/05/30", "2012/05/28", "08:00:00", "ON"}
            << QStringList{
                   "2012/05/28 07:59:59 -> 2000/1/1 2 w1",
                   "2012/05/28 08:00:00 -> gone w0",
               };
        // Ticks jitter: a pass two seconds after the last one also looks at
        // the second in between; a longer gap is not made up.
        QTest::newRow("one skipped second at the start")
            << QStringList{"Power1", "2012/05/28", "2012/05/30", "08:00:01", "ON"}
            << QStringList{
                   "2012/05/28 08:00:00 -> 2000/1/1 2 w1",
                   "2012/05/28 08:00:02 -> 2012/5/28 1 w2 | 08:00:02 --> Power1 status: On",
                   "2012/05/28 08:00:03 -> 2012/5/28 1 w0",
                   "2012/05/28 08:00:05 -> 2012/5/28 1 w0",
               };
        QTest::newRow("one skipped second on an armed day")
            << QStringList{"Power1", "2012/05/28", "2012/05/30", "08:00:01", "ON"}
            << QStringList{
                   "2012/05/29 08:00:00 -> 2012/5/29 0 w1",
                   "2012/05/29 08:00:02 -> 2012/5/29 1 w1 | 08:00:02 --> Power1 status: On",
                   "2012/05/29 08:00:04 -> 2012/5/29 1 w0",
               };
        QTest::newRow("two skipped seconds")
            << QStringList{"Power1", "2012/05/28", "2012/05/30", "08:00:01", "ON"}
            << QStringList{
                   "2012/05/29 08:00:00 -> 2012/5/29 0 w1",
                   "2012/05/29 08:00:03 -> 2012/5/29 0 w0",
               };
        QTest::newRow("two skipped seconds over the end")
            << QStringList{"Power1", "2012/05/28", "2012/05/29", "08:00:01", "ON"}
            << QStringList{
                   "2012/05/29 08:00:00 -> 2012/5/29 0 w1",
                   "2012/05/29 08:00:03 -> 2012/5/29 0 w0",
                   "2012/05/30 08:00:01 -> 2012/5/30 1 w2 | 08:00:01 --> Power1 status: On",
               };
        QTest::newRow("one skipped second at the end")
            << QStringList{"Power1", "2012/05/28", "2012/05/28", "08:00:01", "ON"}
            << QStringList{
                   "2012/05/28 08:00:00 -> 2000/1/1 2 w1",
                   "2012/05/28 08:00:02 -> gone w2 | 08:00:02 --> Power1 status: On",
               };
        QTest::newRow("the first pass looks back at nothing")
            << QStringList{"Power1", "2012/05/28", "2012/05/30", "08:00:01", "ON"}
            << QStringList{
                   "2012/05/29 08:00:02 -> 2012/5/29 0 w1",
               };
        QTest::newRow("one skipped second before midnight on the last day")
            << QStringList{"Power1", "2012/05/28", "2012/05/29", "23:59:59", "ON"}
            << QStringList{
                   "2012/05/29 23:59:58 -> 2012/5/29 0 w1",
                   "2012/05/30 00:00:00 -> gone w1 | 00:00:00 --> Power1 status: On",
               };
        // A clock set back across midnight: the day that already ran is not
        // run again, and the next day runs as usual.
        QTest::newRow("clock set back across midnight, started days before")
            << QStringList{"Power1", "2012/05/27", "2012/05/31", "23:59:58", "ON"}
            << QStringList{
                   "2012/05/28 23:59:58 -> 2012/5/28 1 w2 | 23:59:58 --> Power1 status: On",
                   "2012/05/29 00:00:01 -> 2012/5/29 0 w1",
                   "2012/05/28 23:59:56 -> 2012/5/29 0 w0",
                   "2012/05/28 23:59:57 -> 2012/5/29 0 w0",
                   "2012/05/28 23:59:58 -> 2012/5/29 0 w0",
                   "2012/05/28 23:59:59 -> 2012/5/29 0 w0",
                   "2012/05/29 00:00:00 -> 2012/5/29 0 w0",
                   "2012/05/29 23:59:58 -> 2012/5/29 1 w1 | 23:59:58 --> Power1 status: On",
               };
        QTest::newRow("clock set back across midnight onto the start")
            << QStringList{"Power2", "2012/05/28", "2012/05/31", "23:59:58", "OFF"}
            << QStringList{
                   "2012/05/28 23:59:58 -> 2012/5/28 1 w2 | 23:59:58 --> Power2 status: Off",
                   "2012/05/29 00:00:02 -> 2012/5/29 0 w1",
                   "2012/05/28 23:59:57 -> 2012/5/29 0 w0",
                   "2012/05/28 23:59:58 -> 2012/5/29 0 w0",
                   "2012/05/28 23:59:59 -> 2012/5/29 0 w0",
                   "2012/05/29 00:00:00 -> 2012/5/29 0 w0",
                   "2012/05/29 23:59:58 -> 2012/5/29 1 w1 | 23:59:58 --> Power2 status: Off",
               };
        QTest::newRow("clock set back before the start after the first run")
            << QStringList{"Power1", "2012/05/28", "2012/05/31", "08:00:00", "ON"}
            << QStringList{
                   "2012/05/28 08:00:00 -> 2012/5/28 1 w2 | 08:00:00 --> Power1 status: On",
                   "2012/05/28 07:59:58 -> 2012/5/28 1 w0",
                   "2012/05/28 07:59:59 -> 2012/5/28 1 w0",
                   "2012/05/28 08:00:00 -> 2012/5/28 1 w0",
                   "2012/05/29 08:00:00 -> 2012/5/29 1 w2 | 08:00:00 --> Power1 status: On",
               };
    }

    void recordThroughPasses()
    {
        QFETCH(QStringList, record);
        QFETCH(QStringList, steps);
        m_clock.now = At("2012/05/28 07:00:00");
        Start(true);
        QVERIFY(Add(record[0], record[1], record[2], record[3], record[4]));

        QStringList trace;
        for (const QString& step : steps) {
            const QString when = step.left(19);
            m_messages.lines.clear();
            TickAt(At(when));
            QString line = when + " -> " + ExecStates() + " w" + QString::number(TakeExecWrites().size());
            for (const QString& message : m_messages.lines)
                line += " | " + message;
            trace << line;
            AllOutputsOff();
        }
        QCOMPARE(trace, steps);
        QVERIFY(m_boxes.texts.isEmpty());
        QCOMPARE(m_controller->Executor().Busy(), 0);
        const int left = ExecStates() == "gone" ? 0 : 1;
        QCOMPARE(Counts(), QStringLiteral("%1/%1/%1").arg(left));
    }

    void noRecordsOnlyRefreshesTheTime()
    {
        CController& c = Start(false);
        // A row behind the header that the record count does not include is
        // not looked at, though it is due and ends now.
        QVERIFY(m_side->Exec("INSERT INTO SCHEDULE VALUES (1, 'Power1', '2012/05/28', '2012/05/28', "
                             "'08:00:00', 'ON', '2000/1/1', '0')"));
        const QStringList before = m_side->Rows(kScheduleRecords);
        TickAt(At("2012/05/28 08:00:00"));
        QCOMPARE(c.Now().hour, 8);
        QCOMPARE(c.Now().day, 28);
        QCOMPARE(m_side->Rows(kScheduleRecords), before);
        QVERIFY(TakeExecWrites().isEmpty());
        QVERIFY(m_messages.lines.isEmpty());
        QVERIFY(m_boxes.texts.isEmpty());
        QCOMPARE(c.Executor().Busy(), 0);
    }

    void sameEndDeletesBothAndExaminesTheRest()
    {
        CController& c = Start(true);
        QVERIFY(Add("Power1", "2012/05/28", "2012/05/28", "08:00:00", "ON"));
        QVERIFY(Add("Power2", "2012/05/27", "2012/05/28", "08:00:00", "ON"));
        QVERIFY(Add("Power1", "2012/05/28", "2012/05/30", "08:00:00", "OFF"));
        QVERIFY(Add("Power2", "2012/05/28", "2012/05/30", "09:00:00", "OFF"));
        c.Executor().RunSchedulePass();  // at 07:00:00
        TickAt(At("2012/05/28 08:00:00"));
        QCOMPARE(m_messages.lines, (QStringList{"08:00:00 --> Power1 status: On",
                                                "08:00:00 --> Power2 status: On",
                                                "08:00:00 --> Power1 status: Off"}));
        QVERIFY(m_sim->Command("state").startsWith("Power1=0 Power2=1"));
        QCOMPARE(m_side->Rows(kScheduleRecords),
                 (QStringList{"1|Power1|2012/05/28|2012/05/30|08:00:00|OFF|2012/5/28|1",
                              "2|Power2|2012/05/28|2012/05/30|09:00:00|OFF|2000/1/1|2"}));
        QCOMPARE(Counts(), QString("2/2/2"));
    }

    // Three records that end in one second, among three that stay: the rows
    // left, their order and their numbers are those that deleting the three
    // one by one gives (positions 1, 4 and 6 of six: 1 goes, then 3, then 4).
    void sameSecondExpiriesLeaveTheOneByOneResult()
    {
        Start(false);
        const char* ends[] = {"2012/05/28", "2012/05/29", "2012/05/30",
                              "2012/05/28", "2012/05/31", "2012/05/28"};
        for (const char* end : ends)
            QVERIFY(Add("Power1", "2012/05/28", end, "08:00:00", "ON"));
        TickAt(At("2012/05/28 07:00:00"));
        TickAt(At("2012/05/28 08:00:00"));
        QCOMPARE(m_side->Rows("SELECT Number || ' ' || EndDate FROM SCHEDULE ORDER BY rowid"),
                 (QStringList{"0 2000/1/1", "1 2012/05/29", "2 2012/05/30", "3 2012/05/31"}));
        QCOMPARE(Counts(), QString("3/3/3"));
        QVERIFY(m_boxes.texts.isEmpty());
    }

    // Each write goes to the row the pass read, whatever its "Number" says.
    void writesReachTheRowThatWasRead()
    {
        Start(false);
        QVERIFY(Add("Power1", "2012/06/01", "2012/06/30", "08:00:00", "ON"));
        QVERIFY(Add("Power2", "2012/05/01", "2012/06/30", "08:00:00", "ON"));
        QVERIFY(m_side->Exec("UPDATE SCHEDULE SET Number = 3 - Number WHERE Number > 0"));
        TickAt(At("2012/05/28 07:00:00"));
        QCOMPARE(m_side->Rows("SELECT Number || ' ' || ExecDate || ' ' || Exec FROM SCHEDULE "
                              "ORDER BY rowid LIMIT -1 OFFSET 1"),
                 (QStringList{"2 2000/1/1 2", "1 2012/5/28 0"}));
    }

    void outputAndCommand_data()
    {
        QTest::addColumn<QString>("npower");
        QTest::addColumn<QString>("power");
        QTest::addColumn<QString>("state");  // both outputs start in the opposite state
        QTest::addColumn<QString>("line");
        QTest::newRow("Power1 ON") << "Power1" << "ON" << "Power1=1 Power2=0" << "Power1 status: On";
        QTest::newRow("Power2 ON") << "Power2" << "ON" << "Power1=0 Power2=1" << "Power2 status: On";
        QTest::newRow("lower case output") << "power1" << "ON" << "Power1=0 Power2=1" << "Power2 status: On";
        QTest::newRow("trailing blank") << "Power1 " << "ON" << "Power1=0 Power2=1" << "Power2 status: On";
        QTest::newRow("empty output") << "" << "ON" << "Power1=0 Power2=1" << "Power2 status: On";
        QTest::newRow("Power1 OFF") << "Power1" << "OFF" << "Power1=0 Power2=1" << "Power1 status: Off";
        QTest::newRow("lower case on") << "Power1" << "on" << "Power1=0 Power2=1" << "Power1 status: Off";
        QTest::newRow("empty command") << "Power2" << "" << "Power1=1 Power2=0" << "Power2 status: Off";
    }

    void outputAndCommand()
    {
        QFETCH(QString, npower);
        QFETCH(QString, power);
        QFETCH(QString, state);
        QFETCH(QString, line);
        CController& c = Start(true);
        const bool on = line.endsWith("On");
        QVERIFY(SetPower1State(c.Connection().Board(), on ? 0 : 1));
        QVERIFY(SetPower2State(c.Connection().Board(), on ? 0 : 1));
        QVERIFY(Add(npower, "2012/05/28", "2012/05/30", "08:00:00", power));
        TickAt(At("2012/05/28 08:00:00"));
        const QString board = m_sim->Command("state");
        QVERIFY2(board.startsWith(state), qPrintable(board));
        QCOMPARE(m_messages.lines, QStringList{"08:00:00 --> " + line});
        const int output = line.startsWith("Power1") ? 1 : 2;
        QCOMPARE(c.Outputs().Of(output).nextCycleState, on ? 0 : 1);
        QCOMPARE(ExecStates(), QString("2012/5/28 1"));
    }

    void armedDayText_data()
    {
        QTest::addColumn<QString>("at");
        QTest::addColumn<QString>("execDate");
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QString>("after");
        QTest::newRow("same day, leading zeros") << "2012/05/30 12:00:00" << "2012/05/30" << "1" << "2012/05/30 1";
        QTest::newRow("same day, dashes") << "2012/05/30 12:00:00" << "2012-5-30" << "1" << "2012-5-30 1";
        QTest::newRow("same day, as written") << "2012/05/30 12:00:00" << "2012/5/30" << "1" << "2012/5/30 1";
        QTest::newRow("day before") << "2012/05/30 12:00:00" << "2012/05/29" << "1" << "2012/5/30 0";
        QTest::newRow("month before") << "2012/05/30 12:00:00" << "2012/4/30" << "1" << "2012/5/30 0";
        QTest::newRow("year before") << "2012/05/30 12:00:00" << "2011/5/30" << "1" << "2012/5/30 0";
        QTest::newRow("never armed") << "2012/05/30 12:00:00" << "2000/1/1" << "0" << "2012/5/30 0";
        QTest::newRow("no leading zeros") << "2012/10/03 12:00:00" << "2000/1/1" << "0" << "2012/10/3 0";
    }

    void armedDayText()
    {
        QFETCH(QString, at);
        QFETCH(QString, execDate);
        QFETCH(QString, exec);
        QFETCH(QString, after);
        Start(false);
        QVERIFY(Add("Power1", "2012/05/01", "2012/12/31", "08:00:00", "ON"));
        QVERIFY(m_side->Exec(QString("UPDATE SCHEDULE SET ExecDate = '%1', Exec = '%2' WHERE Number = 1")
                                 .arg(execDate, exec)));
        TakeExecWrites();
        TickAt(At(at));
        QCOMPARE(ExecStates(), after);
        QCOMPARE(TakeExecWrites().size(), after.startsWith(execDate + " ") ? 0 : 1);
        QVERIFY(m_messages.lines.isEmpty());
    }

    void timerMarkWhileTheCycleRuns()
    {
        CController& c = Start(true);
        c.Cycle().ToggleCycleTimers();
        QCOMPARE(c.Outputs().cycleRunning, 1);
        QVERIFY(Add("Power1", "2012/05/28", "2012/05/30", "08:00:00", "ON"));
        TickAt(At("2012/05/28 08:00:00"));
        QCOMPARE(m_messages.lines, QStringList{"[Timer]08:00:00 --> Power1 status: On"});
        QCOMPARE(m_syslog.sent, QStringList{"14/6/2 [Timer] Power1 status: On"});
        QVERIFY(m_sim->Command("state").startsWith("Power1=1"));
    }

    void editorReloadsOnExpiry_data()
    {
        QTest::addColumn<bool>("open");
        QTest::newRow("open") << true;
        QTest::newRow("closed") << false;
    }

    void editorReloadsOnExpiry()
    {
        QFETCH(bool, open);
        CController& c = Start(false);
        QVERIFY(Add("Power1", "2012/05/27", "2012/05/28", "08:00:00", "ON"));
        QVERIFY(Add("Power2", "2012/05/27", "2012/05/30", "08:00:00", "ON"));
        QList<int> shown;  // records the editor's list would show at each reload
        c.Executor().SetEditor([open] { return open; }, [&] {
            std::vector<ScheduleRecord> records;
            QVERIFY(m_store->ReadRecords(&records).ok());
            shown << int(records.size());
        });
        TickAt(At("2012/05/28 07:59:59"));
        QVERIFY(shown.isEmpty());
        TickAt(At("2012/05/28 08:00:00"));
        QCOMPARE(shown, open ? QList<int>{1} : QList<int>{});
        QCOMPARE(Counts(), QString("1/1/1"));
    }

    // Passes every second through a change of daylight saving time: a record
    // whose time falls in the repeated hour runs once, at its first showing;
    // one in the skipped hour runs once, as much later as the clock jumped.
    // Either way whether it started earlier or starts that day.
    void daylightSaving_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QStringList>("times");
        QTest::addColumn<QStringList>("ranAt");  // local time and offset, one per time
        QTest::newRow("Berlin forward")
            << QByteArray("Europe/Berlin") << QDate(2026, 3, 29)
            << QStringList{"02:00:00", "02:30:00", "02:59:59"}
            << QStringList{"03:00:00+02:00", "03:30:00+02:00", "03:59:59+02:00"};
        QTest::newRow("Berlin back")
            << QByteArray("Europe/Berlin") << QDate(2026, 10, 25)
            << QStringList{"02:00:00", "02:30:00", "02:59:55", "02:59:59"}
            << QStringList{"02:00:00+02:00", "02:30:00+02:00", "02:59:55+02:00", "02:59:59+02:00"};
        QTest::newRow("New York forward") << QByteArray("America/New_York") << QDate(2026, 3, 8)
                                          << QStringList{"02:30:00"} << QStringList{"03:30:00-04:00"};
        QTest::newRow("New York back") << QByteArray("America/New_York") << QDate(2026, 11, 1)
                                       << QStringList{"01:30:00"} << QStringList{"01:30:00-04:00"};
        QTest::newRow("Auckland forward") << QByteArray("Pacific/Auckland") << QDate(2026, 9, 27)
                                          << QStringList{"02:30:00"} << QStringList{"03:30:00+13:00"};
        QTest::newRow("Auckland back") << QByteArray("Pacific/Auckland") << QDate(2026, 4, 5)
                                       << QStringList{"02:30:00"} << QStringList{"02:30:00+13:00"};
    }

    void daylightSaving()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDate, day);
        QFETCH(QStringList, times);
        QFETCH(QStringList, ranAt);
        const QTimeZone rules(zone);
        if (!QFile::exists("/usr/share/zoneinfo/" + zone) || !rules.isValid() || !rules.hasTransitions())
            QSKIP("time zone data lacks this zone");
        const QDateTime change = rules.nextTransition(QDateTime(day, QTime(0, 0), rules)).atUtc;
        if (!change.isValid() || change.toTimeZone(rules).date() != day)
            QSKIP("time zone data has no change of daylight saving time on this day");
        // An hour and a half on either side of the change.
        const qint64 from = change.toSecsSinceEpoch() - 5400;
        const qint64 to = change.toSecsSinceEpoch() + 5400;
        qputenv("TZ", zone);
        tzset();

        CController& c = Start(false);
        const QString dayText = day.toString("yyyy/MM/dd");
        const QString before = day.addDays(-1).toString("yyyy/MM/dd");
        const QString after = day.addDays(3).toString("yyyy/MM/dd");
        for (const QString& time : times) {
            QVERIFY(Add("Power1", before, after, time, "ON"));
            QVERIFY(Add("Power1", dayText, after, time, "ON"));
        }
        TakeExecWrites();
        QStringList ran;  // the local time and offset of each run
        for (qint64 second = from; second <= to; ++second) {
            m_clock.now = QDateTime::fromSecsSinceEpoch(second);
            const qsizetype linesBefore = m_messages.lines.size();
            c.Executor().RunSchedulePass();
            const QDateTime local = QDateTime::fromSecsSinceEpoch(second, rules);
            for (qsizetype i = linesBefore; i < m_messages.lines.size(); ++i)
                ran << local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate).mid(11);
            if (second == from || second == to) {  // the local clock follows the zone
                const QTime local = QDateTime::fromSecsSinceEpoch(second, rules).time();
                QCOMPARE(QTime(c.Now().hour, c.Now().minute, c.Now().second), local);
            }
        }

        QStringList runs;
        for (int number = 1; number <= 2 * times.size(); ++number)
            runs << QStringLiteral("%1:1").arg(number);
        QCOMPARE(m_side->Rows("SELECT number || ':' || count(*) FROM exec_writes WHERE exec = '1' "
                              "GROUP BY number ORDER BY number"),
                 runs);
        QCOMPARE(m_messages.lines, QStringList(runs.size(), "USB port is not opened."));
        QStringList expected;  // both records of each time run at the same moment
        for (const QString& moment : ranAt)
            expected << moment << moment;
        QCOMPARE(ran, expected);
        const QString armed = QString::asprintf("%d/%d/%d 1", day.year(), day.month(), day.day());
        QCOMPARE(ExecStates(), QStringList(runs.size(), armed).join(','));
        QVERIFY(m_boxes.texts.isEmpty());
    }

    void storeFailureEndsThePass_data()
    {
        QTest::addColumn<QString>("breakSql");
        QTest::addColumn<QString>("mendSql");
        QTest::addColumn<QString>("box");  // empty: any text
        QTest::addColumn<QString>("left");
        QTest::newRow("second record refuses writes")
            << "CREATE TRIGGER refuse BEFORE UPDATE ON SCHEDULE WHEN old.Number = 2 "
               "BEGIN SELECT RAISE(ABORT, 'record 2 is locked'); END"
            << "DROP TRIGGER refuse" << "record 2 is locked"
            << "2000/1/1 2,2000/1/1 0,2000/1/1 0";
        QTest::newRow("table gone")
            << "ALTER TABLE SCHEDULE RENAME TO SCHEDULE_AWAY"
            << "ALTER TABLE SCHEDULE_AWAY RENAME TO SCHEDULE" << ""
            << "2000/1/1 0,2000/1/1 0,2000/1/1 0";
    }

    void storeFailureEndsThePass()
    {
        QFETCH(QString, breakSql);
        QFETCH(QString, mendSql);
        QFETCH(QString, box);
        QFETCH(QString, left);
        CController& c = Start(false);
        for (int i = 0; i < 3; ++i)
            QVERIFY(Add("Power1", "2012/06/01", "2012/06/30", "08:00:00", "ON"));
        QVERIFY(m_side->Exec(breakSql));

        // A tick that comes while the box is open runs no second pass.
        QList<int> busyWhileShown;
        int depth = 0;
        m_boxes.whileShown = [&] {
            busyWhileShown << c.Executor().Busy();
            if (depth++ == 0) {
                m_clock.now = m_clock.now.addSecs(1);
                c.OnTimer(kHousekeepingTimer);
            }
        };
        TickAt(At("2012/05/28 07:00:00"));
        QCOMPARE(m_boxes.texts.size(), 1);
        if (box.isEmpty())
            QVERIFY(!m_boxes.texts[0].isEmpty());
        else
            QCOMPARE(m_boxes.texts[0], box);
        QCOMPARE(busyWhileShown, QList<int>{1});
        QCOMPARE(c.Executor().Busy(), 0);
        QVERIFY(m_side->Exec(mendSql));
        QCOMPARE(ExecStates(), left);  // writes before the failure stay

        // The next pass runs afresh.
        m_boxes.whileShown = nullptr;
        TickAt(At("2012/05/28 07:00:05"));
        QCOMPARE(m_boxes.texts.size(), 1);
        QCOMPARE(ExecStates(), QString("2000/1/1 2,2000/1/1 2,2000/1/1 2"));
        QCOMPARE(Counts(), QString("3/3/3"));
    }

    // The commit of a pass fails as on a full disk: the editor is reloaded from
    // the file, and what the pass did is written by the next pass, without
    // switching again: the record that ended expires then.
    void failedCommitIsRedoneByTheNextPass()
    {
        CController& c = Start(false);
        QVERIFY(Add("Power1", "2012/05/27", "2012/05/28", "08:00:00", "ON"));
        QVERIFY(Add("Power2", "2012/05/27", "2012/05/30", "08:00:00", "ON"));
        QStringList shown;  // what the editor's list shows at each reload
        c.Executor().SetEditor([] { return true; }, [&] {
            std::vector<ScheduleRecord> records;
            QVERIFY(m_store->ReadRecords(&records).ok());
            QStringList rows;
            for (const ScheduleRecord& record : records)
                rows << record.number + ' ' + record.npower;
            shown << rows.join(',');
        });
        TickAt(At("2012/05/28 07:59:59"));
        const QString before = ExecStates();

        {
            // The second failing pass loses what it redoes as well.
            const FileWritesFail full;
            TickAt(At("2012/05/28 08:00:00"));
            TickAt(At("2012/05/28 08:00:01"));
        }
        QCOMPARE(m_boxes.texts.size(), 2);
        QVERIFY(!m_boxes.texts[0].isEmpty());
        QCOMPARE(m_messages.lines, QStringList(2, "USB port is not opened."));
        QCOMPARE(ExecStates(), before);
        QCOMPARE(Counts(), QString("2/2/2"));
        QCOMPARE(shown, QStringList(2, "1 Power1,2 Power2"));

        TickAt(At("2012/05/28 08:00:02"));
        QCOMPARE(m_boxes.texts.size(), 2);
        QCOMPARE(m_messages.lines.size(), 2);  // nothing switched twice
        QCOMPARE(m_side->Rows(kScheduleRecords),
                 QStringList{"1|Power2|2012/05/27|2012/05/30|08:00:00|ON|2012/5/28|1"});
        QCOMPARE(Counts(), QString("1/1/1"));
        QCOMPARE(shown, (QStringList{"1 Power1,2 Power2", "1 Power1,2 Power2", "1 Power2"}));
    }

    // The program stops while what a pass did is kept only in memory, as on a
    // full disk: the stop writes it once more. When that fails too, each
    // record that ran is reported, to syslog as well; when it works, the
    // record that ran and the one that ended are kept as the passes left
    // them, the ended one deleted. Nothing switches again.
    void stopKeepsLostOutcomes_data()
    {
        QTest::addColumn<bool>("fullAtStop");
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<QStringList>("rows");
        const QString notWritten =
            QStringLiteral("ran on 2012/5/28, but the schedule database could not be written: "
                           "the record is not marked as done");
        QTest::newRow("disk still full")
            << true
            << QStringList{"Schedule: Power1 ON at 08:00:00 " + notWritten +
                               ", and it stays in the schedule though that was its last run",
                           "Schedule: Power2 OFF at 08:00:00 " + notWritten}
            << QStringList{"1|Power1|2012/05/27|2012/05/28|08:00:00|ON|2012/5/28|0",
                           "2|Power2|2012/05/27|2012/05/30|08:00:00|OFF|2012/5/28|0"};
        QTest::newRow("room again")
            << false << QStringList{}
            << QStringList{"1|Power2|2012/05/27|2012/05/30|08:00:00|OFF|2012/5/28|1"};
    }

    void stopKeepsLostOutcomes()
    {
        QFETCH(bool, fullAtStop);
        QFETCH(QStringList, reports);
        QFETCH(QStringList, rows);
        CController& c = Start(false);
        QVERIFY(Add("Power1", "2012/05/27", "2012/05/28", "08:00:00", "ON"));
        QVERIFY(Add("Power2", "2012/05/27", "2012/05/30", "08:00:00", "OFF"));
        TickAt(At("2012/05/28 07:59:59"));
        {
            const FileWritesFail full;
            TickAt(At("2012/05/28 08:00:00"));
        }
        QCOMPARE(m_messages.lines, QStringList(2, "USB port is not opened."));
        QCOMPARE(m_boxes.texts.size(), 1);

        QStringList reported;
        c.SetStopReport([&reported](const QString& text) { reported << text; });
        m_syslog.sent.clear();
        {
            std::optional<FileWritesFail> full;
            if (fullAtStop)
                full.emplace();
            c.Release();
        }
        QCOMPARE(reported, reports);
        QStringList errorsSent;
        for (const QString& sent : m_syslog.sent) {
            if (sent.startsWith("3/3/"))
                errorsSent << sent.section(' ', 1);
        }
        QCOMPARE(errorsSent, reports);
        QCOMPARE(m_side->Rows(kScheduleRecords), rows);
        QCOMPARE(m_messages.lines.size(), 2);  // nothing switched again
        QCOMPARE(m_boxes.texts.size(), 1);     // no box at the end
        m_controller.reset();
    }

    // Another program holds the schedule's write lock over passes: they give
    // up, keep quiet and leave their seconds to the first pass that commits,
    // which makes them up, no further back than a minute, switching nothing
    // twice. Each step reads "<pass at> [lock|unlock|full] -> <ExecDate>
    // <Exec> b<boxes so far>", then " | <line>" for each line the pass added
    // to the message list; "lock" and "unlock" come before the pass, "full"
    // makes every write fail during it.
    void lockedPassesAreMadeUp_data()
    {
        QTest::addColumn<QString>("end");  // of a Power1 ON record due at "Time"
        QTest::addColumn<QString>("time");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("lockBoxes");
        // Of the open editor: a pass that never began has nothing to show.
        QTest::addColumn<int>("reloads");
        QTest::newRow("lock over the due second")
            << "2012/05/30" << "08:00:06"
            << QStringList{
                   "2012/05/28 08:00:04 -> 2012/5/28 0 b0",
                   "2012/05/28 08:00:05 lock -> 2012/5/28 0 b0",
                   "2012/05/28 08:00:06 -> 2012/5/28 0 b0",
                   "2012/05/28 08:00:07 -> 2012/5/28 0 b0",
                   "2012/05/28 08:00:08 -> 2012/5/28 0 b0",
                   "2012/05/28 08:00:09 -> 2012/5/28 0 b0",
                   "2012/05/28 08:00:10 unlock -> 2012/5/28 1 b0 | 08:00:10 --> Power1 status: On",
                   "2012/05/28 08:00:11 -> 2012/5/28 1 b0",
               }
            << 0 << 0;
        QTest::newRow("lock over the last run")
            << "2012/05/28" << "08:00:06"
            << QStringList{
                   "2012/05/28 08:00:04 -> 2012/5/28 0 b0",
                   "2012/05/28 08:00:05 lock -> 2012/5/28 0 b0",
                   "2012/05/28 08:00:07 -> 2012/5/28 0 b0",
                   "2012/05/28 08:00:09 unlock -> gone b0 | 08:00:09 --> Power1 status: On",
               }
            << 0 << 1;
        // The ticks during the lock are three seconds apart; the owed
        // seconds are made up all the same, midnight's arming with them.
        QTest::newRow("lock over midnight")
            << "2012/05/30" << "00:00:01"
            << QStringList{
                   "2012/05/28 23:59:58 -> 2012/5/28 0 b0",
                   "2012/05/28 23:59:59 lock -> 2012/5/28 0 b0",
                   "2012/05/29 00:00:02 -> 2012/5/28 0 b0",
                   "2012/05/29 00:00:04 unlock -> 2012/5/29 1 b0 | 00:00:04 --> Power1 status: On",
               }
            << 0 << 0;
        // The output switched, but the commit that marked the record done
        // failed; the seconds made up after the lock do not switch it again.
        QTest::newRow("switched, commit failed, then a lock")
            << "2012/05/30" << "08:00:06"
            << QStringList{
                   "2012/05/28 08:00:05 -> 2012/5/28 0 b0",
                   "2012/05/28 08:00:06 full -> 2012/5/28 0 b1 | 08:00:06 --> Power1 status: On",
                   "2012/05/28 08:00:07 lock -> 2012/5/28 0 b1",
                   "2012/05/28 08:00:08 -> 2012/5/28 0 b1",
                   "2012/05/28 08:00:09 unlock -> 2012/5/28 1 b1",
                   "2012/05/28 08:00:10 -> 2012/5/28 1 b1",
               }
            << 0 << 1;
        // Seconds older than a minute are given up, which is said once for
        // each stretch of locked passes.
        QTest::newRow("lock longer than a minute")
            << "2012/05/30" << "08:00:06"
            << QStringList{
                   "2012/05/28 08:00:04 -> 2012/5/28 0 b0",
                   "2012/05/28 08:00:05 lock -> 2012/5/28 0 b0",
                   "2012/05/28 08:01:04 -> 2012/5/28 0 b0",
                   "2012/05/28 08:01:05 -> 2012/5/28 0 b1",
                   "2012/05/28 08:01:06 -> 2012/5/28 0 b1",
                   "2012/05/28 08:01:30 -> 2012/5/28 0 b1",
                   "2012/05/28 08:01:31 unlock -> 2012/5/28 0 b1",
                   "2012/05/28 08:01:32 lock -> 2012/5/28 0 b1",
                   "2012/05/28 08:02:31 -> 2012/5/28 0 b1",
                   "2012/05/28 08:02:32 -> 2012/5/28 0 b2",
                   "2012/05/28 08:02:33 unlock -> 2012/5/28 0 b2",
               }
            << 2 << 0;
    }

    void lockedPassesAreMadeUp()
    {
        QFETCH(QString, end);
        QFETCH(QString, time);
        QFETCH(QStringList, steps);
        QFETCH(int, lockBoxes);
        QFETCH(int, reloads);
        CController& c = Start(true);
        QVERIFY(Add("Power1", "2012/05/27", end, time, "ON"));
        int reloaded = 0;
        c.Executor().SetEditor([] { return true; }, [&reloaded] { ++reloaded; });

        QStringList trace;
        for (const QString& step : steps) {
            const QString when = step.left(19);
            const QString action = step.mid(20).section(' ', 0, 0);
            if (action == "lock")
                QVERIFY(m_side->Exec("BEGIN IMMEDIATE"));
            else if (action == "unlock")
                QVERIFY(m_side->Exec("COMMIT"));
            m_messages.lines.clear();
            {
                std::optional<FileWritesFail> full;
                if (action == "full")
                    full.emplace();
                TickAt(At(when));
            }
            QString line = when + (action == "->" ? QString() : ' ' + action) + " -> " + ExecStates() +
                           " b" + QString::number(m_boxes.texts.size());
            for (const QString& message : m_messages.lines)
                line += " | " + message;
            trace << line;
            AllOutputsOff();
        }
        QCOMPARE(trace, steps);
        QCOMPARE(m_boxes.texts.count(kLockedTooLong), lockBoxes);
        QCOMPARE(reloaded, reloads);
        QCOMPARE(c.Executor().Busy(), 0);
    }

    // The seconds a pass does, given how the passes before it ended: each
    // step is "<second> <kept|failed>", and reads back with the first second
    // that pass did and, after "!", when it reports owed seconds given up.
    void passMarkSeconds_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("one after another") << QStringList{"100 kept 100", "101 kept 101", "102 kept 102"};
        QTest::newRow("one second skipped") << QStringList{"100 kept 100", "102 kept 101"};
        QTest::newRow("two seconds skipped") << QStringList{"100 kept 100", "103 kept 103"};
        QTest::newRow("failed passes are made up")
            << QStringList{"100 kept 100", "101 failed 101", "102 failed 101", "106 kept 101", "107 kept 107"};
        QTest::newRow("a first pass that failed")
            << QStringList{"100 failed 100", "101 kept 100"};
        QTest::newRow("no further back than a minute")
            << QStringList{"100 kept 100", "101 failed 101", "160 failed 101", "161 failed 102 !",
                           "170 failed 111", "171 kept 112", "172 failed 172", "232 failed 173 !"};
        QTest::newRow("clock set back")
            << QStringList{"100 failed 100", "90 failed 90", "91 kept 91"};
    }

    void passMarkSeconds()
    {
        QFETCH(QStringList, steps);
        CPassMark mark;
        QStringList trace;
        for (const QString& step : steps) {
            const int64_t now = step.section(' ', 0, 0).toLongLong();
            const int64_t first = mark.FirstSecond(now);
            const bool kept = step.section(' ', 1, 1) == "kept";
            const bool report = mark.TakeOverdueReport(now);
            kept ? mark.Done(now) : mark.Failed(first);
            trace << QStringLiteral("%1 %2 %3%4")
                         .arg(now)
                         .arg(kept ? "kept" : "failed")
                         .arg(first)
                         .arg(report ? " !" : "");
        }
        QCOMPARE(trace, steps);
    }

    // A schedule file moved away is reported once; the schedule is passed
    // over until the file is back, which is said once.
    void movedFileIsReportedOnce()
    {
        Start(false);
        QVERIFY(Add("Power1", "2012/06/01", "2012/06/30", "08:00:00", "ON"));
        TickAt(At("2012/05/28 07:00:00"));
        QCOMPARE(ExecStates(), QString("2000/1/1 2"));
        const QString file = m_dir->filePath("SCHEDULE.mdb");
        QVERIFY(QFile::rename(file, file + ".away"));
        for (int second = 1; second <= 3; ++second)
            TickAt(At("2012/05/28 07:00:00").addSecs(second));
        QCOMPARE(m_boxes.texts.size(), 1);
        QVERIFY2(m_boxes.texts[0].contains("removed or renamed"), qPrintable(m_boxes.texts[0]));
        QVERIFY(m_messages.lines.isEmpty());

        QVERIFY(QFile::rename(file + ".away", file));
        QVERIFY(m_side->Exec("UPDATE SCHEDULE SET Exec = '0' WHERE Number = 1"));
        for (int second = 4; second <= 6; ++second)
            TickAt(At("2012/05/28 07:00:00").addSecs(second));
        QCOMPARE(m_boxes.texts.size(), 1);
        QCOMPARE(m_messages.lines,
                 QStringList{"Schedule: the database file is back in its place; the schedule runs again"});
        QCOMPARE(ExecStates(), QString("2000/1/1 2"));
    }

    // A record whose dates or time name no moment is passed over, and so is
    // nothing else: the records around it run, one line at most tells of it.
    void impossibleRecordIsSkipped_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("time");
        QTest::newRow("month 13, day 40") << "2012/13/40" << "2012/05/28" << "08:00:00";
        QTest::newRow("end on day 40") << "2012/05/28" << "2012/05/40" << "08:00:00";
        QTest::newRow("time 25:61:61") << "2012/05/28" << "2012/05/28" << "25:61:61";
        QTest::newRow("minute 60") << "2012/05/28" << "2012/05/28" << "08:60:00";
        QTest::newRow("year 1969") << "1969/12/31" << "2012/05/28" << "08:00:00";
        QTest::newRow("empty start") << "" << "2012/05/28" << "08:00:00";
        QTest::newRow("empty dates") << "" << "" << "08:00:00";
    }

    void impossibleRecordIsSkipped()
    {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QString, time);
        CController& c = Start(false);
        QVERIFY(Add("Power1", start, end, time, "ON"));
        QVERIFY(Add("Power2", "2012/05/28", "2012/05/28", "08:00:00", "ON"));
        QVERIFY(Add("Power1", start, end, time, "OFF"));
        QVERIFY(Add("Power1", "2012/05/27", "2012/05/30", "08:00:00", "ON"));
        for (const char* at : {"2012/05/28 07:59:59", "2012/05/28 08:00:00"}) {
            m_messages.lines.clear();
            TickAt(At(at));
            const bool due = QByteArray(at).endsWith("08:00:00");
            QCOMPARE(m_messages.lines.count("USB port is not opened."), due ? 2 : 0);
            QVERIFY2(m_messages.lines.size() - (due ? 2 : 0) <= 1, qPrintable(m_messages.lines.join('\n')));
        }
        QCOMPARE(ExecStates(), QString("2000/1/1 0,2000/1/1 0,2012/5/28 1"));
        // The last record is carried out while it is still number 4: the
        // second one, which expired, goes at the end of the pass, and the
        // last moves up to number 3 then.
        QCOMPARE(TakeExecWrites(),
                 (QStringList{"2:2000/1/1:2", "4:2012/5/28:0", "2:2012/5/28:0", "2:2012/5/28:1",
                              "4:2012/5/28:1"}));
        QCOMPARE(Counts(), QString("3/3/3"));
        QVERIFY(m_boxes.texts.isEmpty());
        QCOMPARE(c.Executor().Busy(), 0);
    }
    // Passes that have nothing to do read no rows; a change to the table, a
    // clock set back or a moment coming due makes the next pass look. The
    // schedule starts with one record, Power1 ON from 2012/05/28 to
    // 2012/05/30 at 08:00:00. Each step reads "<pass at> [<change> <time>] ->
    // <ExecDate> <Exec>,... looked|idle", then " | <line>" for each line the
    // pass added to the message list; "looked" when the pass read rows.
    // Changes come before the pass and add or make a record at <time>:
    // "edit" changes the time of record 1 through this program's store,
    // "store-add" adds a Power2 ON record through another connection's
    // store, "sql-add" adds one with plain SQL, as another program would.
    void passesLookOnlyWhenNeeded_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("nothing due reads nothing")
            << QStringList{
                   "2012/05/28 07:00:00 -> 2000/1/1 2 looked",
                   "2012/05/28 07:00:01 -> 2000/1/1 2 idle",
                   "2012/05/28 07:00:03 -> 2000/1/1 2 idle",
                   "2012/05/28 07:59:58 -> 2000/1/1 2 looked",
                   "2012/05/28 07:59:59 -> 2000/1/1 2 idle",
                   "2012/05/28 08:00:00 -> 2012/5/28 1 looked | 08:00:00 --> Power1 status: On",
                   "2012/05/28 08:00:01 -> 2012/5/28 1 idle",
               };
        QTest::newRow("midnight arms anew")
            << QStringList{
                   "2012/05/28 23:59:58 -> 2012/5/28 0 looked",
                   "2012/05/28 23:59:59 -> 2012/5/28 0 idle",
                   "2012/05/29 00:00:00 -> 2012/5/29 0 looked",
                   "2012/05/29 00:00:01 -> 2012/5/29 0 idle",
                   "2012/05/29 07:59:57 -> 2012/5/29 0 looked",
                   "2012/05/29 07:59:58 -> 2012/5/29 0 idle",
                   "2012/05/29 08:00:00 -> 2012/5/29 1 looked | 08:00:00 --> Power1 status: On",
                   "2012/05/29 08:00:01 -> 2012/5/29 1 idle",
               };
        QTest::newRow("a clock set back looks again")
            << QStringList{
                   "2012/05/28 08:00:00 -> 2012/5/28 1 looked | 08:00:00 --> Power1 status: On",
                   "2012/05/28 08:00:01 -> 2012/5/28 1 idle",
                   "2012/05/28 07:59:59 -> 2012/5/28 1 looked",
                   "2012/05/28 08:00:00 -> 2012/5/28 1 idle",
                   "2012/05/28 08:00:01 -> 2012/5/28 1 idle",
               };
        QTest::newRow("an edit through the store")
            << QStringList{
                   "2012/05/28 07:00:00 -> 2000/1/1 2 looked",
                   "2012/05/28 07:00:01 edit 07:00:03 -> 2000/1/1 2 looked",
                   "2012/05/28 07:00:02 -> 2000/1/1 2 idle",
                   "2012/05/28 07:00:03 -> 2012/5/28 1 looked | 07:00:03 --> Power1 status: On",
                   "2012/05/28 07:00:04 -> 2012/5/28 1 idle",
               };
        QTest::newRow("another store adds a record")
            << QStringList{
                   "2012/05/28 07:00:00 -> 2000/1/1 2 looked",
                   "2012/05/28 07:00:01 -> 2000/1/1 2 idle",
                   "2012/05/28 07:00:02 store-add 07:00:04 -> 2000/1/1 2,2000/1/1 2 looked",
                   "2012/05/28 07:00:03 -> 2000/1/1 2,2000/1/1 2 idle",
                   "2012/05/28 07:00:04 -> 2000/1/1 2,2012/5/28 1 looked | 07:00:04 --> Power2 status: On",
                   "2012/05/28 07:00:05 -> 2000/1/1 2,2012/5/28 1 idle",
               };
        QTest::newRow("another program adds a record")
            << QStringList{
                   "2012/05/28 07:00:00 -> 2000/1/1 2 looked",
                   "2012/05/28 07:00:01 -> 2000/1/1 2 idle",
                   "2012/05/28 07:00:02 sql-add 07:00:02 -> 2000/1/1 2,2012/5/28 1 looked | 07:00:02 --> Power2 status: On",
                   "2012/05/28 07:00:03 -> 2000/1/1 2,2012/5/28 1 idle",
               };
    }

    void passesLookOnlyWhenNeeded()
    {
        QFETCH(QStringList, steps);
        m_clock.now = At("2012/05/28 07:00:00");
        CController& c = Start(true);
        QVERIFY(Add("Power1", "2012/05/28", "2012/05/30", "08:00:00", "ON"));
        CScheduleStore other;
        QVERIFY(other.OpenDatabase(m_dir->filePath("SCHEDULE.mdb")).ok());
        QVERIFY(other.OpenTable().ok());

        QStringList trace;
        for (const QString& step : steps) {
            const QString when = step.left(19);
            const QStringList change = step.mid(20).section(" -> ", 0, 0).split(' ', Qt::SkipEmptyParts);
            const QString action = change.value(0);
            const QString time = change.value(1);
            const ScheduleEntry added{"Power2", "2012/05/28", "2012/05/30", time, "ON"};
            if (action == "edit")
                QVERIFY(m_store->UpdateRecord(1, {"Power1", "2012/05/28", "2012/05/30", time, "ON"}).ok());
            else if (action == "store-add")
                QVERIFY(other.AppendRecord(added).ok());
            else if (action == "sql-add")
                QVERIFY(m_side->Exec(
                    QStringLiteral("BEGIN; INSERT INTO SCHEDULE SELECT count(*), 'Power2', '2012/05/28', "
                                   "'2012/05/30', '%1', 'ON', '2000/1/1', '0' FROM SCHEDULE; "
                                   "UPDATE SCHEDULE SET Power = Power + 1 "
                                   "WHERE rowid = (SELECT min(rowid) FROM SCHEDULE); COMMIT")
                        .arg(time)));
            m_messages.lines.clear();
            const uint64_t readBefore = m_store->RowsRead();
            TickAt(At(when));
            // The time fields are fresh after every pass, idle or not.
            QCOMPARE(QStringLiteral("%1:%2").arg(c.Now().minute).arg(c.Now().second),
                     QStringLiteral("%1:%2").arg(At(when).time().minute()).arg(At(when).time().second()));
            QString line = step.section(" -> ", 0, 0) + " -> " + ExecStates() +
                           (m_store->RowsRead() == readBefore ? " idle" : " looked");
            for (const QString& message : m_messages.lines)
                line += " | " + message;
            trace << line;
            AllOutputsOff();
        }
        QCOMPARE(trace, steps);
        QVERIFY(m_boxes.texts.isEmpty());
        QCOMPARE(c.Executor().Busy(), 0);
    }
};

QTEST_APPLESS_MAIN(TestScheduleExecutor)
#include "test_schedule_executor.moc"
