// The board service as a new transport and a new surface meet it: a relay
// module kept in memory, added as one row, and a surface that switches and
// listens through the service, added with one call.

#include "tests/ControllerFixture.h"
#include "device/BoardTransport.h"
#include "device/RelayModule.h"
#include "engine/BoardSurface.h"
#include "engine/BoardWatch.h"

#include <QtTest>

#include <vector>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// ---- A transport of the test's own ----------------------------------------

// What the module in memory holds; one module for the whole test program.
struct MemoryModule {
    bool outputs[2] = {false, false};
    bool inputs[2] = {false, false};
    bool answers = true;
    bool inputsAnswer = true;
    int failedGets = 0;  // so many output reads fail, then they answer again
    int setRequests = 0;
};
MemoryModule g_module;

class CMemoryRelay final : public CRelayModule {
    RequestOutcome Answer() const
    {
        return g_module.answers ? RequestOutcome::Ok : RequestOutcome::TimedOut;
    }
    RequestOutcome SetOutput(int output, bool on) override
    {
        ++g_module.setRequests;
        if (g_module.answers)
            g_module.outputs[output] = on;
        return Answer();
    }
    RequestOutcome GetOutput(int output, bool* on) override
    {
        *on = g_module.outputs[output];
        if (g_module.failedGets > 0) {
            --g_module.failedGets;
            return RequestOutcome::Failed;
        }
        return Answer();
    }
    RequestOutcome ReadInputs(bool on[2]) override
    {
        on[0] = g_module.inputs[0];
        on[1] = g_module.inputs[1];
        return g_module.inputsAnswer ? Answer() : RequestOutcome::Failed;
    }
    RequestOutcome Probe() override { return Answer(); }
};

constexpr std::string_view kScheme = "memory:";

const BoardTransport kMemoryTransport{
    "memory", kScheme,
    [](const std::string& target) { return std::string_view(target).starts_with(kScheme); },
    [](const std::string& target) {
        return target == "memory:relay" ? std::string() : std::string("no such module in memory");
    },
    [](const std::string&) -> std::unique_ptr<IBoardDevice> { return std::make_unique<CMemoryRelay>(); },
    [](const std::string&) { return LockRefusal{}; }};

// ---- A surface of the test's own ------------------------------------------

struct SwitchEvent {
    int output;
    bool on;
    SwitchSource source;
};

class CRecordingSurface final : public IBoardSurface {
public:
    void Start(const SurfaceContext& context) override
    {
        m_board = &context.board;
        m_macText = context.macText;
        m_connections << QObject::connect(&context.board, &CBoardService::changed,
                                          [this](const BoardSnapshot& s) { snapshots.push_back(s); });
        m_connections << QObject::connect(
            &context.board, &CBoardService::switched,
            [this](int output, bool on, SwitchSource source) { events.push_back({output, on, source}); });
    }
    void Stop() override
    {
        for (const QMetaObject::Connection& connection : m_connections)
            QObject::disconnect(connection);
        stopped = true;
    }

    // What a request of its protocol turns into.
    void Switch(int output, bool on) { m_board->Switch(SwitchRequest::One(output, on), SwitchSource::Http); }

    const QString& MacText() const { return m_macText; }

    std::vector<BoardSnapshot> snapshots;
    std::vector<SwitchEvent> events;
    bool stopped = false;

private:
    CBoardService* m_board = nullptr;
    QString m_macText;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace

class TestBoardService : public QObject, protected ControllerFixture {
    Q_OBJECT
    RecordedBoxes m_boxes;

private slots:
    void initTestCase()
    {
        BoardTransport unchecked = kMemoryTransport;
        unchecked.validate = nullptr;  // a scheme whose values nothing checks
        QVERIFY(!AddBoardTransport(unchecked));
        QVERIFY(AddBoardTransport(kMemoryTransport));
    }

    void init()
    {
        QVERIFY(PrepareFolder("/tmp/qvbs-XXXXXX"));
        m_boxes.texts.clear();
        g_module = MemoryModule();
    }

    void cleanup() { ReleaseAll(); }

