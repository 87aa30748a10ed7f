/*
 * Drives the controller the way the window would, but with recorded message boxes, controls,
 * timers and syslog, a clock set by hand and a simulated board. A test starts a controller, acts
 * through its parts or fires timer ticks with OnTimer, then compares the recorded output and asks
 * the simulator for the real state of the outputs. No time passes by itself: the clock stands at
 * 08:05:09 until a test moves it, and a countdown moves only when its tick is sent. The folder and
 * settings file are prepared anew before each test or data row.
 */
#include "tests/ControllerFixture.h"
#include "tests/FakeClockDisplay.h"
#include "tests/FakeControls.h"
#include "schedule/ScheduleStore.h"
#include "settings/Settings.h"
#include "tests/SimProcess.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <set>

using namespace quorvel;
using namespace quorvel::test;

// QObject has to be the first base class for moc. The fixture supplies the clock, controls,
// timers, messages and syslog used below. The boxes are kept here because they are handed over
// when a controller is made.
class TestController : public QObject, protected ControllerFixture {
    Q_OBJECT
    RecordedBoxes m_boxes;

    // A controller started as the window starts it, with the simulator on
    // COM3 unless told otherwise.
    CController& Start(bool withBoard = true) { return StartAsWindow(m_boxes, withBoard); }

    // Moving the clock alone is not enough: the controller works with time fields it copied at its
    // last tick. Only the time of day changes, the date stays.
    void SetTime(const QTime& time)
    {
        m_clock.now.setTime(time);
        m_controller->OnTimer(99);  // any tick refreshes the time fields
    }

    // Both countdowns as one text, such as "4,4", so that a single comparison covers the pair.
    QString Countdowns() const
    {
        return m_controls.Text(IDC_COUNTDOWN1) + "," + m_controls.Text(IDC_COUNTDOWN2);
    }

private slots:
    void init()
    {
        // Qt Test calls this before each test and again before each data row, so settings changed
        // by one row do not reach the next.
        QVERIFY(PrepareFolder("/tmp/qvct-XXXXXX"));
        m_boxes.texts.clear();
        // DeviceDir points the search for boards at the fixture's own nodes folder.
        // startSaysWhereThingsAre() later overwrites this file and has to repeat the section for
        // that reason.
        QVERIFY(WriteFile(m_settings->FilePath(),
                          "[Board]\nDeviceDir=" + NodesFolder().toUtf8() + "\n"));
    }

    void cleanup()
    {
        // The controller goes first, so that it never outlives the simulator it may still have
        // open.
        m_controller.reset();
        m_sim.reset();
    }

    void startReadsBothOutputsBack()
    {
        Start();
        CController& c = *m_controller;
        QCOMPARE(c.Outputs().Of(1).nextCycleState, 1);  // off: the next switching turns it on
        QCOMPARE(c.Outputs().Of(2).nextCycleState, 1);
        QCOMPARE(m_controls.state[IDC_POWER1].picture, int(kPictureOff));
        // The second of the fixture's clock at the start. The guard on the power buttons later
        // counts from this read-back.
        QCOMPARE(c.Outputs().Of(1).lastReadBack.second, 9);
        // Ids 1, 4, 5 and 6 run while a board is open. Ids 2 and 3 are the two cycle timers and
        // join only when the cycle starts.
        QCOMPARE(m_timers.running, (std::set<int>{1, 4, 5, 6}));
    }

    // The start says once where the settings, the schedule and the board
    // nodes are, the MAC text, and how the LAN reaches the program; a login
    // with the password every copy is built with is pointed out.
    void startSaysWhereThingsAre_data()
    {
        QTest::addColumn<QByteArray>("sections");
        QTest::addColumn<QStringList>("remoteLines");
        const QString port = "Remote control: UDP port 15000 (14999 when 15000 is taken)";
        const QString initial =
            "Remote control: the password is still the initial one. Change it in the Password box "
            "while no board is open, or as Password= in section [GAE] of the settings file";
        // With nothing stored the initial password applies, so the lines are the same as in the
        // next row, where it is stored explicitly.
        QTest::newRow("first run") << QByteArray() << QStringList{port, initial};
        QTest::newRow("initial password stored") << QByteArray("[GAE]\nPassword=40496213\n")
                                                 << QStringList{port, initial};
        QTest::newRow("own password") << QByteArray("[GAE]\nPassword=s3cret-pump\n") << QStringList{port};
        // Switched off, one line replaces both the port line and the password reminder, although
        // the password is still the initial one.
        QTest::newRow("remote off") << QByteArray("[Remote]\nenabled=0\n")
                                    << QStringList{"Remote control: off ([Remote] enabled=0)"};
        QTest::newRow("remote on") << QByteArray("[Remote]\nenabled=1\n") << QStringList{port, initial};
    }

