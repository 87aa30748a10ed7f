/*
 * Drives a controller by hand through chosen seconds and compares the lines it logs with what
 * records and repeat rules should have caused. A test puts rows in the schedule file through the
 * fixture's store, starts the controller, then moves the fake clock and fires the housekeeping
 * timer, so no real waiting for a switching time is needed. The init step gives each data row a
 * fresh folder and a fixed time zone, and cleanup takes both the objects and the zone away again.
 * Two tests need no controller: one checks rule ids directly against the database, the other
 * checks the computed preview.
 */
#include "tests/ControllerFixture.h"
#include "tests/FakeControls.h"
#include "schedule/RuleStore.h"
#include "schedule/SchedulePreview.h"
#include "schedule/ScheduleStore.h"
#include "tests/SqlRows.h"
#include "tests/TestSupport.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// The text is read as local time, so the moment it names depends on the zone in force. A test that
// wants another zone must call SetZone before this. Text in any other pattern gives an invalid
// QDateTime, with no error raised here.
QDateTime At(const QString& text)
{
    return QDateTime::fromString(text, QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

// Counts seconds from midnight: "08:00:00" is 28800000 ms, so 28800. A text that doesn't match the
// pattern gives an invalid QTime, which counts as 0, so a mistyped time would quietly turn into
// midnight.
int SecondOf(const QString& time)
{
    const QTime t = QTime::fromString(time, QStringLiteral("HH:mm:ss"));
    return t.msecsSinceStartOfDay() / 1000;
}

// Outputs count from 0 here while the log and the records count from 1: output 0 is reported as
// Power1 and output 1 as Power2. Fields not set here keep the defaults of RepeatRule.
RepeatRule ClockRule(int output, bool on, const QString& time, uint8_t weekdays = kEveryWeekday)
{
    RepeatRule rule;
    rule.output = output;
    rule.on = on;
    rule.weekdays = weekdays;
    rule.secondOfDay = SecondOf(time);
    return rule;
}

// Keeps the texts instead of showing them, so a test can't block on a box and can check afterwards
// that none was asked for.
class NoBoxes final : public IMessageBoxes {
public:
    QStringList texts;
    void Show(const QString& text) override { texts << text; }
};

} // namespace

// Rules carried out by the schedule passes, beside the records, on the real
// schedule file and the simulator.
class TestScheduleRules : public QObject, protected ControllerFixture {
    Q_OBJECT
    NoBoxes m_boxes;
    QByteArray m_savedTz;
    // Kept beside the value because qgetenv returns an empty array both for an unset variable and
    // for an empty one, and cleanup has to tell the two apart.
    bool m_hadTz = false;

    void SetZone(const char* zone)
    {
        qputenv("TZ", zone);
        // The C library takes over a changed TZ for its local time functions here; setting the
        // variable alone doesn't guarantee that.
        tzset();
    }

    // Makes one housekeeping pass at the given moment. The clock is set first, since the pass
    // should see the new time. Seconds between two calls simply never happen, and the controller
    // must have been started, as m_controller is dereferenced unchecked.
    void TickAt(const QString& when)
    {
        m_clock.now = At(when);
        m_controller->OnTimer(kHousekeepingTimer);
    }

    // The rule is taken by value, so an id that the store writes into it is lost to the caller.
    // Tests that need the id use CRuleStore themselves.
    bool AddRule(RepeatRule rule)
    {
        CRuleStore rules(*m_store);
        return rules.OpenTable().ok() && rules.AddRule(&rule).ok();
    }

    // The one day serves as both start and end date, so the record covers just that day.
    bool AddRecord(const QString& npower, const QString& day, const QString& time, const QString& power)
    {
        return m_store->AppendRecord(ScheduleEntry{npower, day, day, time, power}).ok();
    }

    // The status lines the passes made, in their order.
    QStringList StatusLines()
    {
        // Built anew on each call, which lets QTRY_COMPARE call it repeatedly until the awaited
        // lines have arrived. Other messages, such as those about skipped rules or missed records,
        // are left out.
        QStringList lines;
        for (const QString& line : m_messages.lines) {
            if (line.contains(QLatin1String("status:")))
                lines << line;
        }
        return lines;
    }

private slots:
    void initTestCase()
    {
        m_hadTz = qEnvironmentVariableIsSet("TZ");
        m_savedTz = qgetenv("TZ");
    }

    // Runs before each test and each of its data rows. The settings file is written here so that
    // the device folder is already in place when a test starts the controller.
    void init()
    {
        SetZone("Europe/Berlin");
        QVERIFY(PrepareFolder("/tmp/qvsr-XXXXXX"));
        m_boxes = NoBoxes();
        QVERIFY(WriteFile(m_settings->FilePath(),
                          "[Board]\nDeviceDir=" + NodesFolder().toUtf8() + "\n"));
    }

    // Qt Test runs this after a failed test too, so a changed zone can't leak into the next one.
    // The controller is destroyed before the simulator and the store.
    void cleanup()
    {
        m_controller.reset();
        m_sim.reset();
        m_store.reset();
        if (m_hadTz)
            qputenv("TZ", m_savedTz);
        else
            qunsetenv("TZ");
        tzset();
    }

    // In one second the records run first, then the rules: the rule's state
    // is the one the output is left in.
    void ruleRunsAfterTheRecordOfItsSecond_data()
    {
        // The two rows are mirror images, so the expected order can't come from always handling On
        // before Off, or the reverse.
        QTest::addColumn<bool>("recordOn");
        QTest::newRow("record on, rule off") << true;
        QTest::newRow("record off, rule on") << false;
    }
    void ruleRunsAfterTheRecordOfItsSecond()
    {
        QFETCH(bool, recordOn);
        m_clock.now = At("2027/06/07 07:59:58");
        StartAsWindow(m_boxes, true);
        QVERIFY(AddRecord("Power1", "2027/06/07", "08:00:00", recordOn ? "ON" : "OFF"));
        // The rule asks for the opposite state of the record at the same second. With recordOn
        // true, the log must read On, then Off, and the output ends up off.
        QVERIFY(AddRule(ClockRule(0, !recordOn, "08:00:00")));
        TickAt("2027/06/07 07:59:59");
        TickAt("2027/06/07 08:00:00");
        const QStringList expected{
            QStringLiteral("08:00:00 --> Power1 status: %1").arg(recordOn ? "On" : "Off"),
            QStringLiteral("08:00:00 --> Power1 status: %1").arg(recordOn ? "Off" : "On")};
        QTRY_COMPARE(StatusLines(), expected);
        QVERIFY(m_boxes.texts.isEmpty());
    }

    // A rule runs at its second on its weekdays only, and once: idle passes
    // before it read no rows, and a clock set back does not run it again.
    void ruleRunsOnceAtItsSecond()
    {
        m_clock.now = At("2027/06/07 07:59:55");  // a Monday
        StartAsWindow(m_boxes, true);
        QVERIFY(AddRule(ClockRule(1, true, "08:00:00", 0b0000001)));  // Mondays
        TickAt("2027/06/07 07:59:56");
        // Taken after one pass has already run since the rule was added, so rows read by that pass
        // to pick up the new rule don't count. The next two passes must leave the number
        // unchanged.
        const uint64_t rowsBefore = m_store->RowsRead();
        TickAt("2027/06/07 07:59:57");
        TickAt("2027/06/07 07:59:58");
        QCOMPARE(m_store->RowsRead(), rowsBefore);
        TickAt("2027/06/07 07:59:59");
        TickAt("2027/06/07 08:00:00");
        QTRY_COMPARE(StatusLines(), QStringList{"08:00:00 --> Power2 status: On"});
        // Drops the line of the first run, so the check at the end sees only what the passes below
        // add.
        m_messages.lines.clear();
        TickAt("2027/06/07 07:59:59");  // set back
        TickAt("2027/06/07 08:00:00");
        TickAt("2027/06/08 07:59:59");  // Tuesday
        TickAt("2027/06/08 08:00:00");
        // Absence can't be polled for: QTRY_COMPARE would accept the empty list at once. The fixed
        // wait gives an unwanted line time to arrive.
        QTest::qWait(300);
        QCOMPARE(StatusLines(), QStringList{});
    }

    // A rule added by another program while the passes idle runs at its second.
    void anotherProgramsRuleRuns()
    {
        m_clock.now = At("2027/06/07 07:00:00");
        StartAsWindow(m_boxes, true);
        // These passes run while there is no rule yet, so the rule added below has to be noticed
        // by a controller that is already running.
        TickAt("2027/06/07 07:00:01");
        TickAt("2027/06/07 07:00:02");
        // A second store on the same file stands in for the other program. The controller is not
        // told of the change in any other way.
        CScheduleStore other;
        QVERIFY(other.OpenDatabase(m_dir->filePath("SCHEDULE.mdb")).ok());
        QVERIFY(other.OpenTable().ok());
        CRuleStore otherRules(other);
        QVERIFY(otherRules.OpenTable().ok());
        RepeatRule rule = ClockRule(0, true, "07:00:04");
        QVERIFY(otherRules.AddRule(&rule).ok());
        TickAt("2027/06/07 07:00:03");
        TickAt("2027/06/07 07:00:04");
        QTRY_COMPARE(StatusLines(), QStringList{"07:00:04 --> Power1 status: On"});
    }

    // A deleted rule's id is never given again, so a stale request naming it
    // cannot reach a newer rule. A table made by an older version is upgraded
    // with its rows and ids, and the schedule's records stay as they are.
    void ruleIdsAreNeverReused_data()
    {
        QTest::addColumn<bool>("olderTable");
        QTest::newRow("new table") << false;
        QTest::newRow("table of an older version") << true;
    }

    void ruleIdsAreNeverReused()
    {
        QFETCH(bool, olderTable);
        QVERIFY(AddRecord("Power1", "2027/06/07", "08:00:00", "ON"));
        const QByteArray file = QFile::encodeName(m_dir->filePath("SCHEDULE.mdb"));
        // A plain SQLite connection beside the store, so the table is checked as it stands in the
        // file and not through the code under test.
        sqlite3* side = nullptr;
        QCOMPARE(sqlite3_open(file.constData(), &side), SQLITE_OK);
        // QVERIFY and QCOMPARE return from the function when they fail; the guard closes the
        // connection on those paths as well.
        const auto closeSide = qScopeGuard([&] { sqlite3_close(side); });
        if (olderTable) {
            // This table has a plain INTEGER PRIMARY KEY, where SQLite normally gives a new row
            // the highest present id plus one and so would hand out a deleted last id again. The
            // gap between 4 and 587 would reveal an upgrade that renumbers the rows.
            QCOMPARE(sqlite3_exec(side,
                                  "CREATE TABLE RULES (id INTEGER PRIMARY KEY, output INTEGER NOT NULL, "
                                  "state INTEGER NOT NULL, weekdays INTEGER NOT NULL, anchor TEXT NOT NULL, "
                                  "second_of_day INTEGER NOT NULL DEFAULT 0, offset_minutes INTEGER NOT NULL "
                                  "DEFAULT 0, first_date TEXT, last_date TEXT, enabled INTEGER NOT NULL DEFAULT 1, "
                                  "catch_up INTEGER NOT NULL DEFAULT 0, name TEXT NOT NULL DEFAULT '', "
                                  "last_run INTEGER NOT NULL DEFAULT 0); "
                                  "INSERT INTO RULES (id, output, state, weekdays, anchor, second_of_day, name) "
                                  "VALUES (4, 0, 1, 127, 'time', 28800, 'morning'), "
                                  "(587, 1, 0, 31, 'sunset', 0, 'evening')",
                                  nullptr, nullptr, nullptr),
                     SQLITE_OK);
        }
        // Read before OpenTable touches the file, to be compared with the same query after the
        // upgrade.
        const QStringList records = SqlRows(side, "SELECT * FROM SCHEDULE");
        QVERIFY(!records.isEmpty());

        CRuleStore rules(*m_store);
        QVERIFY(rules.OpenTable().ok());
        QVERIFY(rules.OpenTable().ok());  // once upgraded, left as it is
        std::vector<RepeatRule> read;
        QVERIFY(rules.ReadRules(&read).ok());
        const QStringList kept = olderTable ? QStringList{"4|morning", "587|evening"} : QStringList();
        QCOMPARE(SqlRows(side, "SELECT id, name FROM RULES"), kept);
        // sqlite_master holds the text of the CREATE TABLE statement, so this shows that the table
        // itself was replaced, not only its rows kept.
        QVERIFY(SqlRows(side, "SELECT sql FROM sqlite_master WHERE name = 'RULES'").value(0).contains("AUTOINCREMENT"));
        QCOMPARE(SqlRows(side, "SELECT * FROM SCHEDULE"), records);
        QCOMPARE(SqlRows(side, "PRAGMA integrity_check"), QStringList{"ok"});

        RepeatRule rule = ClockRule(0, true, "09:00:00");
        QVERIFY(rules.AddRule(&rule).ok());
        const int64_t last = rule.id;
        // The upgraded table must continue from its highest id, 587, which gives 588; a new table
        // begins at 1.
        QCOMPARE(last, olderTable ? 588 : 1);
        QVERIFY(rules.DeleteRule(last).ok());
        rule = ClockRule(1, false, "10:00:00");
        QVERIFY(rules.AddRule(&rule).ok());
        // The highest id was just deleted, the very case where a plain key would repeat it. The
        // upgraded table must give 589 here, the new one 2.
        QCOMPARE(rule.id, last + 1);
        QVERIFY(CScheduleStore::IsRecordGone(rules.DeleteRule(last)));  // the stale request
        QVERIFY(rules.ReadRules(&read).ok());
        // The two upgraded rows plus the one rule still present make 3; the new table holds that
        // rule alone.
        QCOMPARE(read.size(), size_t(olderTable ? 3 : 1));
        QCOMPARE(read.back().id, last + 1);
    }

    // At start, an output follows the rule whose moment came last, when that
    // rule asks to be caught up and did not run then.
    void catchUpAtStart_data()
    {
        QTest::addColumn<bool>("laterRule");  // a later rule that is not caught up
        QTest::addColumn<bool>("catchUp");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("caught up") << false << true
                                   << QStringList{"09:00:00 --> Power1 status: On"};
        QTest::newRow("not asked") << false << false << QStringList{};
        QTest::newRow("a later rule decides") << true << true << QStringList{};
    }
    void catchUpAtStart()
    {
        QFETCH(bool, laterRule);
        QFETCH(bool, catchUp);
        QFETCH(QStringList, expected);
        // Both rules are stored before the controller starts, and their times, 07:00 and 08:30,
        // lie before the start at 09:00. The expected line carries the time of the catching up,
        // 09:00:00, not the rule's own.
        RepeatRule on = ClockRule(0, true, "07:00:00");
        on.catchUp = catchUp;
        QVERIFY(AddRule(on));
        if (laterRule)
            QVERIFY(AddRule(ClockRule(0, false, "08:30:00")));
        m_clock.now = At("2027/06/07 09:00:00");
        StartAsWindow(m_boxes, true);
        IBoardDevice* board = m_controller->Connection().Board();
        // Without a board, the rows that expect no status line could pass for the wrong reason.
        QVERIFY(board);
        TickAt("2027/06/07 09:00:00");
        QTRY_COMPARE(StatusLines(), expected);
        // Caught up once: a second start finds the moment run.
        m_messages.lines.clear();
        // Only the controller goes; the store and its file stay, so what the first start noted
        // about the rule is there for the second.
        m_controller.reset();
        StartAsWindow(m_boxes, true);
        TickAt("2027/06/07 09:00:01");
        QTest::qWait(300);
        QCOMPARE(StatusLines(), QStringList{});
    }

    // A sun rule on a day without its event is skipped, said once a day.
    void sunRuleSkippedOnPolarDay_data()
    {
        QTest::addColumn<bool>("located");
        QTest::addColumn<QString>("why");
        QTest::newRow("polar night") << true << "the sun does not reach its event there that day";
        QTest::newRow("no place") << false
                                  << "sun events need [Location] latitude and longitude in the settings file";
    }
    void sunRuleSkippedOnPolarDay()
    {
        QFETCH(bool, located);
        QFETCH(QString, why);
        // The skipped day named in the message is a local date, so the zone has to fit the place,
        // and it must be set before the clock is given its time.
        SetZone("Europe/Oslo");
        RepeatRule rule;
        rule.anchor = RuleAnchor::Sunrise;
        rule.name = QStringLiteral("porch");
        QVERIFY(AddRule(rule));
        m_clock.now = At("2027/12/20 10:00:00");
        StartAsWindow(m_boxes, true);
        // In the other row no location is set, and the settings written by init have no [Location]
        // section, so the rule is skipped for that reason instead.
        if (located)
            m_controller->Executor().SetLocation(GeoLocation{69.65, 18.96});  // Tromsø
        // Three passes fall on 20 December and two on 21 December, yet one line per day is
        // expected: repeats within a day stay silent, and midnight allows the message again.
        for (const char* when : {"2027/12/20 10:00:01", "2027/12/20 10:00:02", "2027/12/20 23:59:59",
                                 "2027/12/21 00:00:00", "2027/12/21 00:00:01"})
            TickAt(when);
        // The extra parentheses keep the commas of the braced list inside one macro argument, as
        // the preprocessor doesn't treat braces as grouping.
        QCOMPARE(m_messages.lines.filter("is skipped"),
                 (QStringList{QStringLiteral("Schedule: rule 1 (porch) is skipped on 2027-12-20: %1").arg(why),
                              QStringLiteral("Schedule: rule 1 (porch) is skipped on 2027-12-21: %1").arg(why)}));
    }

    // A program started after a record's time today says once that it missed it.
    void missedRecordsAreSaid()
    {
        QVERIFY(AddRecord("Power1", "2027/06/07", "07:00:00", "ON"));
        QVERIFY(AddRecord("Power2", "2027/06/07", "10:00:00", "OFF"));
        m_clock.now = At("2027/06/07 09:00:00");
        StartAsWindow(m_boxes, true);
        // Asked for before the first pass, which is the one that reports.
        m_controller->Executor().SayMissedAtFirstPass();
        TickAt("2027/06/07 09:00:01");
        TickAt("2027/06/07 09:00:02");
        // At 09:00 the 07:00 record has passed but the 10:00 one is still to come, so only #1 is
        // named. The second pass must not repeat the line.
        QCOMPARE(m_messages.lines.filter("while Quorvel was not running"),
                 QStringList{"Schedule: the time of #1 Power1 ON at 07:00:00 passed today while "
                             "Quorvel was not running; it runs again at the next time"});
    }

    // The preview lists what the passes will do, in their order, with the
    // moment's own offset across a change of daylight saving time.
    void previewOrder()
    {
        std::vector<ScheduleRecord> records;
        for (const QStringList& r : {QStringList{"Power2", "2027/03/27", "2027/03/29", "02:30:00", "ON", "2000/1/1", "0"},
                                     QStringList{"Power1", "2027/03/28", "2027/03/28", "08:00:00", "OFF", "2000/1/1", "0"}}) {
            ScheduleRecord record;
            record.position = int(records.size()) + 1;
            // Made different from the position on purpose: the expected sources 2 and 3 are row
            // ids, so a preview that reported positions 1 and 2 would fail.
            record.rowId = record.position + 1;
            record.npower = r[0];
            record.startDate = r[1];
            record.endDate = r[2];
            record.time = r[3];
            record.power = r[4];
            record.execDate = r[5];
            record.exec = r[6];
            records.push_back(record);
        }
        RepeatRule rule = ClockRule(0, true, "08:00:00");
        rule.id = 7;
        // Noon on 27 March, so that day's 02:30 and 08:00 are already over and the list starts on
        // the 28th.
        const int64_t now = At("2027/03/27 12:00:00").toSecsSinceEpoch();
        const QJsonArray preview = PreviewJson(PreviewSwitchings(records, {rule}, now, 2, std::nullopt));
        QStringList lines;
        for (const QJsonValue& v : preview) {
            const QJsonObject o = v.toObject();
            lines << QStringLiteral("%1 %2 %3 %4").arg(o["moment"].toString(), o["output"].toString(),
                                                     o["state"].toString(),
                                                     QString::fromUtf8(QJsonDocument(o["source"].toObject()).toJson(QJsonDocument::Compact)));
        }
        // Berlin clocks jump from 02:00 to 03:00 on 28 March 2027, so 02:30 doesn't exist that day
        // and the record is listed at 03:30+02:00; on the 29th it is back at 02:30. At 08:00 on
        // the 28th the record comes before the rule, as in the passes.
        QCOMPARE(lines, (QStringList{
                            "2027-03-28T03:30:00+02:00 Power2 ON {\"record\":2}",
                            "2027-03-28T08:00:00+02:00 Power1 OFF {\"record\":3}",
                            "2027-03-28T08:00:00+02:00 Power1 ON {\"rule\":7}",
                            "2027-03-29T02:30:00+02:00 Power2 ON {\"record\":2}",
                            "2027-03-29T08:00:00+02:00 Power1 ON {\"rule\":7}",
                        }));
    }
};

// Makes a QCoreApplication, so the tests need no display but still have the event loop that the
// waiting macros rely on.
QTEST_GUILESS_MAIN(TestScheduleRules)
#include "test_schedule_rules.moc"
