// Board requests on the board thread: the caller goes on at once, what was
// asked for goes before the periodic reads, what is read is shown on the
// caller's thread in the board's order, a check keeps its own order, and a
// board is never closed under a request.

#include "tests/ControllerFixture.h"
#include "device/DriverCodes.h"

#include <QtTest>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Every request to the simulator's board, and a gate that holds requests
// while it is shut. It outlives the devices that report to it.
struct RequestLog {
    std::mutex mutex;
    std::condition_variable changed;
    bool gateOpen = true;
    int held = 0;  // requests waiting at the gate
    bool inRequest = false;
    bool closedUnderRequest = false;
    std::vector<uint32_t> codes;
    std::vector<std::thread::id> threads;

    void SetGate(bool open)
    {
        const std::lock_guard lock(mutex);
        gateOpen = open;
        changed.notify_all();
    }
    int Held()
    {
        const std::lock_guard lock(mutex);
        return held;
    }
    std::vector<uint32_t> Codes()
    {
        const std::lock_guard lock(mutex);
        return codes;
    }
    void Clear()
    {
        const std::lock_guard lock(mutex);
        codes.clear();
        threads.clear();
    }
};

class GatedDevice final : public IBoardDevice {
public:
    GatedDevice(std::unique_ptr<IBoardDevice> board, RequestLog& log) : m_board(std::move(board)), m_log(log) {}
    ~GatedDevice() override
    {
        const std::lock_guard lock(m_log.mutex);
        m_log.closedUnderRequest = m_log.closedUnderRequest || m_log.inRequest;
    }

    bool Request(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) override
    {
        {
            std::unique_lock lock(m_log.mutex);
            ++m_log.held;
            m_log.changed.wait(lock, [this] { return m_log.gateOpen; });
            --m_log.held;
            m_log.inRequest = true;
            m_log.codes.push_back(code);
            m_log.threads.push_back(std::this_thread::get_id());
        }
        const bool done = m_board->Request(code, in, out);
        const std::lock_guard lock(m_log.mutex);
        m_log.inRequest = false;
        return done;
    }
    std::optional<RequestOutcome> LastOutcome() const override { return m_board->LastOutcome(); }

private:
    std::unique_ptr<IBoardDevice> m_board;
    RequestLog& m_log;
};

} // namespace

class TestBoardThread : public QObject, protected ControllerFixture {
    Q_OBJECT
    RecordedBoxes m_boxes;
    RequestLog m_log;

    CController& Start()
    {
        StartSimulator();
        MakeController(m_boxes);
        m_controller->SetDeviceOpener([this](const std::string& path) -> std::unique_ptr<IBoardDevice> {
            std::unique_ptr<IBoardDevice> board = OpenBoardDevice(path);
            return board ? std::make_unique<GatedDevice>(std::move(board), m_log) : nullptr;
        });
        m_controller->RunBoardOnThread();
        m_controls.SetText(IDC_TIMER, "Timer Start");
        m_controller->RefreshTimeFields();
        m_controller->OpenBoardAndStartTimers();
        return *m_controller;
    }

    // Once a request is held at the shut gate: closes the board while a
    // thread of its own opens the gate a moment later.
    void CloseUnderTheHeldRequest(CController& c)
    {
        QVERIFY(QTest::qWaitFor([this] { return m_log.Held() == 1; }, 5000));
        std::thread opener([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            m_log.SetGate(true);
        });
        c.Connection().CloseBoard();
        opener.join();
        QVERIFY(!c.Connection().Board());
    }

private slots:
    void init()
    {
        QVERIFY(PrepareFolder("/tmp/qvbt-XXXXXX"));
        QVERIFY(WriteFile(m_settings->FilePath(), "[Board]\nDeviceDir=" + NodesFolder().toUtf8() + "\n"));
        m_log.SetGate(true);
        m_log.Clear();
        m_log.closedUnderRequest = false;
    }
    void cleanup()
    {
        m_log.SetGate(true);
        ReleaseAll();
    }

    // The check of a board just opened runs on the caller's thread, and the
    // read-backs it asks for come between its requests, as without a board
    // thread.
    void checkKeepsItsOrder()
    {
        CController& c = Start();
        QVERIFY2(c.Connection().Board(), qPrintable(m_messages.lines.join('\n')));
        const std::vector<uint32_t> expected{kEnableOutput1,  kWriteCheckValue, kReadCheckValue,
                                             kGetPower1State, kGetPower2State,  kEnableOutput2};
        QCOMPARE(m_log.Codes(), expected);
        QCOMPARE(m_messages.lines.mid(2), QStringList({"08:05:09 --> Power1 status: Off",
                                                       "08:05:09 --> Power2 status: Off"}));
    }

