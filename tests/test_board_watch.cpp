/*
 * Drives the controller against a simulator process and checks how a board that falls silent or
 * disappears is given up, closed, looked for and opened again. Two table tests check the bare
 * rules for loss and looking without a simulator; the others act on real device nodes. The
 * controller tests call OnTimer by hand to send a request, then wait in the event loop, because
 * the close after a loss and the later looks happen there. What they compare is gathered in shared
 * recorders, which init and Start empty, so the order of set-up, start and first tick matters.
 */
#include "tests/ControllerFixture.h"

#include "device/BoardDriver.h"
#include "device/BoardLock.h"
#include "device/DeviceDirectory.h"
#include "engine/BoardWatch.h"
#include "net/RemoteRecords.h"
#include "tests/NotificationListener.h"

#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <optional>

#include <unistd.h>

using namespace quorvel;
using namespace quorvel::test;

// Lets the lookingRule table carry a ConnectionEvent in its rows. The macro specialises a Qt
// template, so it has to stand outside the namespaces.
Q_DECLARE_METATYPE(quorvel::ConnectionEvent)

namespace {

// Counts the requests that reach the board, and tells how each ended as the
// board does.
class CountingDevice final : public IBoardDevice {
public:
    // Takes over the board but only refers to the counter, which must therefore outlive the
    // device.
    CountingDevice(std::unique_ptr<IBoardDevice> board, int& count)
        : m_board(std::move(board)), m_count(count)
    {
    }
    bool Request(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) override
    {
        // Counted before it is passed on, so a request that fails or times out counts as well.
        ++m_count;
        return m_board->Request(code, in, out);
    }
    // Must be passed on: a device that tells no outcome is judged by its result alone, so a
    // time-out would look like a refusal and the board would never count as lost by it.
    std::optional<RequestOutcome> LastOutcome() const override { return m_board->LastOutcome(); }

private:
    std::unique_ptr<IBoardDevice> m_board;
    int& m_count;
};

// Lets a stopped simulator go on when the test ends, however it ends.
class ResumeAtEnd {
public:
    explicit ResumeAtEnd(qint64 pid) : m_pid(pid) {}
    // Runs on an early return too, which is how a failed QVERIFY leaves a test.
    ~ResumeAtEnd() { Resume(); }
    // May be called more than once: SIGCONT does nothing to a process that is already running, so
    // an explicit call and the destructor's do not clash.
    void Resume()
    {
        // For kill, pid 0 means the whole process group of the test and a negative pid means a
        // group or more, so only a real pid is signalled.
        if (m_pid > 0)
            ::kill(pid_t(m_pid), SIGCONT);
    }

private:
    qint64 m_pid;
};

// Turns one letter of the lossRule table into an outcome. The default takes 'g', but also any
// letter not listed, so a mistyped row would read as Gone.
RequestOutcome OutcomeOfLetter(QChar letter)
{
    switch (letter.toLatin1()) {
    case 'o': return RequestOutcome::Ok;
    case 'f': return RequestOutcome::Failed;
    case 't': return RequestOutcome::TimedOut;
    default: return RequestOutcome::Gone;
    }
}

} // namespace

// QtTest runs init before and cleanup after each test, and once for each row of a table test.
class TestBoardWatch : public QObject, protected ControllerFixture {
    Q_OBJECT
    RecordedBoxes m_boxes;
    int m_requests = 0;  // requests that reached a board opened by the controller

    // The window's start, with the simulator on COM3 when asked; each board
    // the controller opens counts its requests. What the start appended is
    // cleared.
    CController& Start(bool withBoard)
    {
        // The simulator has to be up before the controller scans, or the start would find no
        // board.
        if (withBoard)
            StartSimulator();
        MakeController(m_boxes);
        // Set before the board is opened, so that the first board is counted too.
        m_controller->SetDeviceOpener(
            [this](const std::string& path) -> std::unique_ptr<IBoardDevice> {
                std::unique_ptr<IBoardDevice> board = OpenBoardDevice(path);
                // The null must be handed on as it is; wrapped in a CountingDevice it would pass
                // for an open board and be dereferenced at the first request.
                if (!board)
                    return nullptr;
                return std::make_unique<CountingDevice>(std::move(board), m_requests);
            });
        m_controller->SetSyslog(&m_syslog);
        m_controller->SetMacText("00-1A-2B-3C-4D-5E");
        m_controls.SetText(IDC_TIMER, "Timer Start");
        m_controls.SetText(IDC_CYCLE_SECONDS1, "5");
        m_controls.SetText(IDC_CYCLE_SECONDS2, "5");
        m_controller->RefreshTimeFields();
        m_controller->OpenBoardAndStartTimers();
        // Emptied only after the start, so that tests can compare whole lists without the
        // opening's own lines. The box texts are left alone: a box raised during the start must
        // stay visible to the test that expects none.
        m_messages.lines.clear();
        m_syslog.sent.clear();
        m_boxes.withdrawn.clear();
        return *m_controller;
    }