    // The row is all it takes: the scan opens the module, the window and the
    // watch reach it, and its own check of a mapping's value is reported.
    void addedTransportServesTheProgram()
    {
        QVERIFY(MapPort("COM1", "memory:relay"));
        QVERIFY(MapPort("COM2", "memory:other"));
        CController& c = StartAsWindow(m_boxes, false);
        QCOMPARE(c.Connection().PortName(), QString("COM1"));
        QVERIFY(c.Connection().Board());
        QVERIFY(m_boxes.texts.isEmpty());

        c.Manual().OnPowerButton(2);
        QVERIFY(g_module.outputs[1]);
        QCOMPARE(m_messages.lines, QStringList{"08:05:09 --> Power2 status: On"});
        g_module.inputs[0] = true;
        c.OnTimer(kInputTimer);
        QCOMPARE(m_controls.Text(IDC_INPUT1), QString("ON"));

        QVERIFY(BoardAnswersAt("memory:relay"));
        g_module.answers = false;
        QVERIFY(!BoardAnswersAt("memory:relay"));

        QCOMPARE(c.Connection().PortTarget("COM2"), std::string());
        QCOMPARE(m_messages.lines.last(),
                 QString("Board setting COM2: no such module in memory (COM2 is passed over)"));
        QCOMPARE(QString::fromStdString(ValidateBoardMapping("serial:/dev/ttyS0")),
                 QString("unknown scheme \"serial\" (memory: or modbus-tcp:// or modbus-rtu: expected)"));
    }

    // Every switching, whoever asks, and every change of the board or the
    // cycle reaches a surface at once, before the caller goes on.
    void surfaceHearsEveryChangeAtOnce()
    {
        QVERIFY(MapPort("COM1", "memory:relay"));
        auto owned = std::make_unique<CRecordingSurface>();
        CRecordingSurface& surface = *owned;
        CController& c = MakeController(m_boxes);
        c.AddSurface(std::move(owned));
        m_controls.SetText(IDC_TIMER, "Timer Start");
        c.Start();
        QCOMPARE(surface.MacText(), c.MacText());

        const BoardSnapshot& opened = c.Service().Snapshot();
        QCOMPARE(opened.board, (BoardStatus{"COM1", true, false, false}));
        QCOMPARE(opened.outputs[0], Level::Off);
        QCOMPARE(surface.snapshots.back(), opened);

        surface.Switch(2, true);
        QVERIFY(g_module.outputs[1]);
        QCOMPARE(surface.snapshots.back().outputs[1], Level::On);
        QCOMPARE(surface.events.size(), size_t(1));
        QCOMPARE(surface.events[0].source, SwitchSource::Http);

        c.Manual().OnPowerButton(1);
        QCOMPARE(surface.snapshots.back().outputs[0], Level::On);
        QCOMPARE(surface.events.back().source, SwitchSource::Window);

        c.Cycle().ToggleCycleTimers();
        QCOMPARE(surface.snapshots.back().cycle, (CycleStatus{true, {5, 5}}));

        c.OnTimer(kInputTimer);
        QCOMPARE(surface.snapshots.back().inputs[1], Level::Off);
        const size_t before = surface.snapshots.size();
        c.OnTimer(kInputTimer);  // nothing changed: nothing said
        QCOMPARE(surface.snapshots.size(), before);
        g_module.inputs[1] = true;
        c.OnTimer(kInputTimer);
        QCOMPARE(surface.snapshots.back().inputs[1], Level::On);

        c.Release();
        QVERIFY(surface.stopped);
        QCOMPARE(c.Service().Snapshot().outputs[0], Level::Unknown);
    }

    // A failed read-back starts a check that closes the board and opens it
    // again inside the call: a surface hears where that ends, not the
    // unknown states on the way (MQTT would publish them at once).
    void checkInsideAReadBackIsOneChange()
    {
        QVERIFY(MapPort("COM1", "memory:relay"));
        auto owned = std::make_unique<CRecordingSurface>();
        CRecordingSurface& surface = *owned;
        CController& c = MakeController(m_boxes);
        c.AddSurface(std::move(owned));
        m_controls.SetText(IDC_TIMER, "Timer Start");
        c.Start();
        surface.Switch(2, true);
        surface.snapshots.clear();

        g_module.failedGets = 1;
        c.Service().ReadBack(2);
        QVERIFY(m_messages.lines.contains("OPEN COM1 port Successfully"));  // the check ran
        QCOMPARE(surface.snapshots.size(), size_t(0));  // and ended where it began
        QCOMPARE(c.Service().Snapshot().outputs[1], Level::On);
    }