    // A click returns while the board still holds its request; what waits
    // meanwhile runs by lane (asked for first, periodic reads last), on the
    // board thread, and is shown here in the board's order.
    void askedGoesFirstAndShowsInOrder()
    {
        CController& c = Start();
        m_log.Clear();
        m_messages.lines.clear();
        m_log.SetGate(false);
        std::vector<std::pair<int, bool>> switched;
        QObject::connect(&c.Service(), &CBoardService::switched, &c.Service(),
                         [&switched](int output, bool on, SwitchSource) {
                             QCOMPARE(QThread::currentThread(), qApp->thread());
                             switched.emplace_back(output, on);
                         });

        c.Manual().OnPowerButton(1);
        QVERIFY(QTest::qWaitFor([this] { return m_log.Held() == 1; }, 5000));
        c.Service().PollOutputs();
        c.Service().ReadBack(2);
        QVERIFY(m_messages.lines.isEmpty());
        m_log.SetGate(true);

        QTRY_COMPARE(m_messages.lines.size(), 2);
        QTRY_COMPARE(m_log.Codes().size(), size_t(5));
        const std::vector<uint32_t> expected{kSetPower1State, kGetPower1State, kGetPower2State,
                                             kGetPower1State, kGetPower2State};
        QCOMPARE(m_log.Codes(), expected);
        for (const std::thread::id id : m_log.threads)
            QVERIFY(id != std::this_thread::get_id());
        QCOMPARE(m_messages.lines, QStringList({"08:05:09 --> Power1 status: On",
                                                "08:05:09 --> Power2 status: Off"}));
        QCOMPARE(switched, (std::vector<std::pair<int, bool>>{{1, true}}));
        QTRY_COMPARE(c.Service().Snapshot().outputs[0], Level::On);
        QCOMPARE(m_sim->Command("state"), QString("Power1=1 Power2=0 Input1=off Input2=off"));
    }

    // An input tick that finds a read of the inputs already waiting (the LAN
    // tick asked for it) shows what that read brings.
    void inputTickJoinsTheReadThatWaits()
    {
        CController& c = Start();
        QCOMPARE(m_sim->Command("input 1 on"), QString("OK"));
        m_log.SetGate(false);
        c.Service().ReadBack(1);
        QVERIFY(QTest::qWaitFor([this] { return m_log.Held() == 1; }, 5000));
        c.Service().PollInputs({});
        c.OnTimer(kInputTimer);
        m_log.SetGate(true);
        QTRY_COMPARE(m_controls.Text(IDC_INPUT1), QString("ON"));
        QCOMPARE(m_controls.Text(IDC_INPUT2), QString("OFF"));
    }

    // Close waits for the request under way: the board is never closed
    // beneath it.
    void closeWaitsForTheRequestUnderWay()
    {
        CController& c = Start();
        m_log.SetGate(false);
        c.Manual().OnPowerButton(1);
        CloseUnderTheHeldRequest(c);
        QVERIFY(!m_log.closedUnderRequest);
        // The switching's read-back belongs to it: both went before the close.
        const std::vector<uint32_t> codes = m_log.Codes();
        QVERIFY(codes.size() >= 2);
        QCOMPARE(codes[codes.size() - 2], uint32_t(kSetPower1State));
        QCOMPARE(codes.back(), uint32_t(kGetPower1State));
        QCOMPARE(m_sim->Command("state"), QString("Power1=1 Power2=0 Input1=off Input2=off"));
    }

    // What a request read from a board that closed while its answer waited
    // is never shown: the inputs read on are not told after the close, nor
    // seen as an edge.
    void answersOfAClosedBoardAreNotShown()
    {
        CController& c = Start();
        QCOMPARE(m_sim->Command("input 1 on"), QString("OK"));
        m_messages.lines.clear();
        std::vector<BoardSnapshot> told;
        QObject::connect(&c.Service(), &CBoardService::changed, &c.Service(),
                         [&told](const BoardSnapshot& snapshot) { told.push_back(snapshot); });
        m_log.SetGate(false);
        c.Service().PollInputs({});
        c.Service().ReadBack(1);
        CloseUnderTheHeldRequest(c);
        QTest::qWait(300);  // the answers queued meanwhile are taken
        const BoardSnapshot& now = c.Service().Snapshot();
        QCOMPARE(now.inputs[0], Level::Unknown);
        QCOMPARE(now.inputsKept[0], Level::Unknown);
        QCOMPARE(now.outputs[0], Level::Unknown);
        QVERIFY(!told.empty());
        for (const BoardSnapshot& snapshot : told) {
            if (!snapshot.board.open) {
                QCOMPARE(snapshot.inputs[0], Level::Unknown);
                QCOMPARE(snapshot.inputsKept[0], Level::Unknown);
            }
        }
        QVERIFY(!m_messages.lines.contains("08:05:09 --> Power1 status: Off"));
    }
};

QTEST_GUILESS_MAIN(TestBoardThread)
#include "test_board_thread.moc"
