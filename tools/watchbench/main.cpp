// quorvel-bench-watch: runs the controller without a window over the
// simulator, all six timers going (cycle timers at 5 s), stops the simulator
// with SIGSTOP and reports the longest timer tick in each phase: while the
// board answers, until the stopped board is noticed, and after that; then the
// same stop with the watch blind to time-outs (as before the board was
// watched), and the time until the board is found again after SIGCONT.
// Run it inside a private network namespace: the remote-control service
// broadcasts.
//
//   quorvel-bench-watch [SECONDS]     (each phase; default 10)

#include "core/Clock.h"
#include "core/ControlIds.h"
#include "core/MessageList.h"
#include "engine/Controller.h"
#include "engine/MemoryControls.h"
#include "engine/WindowTimers.h"
#include "schedule/ScheduleStore.h"
#include "settings/Settings.h"
#include "tools/BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

using namespace quorvel;
using namespace quorvel::bench;

namespace {

// A board that tells only success or failure: the watch sees no time-outs,
// as a program that does not watch its board.
class BlindDevice final : public IBoardDevice {
public:
    explicit BlindDevice(std::unique_ptr<IBoardDevice> board) : m_board(std::move(board)) {}
    bool Request(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) override
    {
        return m_board->Request(code, in, out);
    }

private:
    std::unique_ptr<IBoardDevice> m_board;
};

struct Phase {
    double longestMs = 0;
    int ticks = 0;
    double totalMs = 0;
    void Add(double ms)
    {
        longestMs = std::max(longestMs, ms);
        totalMs += ms;
        ++ticks;
    }
};

// Runs the event loop until done() or the time is up; true when done.
bool RunUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        if (done && done())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done && done();
}

void Print(const char* name, const Phase& phase)
{
    std::printf("%-44s %5d ticks  longest %8.1f ms  mean %7.2f ms\n", name, phase.ticks,
                phase.longestMs, phase.ticks ? phase.totalMs / phase.ticks : 0.0);
}

int Fail(const char* what)
{
    std::fprintf(stderr, "quorvel-bench-watch: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(2, atoi(argv[1])) : 10;

    QTemporaryDir dir(QDir::tempPath() + "/qvwb-XXXXXX");
    const QString nodes = dir.filePath("nodes");
    QDir().mkpath(nodes);
    QFile ini(dir.filePath("MV4613.ini"));
    const QByteArray settingsText = "[Board]\nDeviceDir=" + nodes.toUtf8() + "\n";
    if (!ini.open(QIODevice::WriteOnly) || ini.write(settingsText) != settingsText.size())
        return Fail("settings file not written");
    ini.close();

    QProcess sim;
    sim.setProgram(QStringLiteral(QUORVEL_SIM_PATH));
    sim.setArguments({"--dir", nodes, "--port", "COM3"});
    sim.start();
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000) ||
        !sim.readLine().startsWith("READY"))
        return Fail("simulator did not start");
    const pid_t simPid = pid_t(sim.processId());

    CScheduleStore store;
    if (!store.OpenDatabase(dir.filePath("SCHEDULE.mdb")).ok() || !store.OpenTable().ok())
        return Fail("schedule store did not open");
    CSettings settings(CPasswordProtector(dir.filePath("key")));
    settings.SetFilePath(dir.filePath("MV4613.ini"));
    CSystemClock clock;
    CMemoryControls controls;
    CountedMessages messages;
    CountedBoxes boxes;
    CNoClockDisplay date, time;

    Phase* phase = nullptr;
    std::unique_ptr<CController> controller;
    CWindowTimers timers([&](int id) {
        QElapsedTimer tick;
        tick.start();
        controller->OnTimer(id);
        if (phase)
            phase->Add(tick.nsecsElapsed() / 1e6);
    });
    controller = std::make_unique<CController>(
        CController::Window{controls, messages, boxes, timers, date, time}, settings, store, clock);
    bool blind = false;
    controller->SetDeviceOpener([&blind](const std::string& path) -> std::unique_ptr<IBoardDevice> {
        std::unique_ptr<IBoardDevice> board = OpenBoardDevice(path);
        if (board && blind)
            return std::make_unique<BlindDevice>(std::move(board));
        return board;
    });
    controls.SelectItem(IDC_PORT_LIST, 0);
    controls.SetText(IDC_TIMER, "Timer Start");
    controls.SetText(IDC_CYCLE_SECONDS1, "5");
    controls.SetText(IDC_CYCLE_SECONDS2, "5");
    controller->RefreshTimeFields();
    controller->OpenBoardAndStartTimers();
    CBoardConnection& connection = controller->Connection();
    if (!connection.Board())
        return Fail("no board opened");
    const auto open = [&connection] { return connection.Board() != nullptr; };

    // 1. The board answers.
    controller->Cycle().ToggleCycleTimers();
    Phase answering;
    phase = &answering;
    RunUntil({}, seconds * 1000);

    // 2. Stopped, until the watch notices.
    Phase noticing;
    phase = &noticing;
    QElapsedTimer sinceStop;
    ::kill(simPid, SIGSTOP);
    sinceStop.start();
    if (!RunUntil([&] { return !open(); }, 30000))
        return Fail("the stopped board was not noticed");
    const qint64 noticedMs = sinceStop.elapsed();

    // 3. Stopped and noticed. The odd length puts the SIGCONT between two
    // looks rather than at one (they come every two seconds from the loss).
    Phase afterNotice;
    phase = &afterNotice;
    RunUntil({}, seconds * 1000 + CBoardWatch::kLookPeriodMs / 2);

    // 4. Going on again: found by the watch.
    phase = nullptr;
    QElapsedTimer sinceResume;
    ::kill(simPid, SIGCONT);
    sinceResume.start();
    if (!RunUntil(open, 30000))
        return Fail("the board was not found again");
    const qint64 foundMs = sinceResume.elapsed();

    // 5. The same stop with the watch blind to time-outs: every request to
    // the stopped board waits out its time-out in the tick.
    connection.CloseBoard();
    blind = true;
    controls.SelectItem(IDC_PORT_LIST, 0);
    connection.OpenBoard();
    if (!open())
        return Fail("no board opened again");
    controller->Cycle().ToggleCycleTimers();
    Phase unwatched;
    phase = &unwatched;
    ::kill(simPid, SIGSTOP);
    RunUntil({}, seconds * 1000);
    phase = nullptr;
    ::kill(simPid, SIGCONT);

    controller->Release();
    controller.reset();
    sim.terminate();
    if (!sim.waitForFinished(5000))
        sim.kill();

    std::printf("phase length %d s, simulator reply time-out %d ms\n", seconds,
                kSimulatorReplyTimeoutMs);
    Print("answering board", answering);
    Print("stopped, until noticed", noticing);
    Print("stopped, after noticed", afterNotice);
    Print("stopped, watch blind to time-outs", unwatched);
    std::printf("noticed %lld ms after SIGSTOP; found again %lld ms after SIGCONT\n",
                static_cast<long long>(noticedMs), static_cast<long long>(foundMs));
    return 0;
}