    void startSaysWhereThingsAre()
    {
        QFETCH(QByteArray, sections);
        QFETCH(QStringList, remoteLines);
        QVERIFY(WriteFile(m_settings->FilePath(),
                          "[Board]\nDeviceDir=" + NodesFolder().toUtf8() + "\n" + sections));
        // Built step by step instead of through Start(), because the data folder has to be set
        // before the controller starts and names it.
        MakeController(m_boxes);
        m_controller->SetDataFolder(m_dir->path());
        m_controls.SetText(IDC_TIMER, "Timer Start");
        m_controller->Start();
        const QStringList expected = QStringList{
            "Settings file: " + m_settings->FilePath(),
            "Schedule folder: " + m_dir->path(),
            "Device folder: " + NodesFolder(),
            "MAC: " + m_controller->MacText(),
        } + remoteLines;
        QStringList said;
        // WithoutStartInfo() takes the start lines out of a list. Given one line at a time, an
        // empty result marks that line as a start line, so said keeps just those, in the order
        // they appeared.
        for (const QString& line : m_messages.lines) {
            if (WithoutStartInfo({line}).isEmpty())
                said << line;
        }
        QCOMPARE(said, expected);
        // The expected MAC line is built from MacText() itself and would match even if that were
        // empty, hence the separate check.
        QVERIFY(!m_controller->MacText().isEmpty());

        // Switched off, the service never listens, whatever the ticks.
        m_controller->OnTimer(kRemoteControlTimer);
        const bool off = sections.contains("enabled=0");
        // Port 0 means not listening. The comparison works both ways: with the service on, one
        // tick must be enough to make it listen.
        QCOMPARE(m_controller->Remote().ListeningPort() == 0, off);
    }

    void cycleOfFiveSecondsSwitchesEverySixTicks()
    {
        // The seconds fields are left as the start set them, which gives the 5 and 5 seen in the
        // first countdown.
        CController& c = Start();
        c.Cycle().ToggleCycleTimers();
        QCOMPARE(m_controls.Text(IDC_TIMER), QString("Timer Stop"));
        QCOMPARE(Countdowns(), QString("5,5"));
        QVERIFY(m_controls.state[IDC_COUNTDOWN1].shown);
        QVERIFY(!m_controls.Enabled(IDC_CYCLE_SECONDS1));
        QCOMPARE(m_timers.running, (std::set<int>{1, 2, 3, 4, 5, 6}));

        QStringList shown;
        // With a target of 5, ticks one to five count 4, 3, 2, 1, 0. The sixth switches and still
        // shows 0, and the seventh shows 4 again. The period is therefore six ticks, one more than
        // the number typed.
        for (int tick = 0; tick < 7; ++tick) {
            c.OnTimer(kCycleTimer1);
            c.OnTimer(kCycleTimer2);
            shown << Countdowns();
        }
        QCOMPARE(shown, (QStringList{"4,4", "3,3", "2,2", "1,1", "0,0", "0,0", "4,4"}));
        QCOMPARE(m_sim->Command("state"), QString("Power1=1 Power2=1 Input1=off Input2=off"));
        // Seven ticks contain exactly one switching per output, so there is one line for each. The
        // list line carries the time of day, the syslog line does not.
        QCOMPARE(m_messages.lines, (QStringList{"[Timer]08:05:09 --> Power1 status: On",
                                                "[Timer]08:05:09 --> Power2 status: On"}));
        QCOMPARE(m_syslog.sent, (QStringList{"14/6/2 [Timer] Power1 status: On",
                                             "14/6/2 [Timer] Power2 status: On"}));
        // Both outputs are on now, so the next switching would turn them off.
        QCOMPARE(c.Outputs().Of(1).nextCycleState, 0);

        // Stopped mid-way and started again, the count starts afresh.
        c.Cycle().ToggleCycleTimers();
        QCOMPARE(m_controls.Text(IDC_TIMER), QString("Timer Start"));
        QVERIFY(!m_controls.state[IDC_COUNTDOWN1].shown);
        QVERIFY(m_controls.Enabled(IDC_CYCLE_SECONDS1));
        QCOMPARE(c.Outputs().cycleRunning, 0);
        QVERIFY(!m_timers.IsRunning(kCycleTimer1) && !m_timers.IsRunning(kCycleTimer2));
        c.Cycle().ToggleCycleTimers();
        c.OnTimer(kCycleTimer1);
        // The count stood at 4 when the cycle was stopped. Carrying on from there would show 3, so
        // 4 proves a fresh start.
        QCOMPARE(m_controls.Text(IDC_COUNTDOWN1), QString("4"));
    }