    // The node of the simulator's board, for tests that open or lock it without going through the
    // controller.
    std::string NodePath() const { return PortPath(NodesFolder().toStdString(), "COM3"); }

    // What one loss appends, in order: the close first, then the scan that finds nothing. Tests
    // compare the whole list, so a second close or a repeated complaint fails them.
    static const QStringList& LossLines()
    {
        static const QStringList lines{"Close COM3 port Successfully!",
                                       "No Device or Not Support Quorvel !!"};
        return lines;
    }

private slots:
    void init()
    {
        QVERIFY(PrepareFolder("/tmp/qvbw-XXXXXX"));
        m_boxes.texts.clear();
        m_requests = 0;
        // Written before any controller is made; a test that wants another device folder
        // overwrites it before calling Start.
        QVERIFY(WriteFile(m_settings->FilePath(),
                          "[Board]\nDeviceDir=" + NodesFolder().toUtf8() + "\n"));
    }

    // A test's ResumeAtEnd is a local and is gone by now, so a stopped simulator is already
    // running again when everything is released.
    void cleanup() { ReleaseAll(); }

    // Letters: o answered, f refused, t timed out, g gone. lostAt: the
    // request after which the board counts as lost, -1 for never.
    void lossRule_data()
    {
        QTest::addColumn<QString>("outcomes");
        QTest::addColumn<int>("lostAt");
        QTest::newRow("answers") << "oooo" << -1;
        QTest::newRow("refusals are answers") << "ffff" << -1;
        QTest::newRow("gone at once") << "g" << 0;
        QTest::newRow("gone after answers") << "oofg" << 3;
        QTest::newRow("one time-out") << "t" << -1;
        QTest::newRow("two time-outs in a row") << "tt" << 1;
        // The count of time-outs in a row goes 1, 0, 1, 0, 1 and never reaches the two that mean a
        // loss.
        QTest::newRow("an answer between") << "totot" << -1;
        QTest::newRow("a refusal between") << "tftft" << -1;
        // Request 0 times out, 1 answers and clears the count, 2 and 3 time out in a row, so the
        // loss falls on 3; the refusal after it changes nothing.
        QTest::newRow("the second pair") << "tottf" << 3;
        QTest::newRow("lost stays lost") << "ttoo" << 1;
        QTest::newRow("a time-out, then gone") << "tg" << 1;
    }

    // Feeds the letters to one BoardHealth, so that what earlier requests left behind counts for
    // later ones.
    void lossRule()
    {
        QFETCH(QString, outcomes);
        QFETCH(int, lostAt);
        BoardHealth health;
        int firstLost = -1;
        for (int i = 0; i < outcomes.size(); ++i) {
            // NoteOutcome stands first in the condition so that it sees each letter, even after
            // the loss. With the operands swapped, the short circuit would stop feeding it and
            // "lost stays lost" would prove nothing.
            if (NoteOutcome(health, OutcomeOfLetter(outcomes[i])) && firstLost < 0)
                firstLost = i;
        }
        QCOMPARE(firstLost, lostAt);
        QCOMPARE(health.lost, lostAt >= 0);
    }

    void lookingRule_data()
    {
        QTest::addColumn<ConnectionEvent>("event");
        QTest::addColumn<bool>("looks");
        // Only an empty scan sets the looking going. An open board needs none, and a close has to
        // last until the next open.
        QTest::newRow("a scan found none") << ConnectionEvent::NoneFound << true;
        QTest::newRow("a port opened") << ConnectionEvent::PortOpened << false;
        QTest::newRow("closed") << ConnectionEvent::Closed << false;
    }