    // Other machines switch an output once per remote-control tick: the
    // first request at once, the last of the rest at the next tick. The
    // window is not held back.
    void remoteSwitchingsOncePerTick()
    {
        QVERIFY(MapPort("COM1", "memory:relay"));
        CController& c = StartAsWindow(m_boxes, false);
        CBoardService& service = c.Service();
        const int before = g_module.setRequests;
        for (int i = 0; i < 1000; ++i)
            service.SwitchRemote(SwitchRequest::One(1, i % 2 == 0), SwitchSource::Mqtt);
        QCOMPARE(g_module.setRequests - before, 1);
        QVERIFY(g_module.outputs[0]);

        service.RemoteTick();
        QCOMPARE(g_module.setRequests - before, 2);
        QVERIFY(!g_module.outputs[0]);  // the last request
        QVERIFY(!service.SwitchRemote(SwitchRequest::One(1, true), SwitchSource::Lan));
        QVERIFY(service.SwitchRemote(SwitchRequest::One(2, true), SwitchSource::Lan));
        QCOMPARE(g_module.setRequests - before, 3);
        service.RemoteTick();
        QVERIFY(g_module.outputs[0]);
        service.RemoteTick();
        QCOMPARE(g_module.setRequests - before, 4);

        service.Switch(SwitchRequest::One(1, false), SwitchSource::Window);
        service.Switch(SwitchRequest::One(1, true), SwitchSource::Window);
        QCOMPARE(g_module.setRequests - before, 6);

        // What waits when the board closes is not sent to the next board.
        service.SwitchRemote(SwitchRequest::One(2, false), SwitchSource::Mqtt);
        QVERIFY(!service.SwitchRemote(SwitchRequest::One(2, true), SwitchSource::Mqtt));
        c.Connection().CloseBoard();
        c.Connection().OpenBoard();
        QVERIFY(c.Connection().Board());
        const int reopened = g_module.setRequests;
        service.RemoteTick();
        QCOMPARE(g_module.setRequests, reopened);
    }

    // Switch-overs and pulses from other machines are held to the same
    // tick: a flood switches each output once now and once at the next
    // tick, the last request deciding. The window is not held back.
    void remotePulsesAndSwitchOversOncePerTick()
    {
        QVERIFY(MapPort("COM1", "memory:relay"));
        CController& c = StartAsWindow(m_boxes, false);
        CBoardService& service = c.Service();
        const int before = g_module.setRequests;
        for (int i = 0; i < 100; ++i)
            service.SwitchOver(1, SwitchSource::Http);
        for (int i = 0; i < 100; ++i)
            service.Pulse(2, i % 2 == 0, 60, SwitchSource::Mqtt, {});
        QCOMPARE(g_module.setRequests - before, 2);
        QVERIFY(g_module.outputs[0]);
        QVERIFY(g_module.outputs[1]);

        service.RemoteTick();
        QCOMPARE(g_module.setRequests - before, 4);
        QVERIFY(!g_module.outputs[0]);
        QVERIFY(!g_module.outputs[1]);  // the last pulse: off for 60 s
        QCOMPARE(service.Snapshot().pulses[1].on, false);
        service.RemoteTick();
        QCOMPARE(g_module.setRequests - before, 4);

        service.SwitchOver(1, SwitchSource::Window);
        service.SwitchOver(1, SwitchSource::Window);
        QCOMPARE(g_module.setRequests - before, 6);
    }