    void targets_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("starts");
        QTest::addColumn<int>("target1");
        QTest::addColumn<int>("target2");
        // The target is the number 5, while the countdown first shows "05", the text as typed.
        QTest::newRow("05 and 7") << "05" << "7" << true << 5 << 7;
        // One value below 5 is enough to refuse the start, however large the other is. The box
        // text reads as if both had to be too small.
        QTest::newRow("4 and 10") << "4" << "10" << false << 4 << 10;
        // Text that is not a number, including none at all, counts as 0 and so falls below the
        // minimum.
        QTest::newRow("empty") << "" << "9" << false << 0 << 9;
        QTest::newRow("letters") << "5" << "x5" << false << 5 << 0;
        // Too large for an int: the value is held at the largest int instead of wrapping round, so
        // it passes the minimum and the cycle starts.
        QTest::newRow("huge") << "99999999999" << "6" << true << 2147483647 << 6;
    }

    void targets()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, starts);
        QFETCH(int, target1);
        QFETCH(int, target2);
        CController& c = Start();
        m_controls.SetText(IDC_CYCLE_SECONDS1, first);
        m_controls.SetText(IDC_CYCLE_SECONDS2, second);
        c.Cycle().ToggleCycleTimers();
        // The targets are stored before the check, so they hold the typed numbers even when the
        // start is refused.
        QCOMPARE(c.Outputs().cycle[0].target, target1);
        QCOMPARE(c.Outputs().cycle[1].target, target2);
        QCOMPARE(c.Outputs().cycleRunning, starts ? 1 : 0);
        QCOMPARE(m_timers.IsRunning(kCycleTimer1), starts);
        if (starts) {
            QVERIFY(m_boxes.texts.isEmpty());
            QCOMPARE(Countdowns(), first + "," + second);  // as typed
        } else {
            QCOMPARE(m_boxes.texts, QStringList{" Timer1 < 5 && Timer2 < 5 ?! "});
            // A refusal puts both fields back to 5, including the one whose value was acceptable.
            // With "4" and "10" the 10 is lost too.
            QCOMPARE(m_controls.Text(IDC_CYCLE_SECONDS1), QString("5"));
            QCOMPARE(m_controls.Text(IDC_CYCLE_SECONDS2), QString("5"));
            QCOMPARE(m_controls.Text(IDC_TIMER), QString("Timer Start"));
        }
    }

    void refusalsWhileTheCycleRuns()
    {
        CController& c = Start();
        c.Cycle().ToggleCycleTimers();
        c.Manual().OnPowerButton(1);
        c.Connection().CheckBoard();
        QVERIFY(!c.MayOpenSchedule());
        // One identical box for each refused action: the power button, the board check and opening
        // the schedule.
        QCOMPARE(m_boxes.texts, QStringList(3, "Timer Stop First !!"));
        // The refused click must not have reached the board, so the simulator is asked and not
        // only the controller.
        QCOMPARE(m_sim->Command("state"), QString("Power1=0 Power2=0 Input1=off Input2=off"));
        QVERIFY(c.Connection().Board());  // the check did not close the board
    }

    void timerMarkFollowsTheCycleOnly()
    {
        CController& c = Start();
        c.Cycle().ToggleCycleTimers();
        // The mark says that the cycle is running, not that the cycle caused this read-back.
        c.Service().ReadBack(2);  // caused elsewhere (a schedule command, say)
        QCOMPARE(m_messages.lines, QStringList{"[Timer]08:05:09 --> Power2 status: Off"});
        QCOMPARE(m_syslog.sent, QStringList{"14/6/2 [Timer] Power2 status: Off"});

        // Without a board: no mark, no syslog, nothing changed.
        c.Connection().CloseBoard();
        m_messages.lines.clear();
        m_syslog.sent.clear();
        // Set by hand to a value the last read-back did not leave: Power2 was off, which gives 1.
        // If the failed read touched the field, the 0 would be gone.
        c.Outputs().Of(2).nextCycleState = 0;
        c.Service().ReadBack(2);
        QCOMPARE(m_messages.lines, QStringList{"USB port is not opened."});
        QVERIFY(m_syslog.sent.isEmpty());
        QCOMPARE(c.Outputs().Of(2).nextCycleState, 0);
    }

    void failedReadChecksTheBoard()
    {
        CController& c = Start();
        QCOMPARE(m_sim->Command("fail get on"), QString("OK"));
        // The simulator now refuses to answer reads, so this one call runs through the failure,
        // the board check it triggers and the new read-backs.
        c.Service().ReadBack(1);
        // The check closed the port, emptied the list and found the board
        // again, whose read-backs fail too; each failure is said, in the list
        // and to syslog, as a warning.
        QCOMPARE(c.Outputs().Of(1).nextCycleState, -1);
        QVERIFY(m_messages.lines.contains("OPEN COM3 port Successfully"));
        QCOMPARE(m_messages.lines.last(), QString("08:05:09 --> Power1 status: unknown (the board did not answer)"));

        // While the cycle runs the check is refused and the line is marked.
        QCOMPARE(m_sim->Command("fail get off"), QString("OK"));
        CController& again = Start();
        QCOMPARE(m_sim->Command("fail get on"), QString("OK"));
        again.Cycle().ToggleCycleTimers();
        // With the check refused, the port stays open and the list is not emptied, so the marked
        // failure line is the last one.
        again.Service().ReadBack(1);
        QCOMPARE(m_boxes.texts.last(), QString("Timer Stop First !!"));
        QCOMPARE(m_messages.lines.last(),
                 QString("[Timer]08:05:09 --> Power1 status: unknown (the board did not answer)"));
        QCOMPARE(m_syslog.sent.last(), QString("14/4/2 [Timer] Power1 status: unknown (the board did not answer)"));
    }

    void unknownStateIsReadBeforeTheCycleSwitches_data()
    {
        QTest::addColumn<bool>("wasOn");
        QTest::addColumn<bool>("readFails");
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("nextCycleState");
        // The state is what the simulator reports after the switching, and nextCycleState is the
        // opposite of it: an output that was on is read as on, switched to 0, and 1 comes next.
        QTest::newRow("on, read answers") << true << false << "Power1=0" << 1;
        QTest::newRow("off, read answers") << false << false << "Power1=1" << 0;
        // If the read fails again, nothing is switched: the output keeps its state and the next
        // one stays unknown, -1.
        QTest::newRow("on, read fails") << true << true << "Power1=1" << -1;
        QTest::newRow("off, read fails") << false << true << "Power1=0" << -1;
    }

    void unknownStateIsReadBeforeTheCycleSwitches()
    {
        QFETCH(bool, wasOn);
        QFETCH(bool, readFails);
        QFETCH(QString, state);
        QFETCH(int, nextCycleState);
        CController& c = Start();
        // This click has to come before the cycle starts, because a running cycle refuses the
        // power buttons.
        if (wasOn)
            c.Manual().OnPowerButton(1);
        c.Cycle().ToggleCycleTimers();
        QCOMPARE(m_sim->Command("fail get on"), QString("OK"));
        // Makes the controller lose track of the output while the output itself stays as it was.
        // The board check this would trigger is refused by the running cycle, so the state remains
        // unknown until the switching is due.
        c.Service().ReadBack(1);  // the hidden Get
        QCOMPARE(c.Outputs().Of(1).nextCycleState, -1);
        if (!readFails)
            QCOMPARE(m_sim->Command("fail get off"), QString("OK"));
        // Five ticks of counting and the sixth, on which the output is due to switch.
        for (int tick = 0; tick < 6; ++tick)
            c.OnTimer(kCycleTimer1);
        QVERIFY(m_sim->Command("state").startsWith(state));
        QCOMPARE(c.Outputs().Of(1).nextCycleState, nextCycleState);
        QCOMPARE(m_messages.lines.last().endsWith("(the board did not answer)"), readFails);
    }

    void failedReadShowsTheUnknownPicture()
    {
        // A board that answers its check but not the read-back.
        StartSimulator();
        // Reads have to fail before the controller starts, so the simulator is started by hand
        // first and the controller is told not to start one.
        QCOMPARE(m_sim->Command("fail get on"), QString("OK"));
        CController& c = StartAsWindow(m_boxes, false);
        // The board counts as open although neither output could be read. An unknown picture does
        // not mean a missing board.
        QVERIFY(c.Connection().Board());
        QCOMPARE(m_controls.state[IDC_POWER1].picture, int(kPictureUnknown));
        QCOMPARE(m_controls.state[IDC_POWER2].picture, int(kPictureUnknown));

        // Known states first; then one read fails while the cycle runs.
        QCOMPARE(m_sim->Command("fail get off"), QString("OK"));
        // The check reads both outputs back, and with reads answered again the pictures become
        // known.
        c.Connection().CheckBoard();
        QCOMPARE(m_controls.state[IDC_POWER1].picture, int(kPictureOff));
        c.Cycle().ToggleCycleTimers();
        QCOMPARE(m_sim->Command("fail get on"), QString("OK"));
        c.Service().ReadBack(1);
        QCOMPARE(m_controls.state[IDC_POWER1].picture, int(kPictureUnknown));
        // Only the output that was read loses its picture; the other keeps the last known one.
        QCOMPARE(m_controls.state[IDC_POWER2].picture, int(kPictureOff));
    }

    void powerButtonGuard()
    {
        CController& c = Start();
        SetTime(QTime(8, 5, 10));
        // Only one second has passed since the read-back at 08:05:09, yet the click is accepted,
        // because the guard applies only once some output has been switched.
        c.Manual().OnPowerButton(1);  // the first click switches at once
        QCOMPARE(m_sim->Command("state"), QString("Power1=1 Power2=0 Input1=off Input2=off"));
        QCOMPARE(c.Outputs().switched, 1);

        SetTime(QTime(8, 5, 12));
        c.Manual().OnPowerButton(1);
        // Two seconds after the switching at 08:05:10, so 5 - 2 = 3 are left to wait.
        QCOMPARE(m_boxes.texts, QStringList{" Power1 Wait  3 Sec.  "});
        QCOMPARE(m_sim->Command("state"), QString("Power1=1 Power2=0 Input1=off Input2=off"));

        // Power2 was read back at 08:05:09 and is guarded too once either
        // output has switched.
        SetTime(QTime(8, 5, 11));
        c.Manual().OnPowerButton(2);
        QCOMPARE(m_boxes.texts.last(), QString(" Power2 Wait  3 Sec.  "));
        // Five seconds after Power2's own read-back at 08:05:09. Each output is measured from its
        // own last read-back, not from that of the other.
        SetTime(QTime(8, 5, 14));
        c.Manual().OnPowerButton(2);
        QCOMPARE(m_sim->Command("state"), QString("Power1=1 Power2=1 Input1=off Input2=off"));

        // A clock set back gives a negative elapsed time: refused, wait over 5.
        SetTime(QTime(8, 4, 0));
        m_boxes.texts.clear();
        c.Manual().OnPowerButton(1);
        // From 08:05:10 back to 08:04:00 is -70 seconds, and 5 - (-70) = 75.
        QCOMPARE(m_boxes.texts, QStringList{" Power1 Wait  75 Sec.  "});

        // Five seconds after the last read-back the click switches again.
        SetTime(QTime(8, 5, 15));
        c.Manual().OnPowerButton(1);
        QCOMPARE(m_sim->Command("state"), QString("Power1=0 Power2=1 Input1=off Input2=off"));
    }

    void guardAcrossTheMinute_data()
    {
        QTest::addColumn<int>("second");
        QTest::addColumn<int>("later");
        QTest::addColumn<bool>("switches");
        // From 55 to 59, five seconds later always lies in the next minute. For 57+5 the second
        // goes from 57 to 2, so a guard that subtracted only the seconds would get -55 and refuse.
        for (int s = 55; s <= 59; ++s) {
            QTest::addRow("%d+4", s) << s << 4 << false;
            QTest::addRow("%d+5", s) << s << 5 << true;
        }
    }

    void guardAcrossTheMinute()
    {
        QFETCH(int, second);
        QFETCH(int, later);
        QFETCH(bool, switches);
        CController& c = Start();
        SetTime(QTime(8, 6, second));
        // The first click is always accepted and turns Power1 on. It also sets the moment from
        // which the second click is measured.
        c.Manual().OnPowerButton(1);
        SetTime(QTime(8, 6, second).addSecs(later));
        c.Manual().OnPowerButton(1);
        // An accepted second click turns Power1 off again without a box. A refused one shows a box
        // and leaves Power1 on, so both checks follow the same flag.
        QCOMPARE(m_boxes.texts.isEmpty(), switches);
        QCOMPARE(m_sim->Command("state").startsWith("Power1=0"), switches);
    }

    void unknownStateChecksTheBoard()
    {
        CController& c = Start(false);
        QCOMPARE(c.Outputs().Of(1).nextCycleState, -1);
        m_boxes.texts.clear();
        // With the state unknown there is no opposite to switch to, so the click leads to a board
        // check, which finds no board and says so in the list and in a box.
        c.Manual().OnPowerButton(1);
        QCOMPARE(m_messages.lines, QStringList{"No Device or Not Support Quorvel !!"});
        QCOMPARE(m_boxes.texts, QStringList{"Check Quorvel !!"});
    }

    void hiddenSet_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("state");
        QTest::newRow("one") << "1" << "SET Power1 value Successfully!" << "Power1=1";
        // Text that is not a number is sent as 0 and reported as a success. Only an empty field is
        // turned away, without sending anything.
        QTest::newRow("letters send 0") << "abc" << "SET Power1 value Successfully!" << "Power1=0";
        QTest::newRow("empty") << "" << "Please fill in 1 or 0." << "Power1=0";
    }

    void hiddenSet()
    {
        QFETCH(QString, text);
        QFETCH(QString, line);
        QFETCH(QString, state);
        CController& c = Start();
        m_sim->Command("state");
        m_controls.SetText(IDC_SET_VALUE1, text);
        c.Manual().OnHiddenSet(1);
        QCOMPARE(m_messages.lines, QStringList{line});
        QVERIFY(m_sim->Command("state").startsWith(state));
        // Only this row changes the output. The other two leave it off, as it was at the start, so
        // no change is expected from them.
        if (text == "1")
            QCOMPARE(m_sim->Lines().count("Power1=1"), 1);  // the change was printed
    }

    void hiddenSetWithoutBoardFails()
    {
        CController& c = Start(false);
        m_controls.SetText(IDC_SET_VALUE2, "1");
        c.Manual().OnHiddenSet(2);
        QCOMPARE(m_messages.lines, QStringList{"SET Power2 value FAILED."});
    }

    void housekeepingEmptiesAFullList_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("left");
        // Fifty lines are still allowed. The fifty-first does not push out the oldest line, the
        // whole list is emptied.
        QTest::newRow("50") << 50 << 50;
        QTest::newRow("51") << 51 << 0;
    }

    void housekeepingEmptiesAFullList()
    {
        QFETCH(int, lines);
        QFETCH(int, left);
        CController& c = Start(false);
        // Removes what the start has written, so that the number of lines is exactly the one from
        // the row.
        m_messages.lines.clear();
        for (int i = 0; i < lines; ++i)
            m_messages.Append(QString::number(i));
        c.OnTimer(kHousekeepingTimer);
        QCOMPARE(m_messages.Count(), left);
    }

    void inputTick()
    {
        CController& c = Start();
        // Syslog is off before the first tick, so that tick updates the controls without counting
        // anything as reported.
        m_syslog.enabled = false;
        m_sim->Command("input 1 on");
        c.OnTimer(kInputTimer);
        QCOMPARE(m_controls.Text(IDC_INPUT1), QString("ON"));
        QCOMPARE(m_controls.Text(IDC_INPUT2), QString("OFF"));
        QVERIFY(m_syslog.sent.isEmpty());

        // Turned on, syslog hears both inputs once (nothing was reported yet),
        // then only changes.
        m_syslog.enabled = true;
        c.OnTimer(kInputTimer);
        QCOMPARE(m_syslog.sent, (QStringList{"14/6/2 Input 1 status: On", "14/6/2 Input 2 status: Off"}));
        c.OnTimer(kInputTimer);
        QCOMPARE(m_syslog.sent.size(), 2);

        // Changes while syslog is off are reported when it comes back, if the
        // bit still differs from what was last reported.
        m_syslog.enabled = false;
        m_sim->Command("input 2 on");
        // Off and on again between two ticks goes unnoticed: input 1 was last reported as on and
        // is on when read. Input 2 was reported as off and is now on, so it alone gives a line.
        m_sim->Command("input 1 off");
        m_sim->Command("input 1 on");
        c.OnTimer(kInputTimer);
        m_syslog.enabled = true;
        c.OnTimer(kInputTimer);
        // Skips the two lines already checked above.
        QCOMPARE(m_syslog.sent.mid(2), QStringList{"14/6/2 Input 2 status: On"});
        QVERIFY(m_messages.lines.isEmpty());  // inputs never go to the message list
    }

    void clockTick()
    {
        CController& c = Start(false);
        c.OnTimer(kClockTimer);
        c.OnTimer(kClockTimer);
        // The date display is given its colours and the date again on each tick, even when nothing
        // has changed.
        QCOMPARE(m_date.calls, (QStringList{"bg 000000", "seg 00ff00", "date 2026-12-17",
                                            "bg 000000", "seg 00ff00", "date 2026-12-17"}));
        QCOMPARE(m_time.calls.mid(0, 3), (QStringList{"bg 000000", "seg 00ff00", "time 8:5:9 1"}));
        // The last number of the time call alternates from tick to tick, 1 and then 0, while the
        // time itself stands still.
        QCOMPARE(m_time.calls.last(), QString("time 8:5:9 0"));
    }

    void unknownTimerIdOnlyRefreshesTheTime()
    {
        CController& c = Start(false);
        m_clock.now = QDateTime(QDate(2027, 1, 2), QTime(3, 4, 5));
        // No timer in these tests has this id. The time fields are refreshed before the id is
        // looked at, which is what SetTime() relies on.
        c.OnTimer(7);
        QCOMPARE(c.Now().year, 2027);
        QCOMPARE(c.Now().second, 5);
        QVERIFY(m_date.calls.isEmpty() && m_messages.lines.isEmpty());
    }

    void closeStopsThePeriodicTimersOnly()
    {
        CController& c = Start();
        c.Cycle().ToggleCycleTimers();
        c.Connection().CloseBoard();
        // Closing stops 1, 4, 5 and 6 and leaves the two cycle timers alone.
        QCOMPARE(m_timers.running, (std::set<int>{2, 3}));
        // The cycle goes on against the closed board.
        for (int tick = 0; tick < 6; ++tick)
            c.OnTimer(kCycleTimer1);
        // The sixth tick is the one that switches, and it finds no open board. The failure only
        // adds this line and does not end the cycle.
        QCOMPARE(m_messages.lines.last(), QString("USB port is not opened."));
        c.Connection().OpenBoard();
        QCOMPARE(m_timers.running, (std::set<int>{1, 2, 3, 4, 5, 6}));
        // Release, unlike closing the board, stops the cycle timers as well.
        c.Release();
        QVERIFY(m_timers.running.empty());
    }
};

// No application object and no event loop: ticks come only from the OnTimer calls above, which
// keeps the order of events fixed.
QTEST_APPLESS_MAIN(TestController)
#include "test_controller.moc"