    void lookingRule()
    {
        QFETCH(ConnectionEvent, event);
        QFETCH(bool, looks);
        QCOMPARE(LooksAfter(event), looks);

        // As the cases below show, the flags are in order: looking is wanted, a board is open, a
        // scan or check runs, a look is under way.
        const WatchState idle{true, false, false, false};
        QCOMPARE(MayLook(idle), true);
        QCOMPARE(MayLook({false, false, false, false}), false);  // closed by the user
        QCOMPARE(MayLook({true, true, false, false}), false);    // a board is open
        QCOMPARE(MayLook({true, false, true, false}), false);    // a scan or check runs
        QCOMPARE(MayLook({true, false, false, true}), false);    // a look is under way
        // Differs from MayLook on purpose: the board was found by the look still under way, so
        // that flag must not block the opening, while a scan still does.
        QCOMPARE(MayOpenFound({true, false, false, true}), true);
        QCOMPARE(MayOpenFound({true, false, true, false}), false);
    }

    // Takes one open board through the four outcomes. Unplugging comes last because the board is
    // gone for this connection afterwards.
    void simulatorTellsHowRequestsEnd()
    {
        StartSimulator();
        std::unique_ptr<IBoardDevice> board = OpenBoardDevice(NodePath());
        QVERIFY(board);
        uint8_t state = 0;
        QVERIFY(GetPower1State(board.get(), &state));
        QCOMPARE(OutcomeOf(*board, true), RequestOutcome::Ok);

        QCOMPARE(m_sim->Command("fail get on"), QString("OK"));
        QVERIFY(!GetPower1State(board.get(), &state));
        QCOMPARE(OutcomeOf(*board, false), RequestOutcome::Failed);
        QCOMPARE(m_sim->Command("fail get off"), QString("OK"));

        {
            // The block ends the stop: leaving it sends SIGCONT, so the next request meets a
            // running simulator.
            ResumeAtEnd resume(m_sim->ProcessId());
            QCOMPARE(::kill(pid_t(m_sim->ProcessId()), SIGSTOP), 0);
            QVERIFY(!GetPower1State(board.get(), &state));
            QCOMPARE(OutcomeOf(*board, false), RequestOutcome::TimedOut);
        }
        QVERIFY(GetPower1State(board.get(), &state));  // the late reply is passed over

        QCOMPARE(m_sim->Command("unplug"), QString("OK"));
        QVERIFY(!GetPower1State(board.get(), &state));
        QCOMPARE(OutcomeOf(*board, false), RequestOutcome::Gone);

        // A device that tells nothing more is judged by its result.
        class Plain final : public IBoardDevice {
        public:
            // LastOutcome is not overridden, so OutcomeOf has only the returned bool to go by.
            bool Request(uint32_t, std::span<const uint8_t>, std::span<uint8_t>) override
            {
                return false;
            }
        } plain;
        QCOMPARE(OutcomeOf(plain, false), RequestOutcome::Failed);
        QCOMPARE(OutcomeOf(plain, true), RequestOutcome::Ok);
    }

    // A lost board's inputs are not known: the boxes say "None" and the LAN
    // hears both off, as after a close, not the last bits read.
    void inputsOfALostBoardAreNotShownAsLive()
    {
        CController& c = Start(true);
        Listener listener(15002);
        QVERIFY(listener.Bound());
        QCOMPARE(m_sim->Command("input 1 on"), QString("OK"));
        // The input tick reads the board and fills the boxes; the remote tick further down reports
        // those states to the LAN.
        c.OnTimer(kInputTimer);
        QCOMPARE(m_controls.Text(IDC_INPUT1), QString("ON"));
        c.OnTimer(kRemoteControlTimer);
        QVERIFY(listener.Notifications().last().states.input1On);

        QCOMPARE(m_sim->Command("unplug"), QString("OK"));
        c.OnTimer(kInputTimer);
        // The failed request marks the loss at once, but the board is closed later from the event
        // loop, hence the wait.
        QTRY_VERIFY(!c.Connection().Board());
        c.OnTimer(kInputTimer);
        QCOMPARE(m_controls.Text(IDC_INPUT1), QString("None"));
        QCOMPARE(m_controls.Text(IDC_INPUT2), QString("None"));
        c.OnTimer(kRemoteControlTimer);
        const remote::BoardStates last = listener.Notifications().last().states;
        QCOMPARE(last, (remote::BoardStates{0, 0, false, false}));
        // The report can only say on or off, so it says off; the snapshot keeps the difference and
        // says Unknown.
        QCOMPARE(c.Service().Snapshot().inputs[0], Level::Unknown);
        QVERIFY(c.Service().Snapshot().board.lost);
        QVERIFY(!c.Service().Snapshot().board.open);
    }