    // Whoever asked for a remote switching learns how it ended: carried
    // out, overruled by a later request before its tick came, or not taken
    // by the board.
    void remoteSwitchingsTellHowTheyEnded()
    {
        QVERIFY(MapPort("COM1", "memory:relay"));
        CController& c = StartAsWindow(m_boxes, false);
        CBoardService& service = c.Service();
        std::vector<std::pair<char, RemoteOutcome>> ended;
        auto ask = [&](char name, int output, bool on, SwitchSource source = SwitchSource::Http) {
            service.SwitchRemote(SwitchRequest::One(output, on), source,
                                 [&ended, name](RemoteOutcome outcome) { ended.emplace_back(name, outcome); });
        };
        using Ended = std::vector<std::pair<char, RemoteOutcome>>;
        ask('a', 1, true);  // at once
        ask('b', 1, false);  // waits for the next tick
        ask('c', 1, false, SwitchSource::Lan);  // the same: goes along
        QCOMPARE(ended, (Ended{{'a', RemoteOutcome::Done}}));
        ask('d', 1, true, SwitchSource::Mqtt);  // decides otherwise
        QCOMPARE(ended, (Ended{{'a', RemoteOutcome::Done}, {'b', RemoteOutcome::Overruled},
                               {'c', RemoteOutcome::Overruled}}));
        service.RemoteTick();
        QCOMPARE(ended.back(), std::make_pair('d', RemoteOutcome::Done));

        ended.clear();
        ask('e', 1, false);  // waits: the tick switched Power1 already
        service.SwitchOver(1, SwitchSource::Mqtt);  // a later switch-over decides
        QCOMPARE(ended, (Ended{{'e', RemoteOutcome::Overruled}}));

        ended.clear();
        service.RemoteTick();
        service.RemoteTick();
        ask('f', 2, true);
        ask('g', 2, true);  // waits, and the board goes before its tick
        c.Connection().CloseBoard();
        QCOMPARE(ended, (Ended{{'f', RemoteOutcome::Done}, {'g', RemoteOutcome::Failed}}));

        ended.clear();
        c.Connection().OpenBoard();
        service.RemoteTick();
        g_module.answers = false;  // the board takes nothing
        ask('h', 2, false);
        QCOMPARE(ended, (Ended{{'h', RemoteOutcome::Failed}}));
    }

    // No state of a board just opened is known before it was read, and a
    // failed read of the inputs makes them unknown again, while the window
    // and the LAN keep the last read.
    void pointsAreUnknownUntilRead()
    {
        QVERIFY(MapPort("COM1", "memory:relay"));
        g_module.inputs[0] = true;
        CController& c = StartAsWindow(m_boxes, false);
        const BoardSnapshot& board = c.Service().Snapshot();
        QCOMPARE(board.inputs[0], Level::Unknown);
        QVERIFY(!board.allRead);
        c.Service().PollOutputs();
        c.OnTimer(kInputTimer);
        QCOMPARE(board.inputs[0], Level::On);
        QVERIFY(board.allRead);

        g_module.inputsAnswer = false;
        c.OnTimer(kInputTimer);
        QCOMPARE(board.inputs[0], Level::Unknown);
        QCOMPARE(board.inputsKept[0], Level::On);
        QCOMPARE(m_controls.Text(IDC_INPUT1), QString("ON"));

        c.Connection().CloseBoard();
        QCOMPARE(board.inputsKept[0], Level::Unknown);
        QVERIFY(!board.allRead);

        // A board whose inputs never read (a module without any) is waited
        // for no longer than a few failed reads; they stay unknown.
        c.Connection().OpenBoard();
        c.Service().PollOutputs();
        c.OnTimer(kInputTimer);
        c.OnTimer(kInputTimer);
        QVERIFY(!board.allRead);
        c.OnTimer(kInputTimer);
        QVERIFY(board.allRead);
        QCOMPARE(board.inputs[0], Level::Unknown);
        QCOMPARE(board.inputsKept[0], Level::Unknown);
    }

    // A switching that cannot be read back leaves the output unknown, and
    // the surface hears that too.
    void failedReadBackMakesTheOutputUnknown()
    {
        QVERIFY(MapPort("COM1", "memory:relay"));
        CController& c = StartAsWindow(m_boxes, false);
        c.Manual().OnPowerButton(1);
        QCOMPARE(c.Service().Snapshot().outputs[0], Level::On);
        g_module.answers = false;
        c.Service().Switch(SwitchRequest::One(1, false), SwitchSource::Schedule);
        QCOMPARE(c.Service().Snapshot().outputs[0], Level::Unknown);
    }
};

QTEST_GUILESS_MAIN(TestBoardService)
#include "test_board_service.moc"