    void unpluggedBoardIsClosedOnceAndOpenedAgainWhenPlugged()
    {
        CController& c = Start(true);
        Listener listener(15002);
        QVERIFY(listener.Bound());
        // Power1 is switched on so that the off reported after the loss, and the on read after the
        // return, are both real changes.
        c.Manual().OnPowerButton(1);
        QCOMPARE(m_sim->Command("state").left(17), QString("Power1=1 Power2=0"));
        c.OnTimer(kRemoteControlTimer);
        QCOMPARE(listener.LastPower1(), 1);
        c.Cycle().ToggleCycleTimers();
        QCOMPARE(c.Outputs().cycleRunning, 1);
        m_messages.lines.clear();
        m_syslog.sent.clear();

        QCOMPARE(m_sim->Command("unplug"), QString("OK"));
        c.OnTimer(kInputTimer);  // the first request after the unplug
        // One request is enough here, since the board is gone; time-outs would need two in a row.
        QVERIFY(c.Watch().BoardLost());
        QTRY_VERIFY(!c.Connection().Board());

        QCOMPARE(m_messages.lines, LossLines());
        // Facility 3 is the board's; the input tick reported the inputs too.
        QCOMPARE(m_syslog.sent.filter(QRegularExpression("^3/")),
                 (QStringList{"3/5/2 Close COM3 port Successfully!",
                              "3/3/3 No Device or Not Support Quorvel !!"}));
        QCOMPARE(m_boxes.texts, QStringList{"Check Quorvel !!"});
        QVERIFY(m_boxes.withdrawn.isEmpty());
        QCOMPARE(c.Outputs().cycleRunning, 0);
        QCOMPARE(m_controls.Text(IDC_TIMER), QString("Timer Start"));
        // The same set is expected after the return: the ticks go on without a board, and the
        // cycle is not started again.
        QCOMPARE(m_timers.running, (std::set<int>{1, 4, 5, 6}));
        QVERIFY(c.Watch().Looking());

        // The service runs on and reports the outputs off; nothing more is said.
        c.OnTimer(kRemoteControlTimer);
        QCOMPARE(listener.LastPower1(), 0);
        c.OnTimer(kInputTimer);
        c.OnTimer(kRemoteControlTimer);
        QCOMPARE(m_messages.lines, LossLines());

        QCOMPARE(m_sim->Command("plug"), QString("OK"));
        QTRY_VERIFY_WITH_TIMEOUT(c.Connection().Board(), 3000);
        // Power1 reads On because the simulator kept its state while unplugged; the opening reads
        // the outputs and does not switch them.
        const QStringList opened{"OPEN COM3 port Successfully", "Quorvel OK !!",
                                 "08:05:09 --> Power1 status: On",
                                 "08:05:09 --> Power2 status: Off", "Board back on COM3"};
        QCOMPARE(m_messages.lines, LossLines() + opened);
        QCOMPARE(m_boxes.texts, QStringList{"Check Quorvel !!"});
        // The box that said the board was missing is taken back, should it
        // still be on screen.
        QCOMPARE(m_boxes.withdrawn, QStringList{"Check Quorvel !!"});
        QCOMPARE(c.Outputs().cycleRunning, 0);  // a person starts the cycle again
        QCOMPARE(m_timers.running, (std::set<int>{1, 4, 5, 6}));
        QVERIFY(m_controls.Enabled(IDC_TIMER));
        QVERIFY(!c.Watch().Looking());

        c.OnTimer(kRemoteControlTimer);
        const QList<remote::StatusReport> back = listener.Notifications();
        QCOMPARE(back.size(), 1);
        QCOMPARE(back.last().states.power1, 1);
        QCOMPARE(back.last().states.power2, 0);
    }

    void stoppedBoardIsNoticedAfterTwoTimeoutsAndFoundWhenItGoesOn()
    {
        CController& c = Start(true);
        QVERIFY(c.Connection().Board());
        ResumeAtEnd resume(m_sim->ProcessId());
        // A stopped process keeps its node but answers nothing, so requests time out instead of
        // finding the board gone.
        QCOMPARE(::kill(pid_t(m_sim->ProcessId()), SIGSTOP), 0);

        c.OnTimer(kInputTimer);
        QVERIFY(!c.Watch().BoardLost());  // one time-out is not enough
        c.OnTimer(kInputTimer);
        QVERIFY(c.Watch().BoardLost());
        // Noted once the loss is known; from here until the simulator goes on, no tick may add to
        // it.
        const int reached = m_requests;

        c.OnTimer(kRemoteControlTimer);  // still open, but nothing goes out
        QCOMPARE(m_requests, reached);
        QTRY_VERIFY(!c.Connection().Board());
        QCOMPARE(m_messages.lines, LossLines());
        for (int id : {kInputTimer, kRemoteControlTimer, kHousekeepingTimer, kClockTimer})
            c.OnTimer(id);
        QCOMPARE(m_requests, reached);
        QCOMPARE(m_messages.lines, LossLines());

        resume.Resume();
        QTRY_VERIFY_WITH_TIMEOUT(c.Connection().Board(), 10000);
        QCOMPARE(m_messages.lines.last(), QString("Board back on COM3"));
        // The looks that found nothing in between did not repeat the complaint.
        QCOMPARE(m_messages.lines.count(LossLines().last()), 1);
        // The reopened board counts into the same m_requests, as the opener wraps each board it
        // opens.
        QVERIFY(m_requests > reached);
    }

    void boardMissingAtStartIsLookedForAndHeldOneIsPassedOver()
    {
        StartSimulator();
        // Taken before the start, so that the controller's first scan already meets a board in
        // use.
        std::unique_ptr<CBoardLock> held = CBoardLock::Take(NodePath());
        QVERIFY(held);  // another program has the board
        CController& c = Start(false);
        QVERIFY(!c.Connection().Board());
        // The board is there: nobody is asked to check it.
        QVERIFY(m_boxes.texts.isEmpty());
        QVERIFY(c.Watch().Looking());

        // Waits for two looks, so that the silence checked next covers looks that really took
        // place.
        QTRY_VERIFY_WITH_TIMEOUT(c.Watch().Looks() >= 2, 10000);
        QVERIFY(!c.Connection().Board());
        QVERIFY(m_messages.lines.isEmpty());  // looking is quiet

        held.reset();
        QTRY_VERIFY_WITH_TIMEOUT(c.Connection().Board(), 10000);
        QCOMPARE(m_messages.lines.last(), QString("Board back on COM3"));
        QVERIFY(m_boxes.texts.isEmpty());
    }

    void deviceFolderMadeLaterIsLookedIn()
    {
        const QString later = m_dir->filePath("later");
        // Replaces what init wrote; the folder named here does not exist yet when the controller
        // starts.
        QVERIFY(WriteFile(m_settings->FilePath(), "[Board]\nDeviceDir=" + later.toUtf8() + "\n"));
        CController& c = Start(false);
        QVERIFY(c.Watch().Looking());
        QVERIFY(QDir().mkpath(later));
        // Started by hand, because the node has to appear in the folder made just now.
        m_sim = std::make_unique<SimProcess>();
        QVERIFY(m_sim->Start(later, "COM3"));
        QTRY_VERIFY_WITH_TIMEOUT(c.Connection().Board(), 10000);
        QCOMPARE(m_messages.lines.last(), QString("Board back on COM3"));
    }

    void closeByTheUserStopsLookingUntilTheNextOpen()
    {
        CController& c = Start(true);
        c.Connection().CloseBoard();
        QVERIFY(!c.Watch().Looking());
        // Unplugged only after the close, so this is no loss: it makes the next open find nothing.
        QCOMPARE(m_sim->Command("unplug"), QString("OK"));

        c.Connection().OpenBoard();  // the Open button, with no board there
        QVERIFY(!c.Connection().Board());
        QVERIFY(c.Watch().Looking());
        QCOMPARE(m_sim->Command("plug"), QString("OK"));
        QTRY_VERIFY_WITH_TIMEOUT(c.Connection().Board(), 10000);
        QCOMPARE(m_messages.lines.last(), QString("Board back on COM3"));

        // A board that the watch itself brought back obeys the user's close in the same way.
        c.Connection().CloseBoard();
        QVERIFY(!c.Watch().Looking());
        QVERIFY(!c.Connection().Board());
    }
};

// Runs without a GUI application; the event loop is still there for the QTRY waits.
QTEST_GUILESS_MAIN(TestBoardWatch)
#include "test_board_watch.moc"
