#include "app/HeadlessApp.h"

#include "app/ScheduleDatabase.h"
#include "app/SignalWatcher.h"
#include "core/ControlIds.h"
#include "engine/BoardInUse.h"
#include "engine/Controller.h"
#include "engine/MemoryControls.h"
#include "engine/StderrReport.h"
#include "engine/WindowTimers.h"
#include "net/UdpEndpoint.h"
#include "schedule/ScheduleStore.h"
#include "settings/Settings.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

namespace quorvel {
namespace {

// The parts the window would give the engine, in memory and on standard
// error.
struct HeadlessParts {
    CMemoryControls controls;
    CStderrMessages messages;
    CStderrBoxes boxes;
    CNoClockDisplay date;
    CNoClockDisplay time;
};

} // namespace

int RunHeadless(const CommandLine& line, const FileLocations& files)
{
    HeadlessParts parts;
    CUdpEndpoint::SetBindFailureHandler(
        [](const char* text) { WritePrioritised(stderr, 3, QString::fromLatin1(text)); });
    CSignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &CSignalWatcher::received, qApp, &QCoreApplication::quit);

    const QString settingsFile = SettingsFilePath(files);
    if (const QString refused = CannotUseFile(settingsFile); !refused.isEmpty()) {
        WritePrioritised(stderr, 3, refused);
        return 1;
    }
    // A service that cannot keep its settings would run on defaults, against
    // another device folder: it ends instead.
    if (const QString why = PrepareSettingsFolder(files); !why.isEmpty()) {
        WritePrioritised(stderr, 3, why);
        return 1;
    }
    CScheduleStore store;
    QString dataProblem;
    const bool connected = ConnectScheduleDatabase(store, files, &dataProblem);
    if (!dataProblem.isEmpty())
        WritePrioritised(stderr, 3, dataProblem);
    if (!connected) {
        parts.boxes.Show(QStringLiteral("Connect SCHEDULE.mdb Fail !!"));
        return 1;
    }

    CSystemClock clock;
    CSettings settings;
    std::unique_ptr<CController> controller;
    CWindowTimers timers([&controller](int id) { controller->OnTimer(id); });
    controller = std::make_unique<CController>(
        CController::Window{parts.controls, parts.messages, parts.boxes, timers, parts.date, parts.time},
        settings, store, clock);
    controller->RunBoardOnThread();
    // A service waits for a board another program holds: ending would only
    // start a restart loop, and the board watch opens it once it is free.
    // The scan says so once, in place of the missing board's line and box.
    controller->Connection().SetHeldReport([](const PortRefusal& held) {
        WritePrioritised(stderr, 4,
                         BoardInUseText(held) + QStringLiteral(" Waiting until it is free."));
    });

    // The window's start, from the first caption of its Timer button on.
    parts.controls.SetText(IDC_TIMER, QStringLiteral("Timer Start"));
    settings.SetFilePath(settingsFile);
    controller->SetDataFolder(files.dataFolder);
    controller->Start();
    // The window saves the syslog port as its box shows it; here it is saved
    // without one, so both modes leave the same file.
    settings.WriteSyslogPort(settings.SyslogPort());

    // A lock refused for another reason than a holder is named too; the
    // watch goes on looking.
    if (!controller->Connection().Board()) {
        if (const PortRefusal refused = RefusedPort(settings);
            !refused.port.isEmpty() && !refused.refusal.Held())
            WritePrioritised(stderr, 4, BoardInUseText(refused));
    }
    QMetaObject::Connection cycleOnOpen;
    if (!line.cycleSeconds1.isEmpty()) {
        parts.controls.SetText(IDC_CYCLE_SECONDS1, line.cycleSeconds1);
        parts.controls.SetText(IDC_CYCLE_SECONDS2, line.cycleSeconds2);
        // As the Timer Start button, once a board is open: at start, or
        // whenever one is opened later (after a loss too, as nobody is there
        // to start it again). The command line has refused periods the
        // button would refuse.
        auto startCycle = [&controller] {
            if (controller->Connection().Board() && !controller->CycleRunning())
                controller->Cycle().ToggleCycleTimers();
        };
        if (controller->Connection().Board())
            controller->Cycle().ToggleCycleTimers();
        // Queued: a board is opened inside a scan, which ends first.
        auto wasOpen = std::make_shared<bool>(controller->Connection().Board() != nullptr);
        cycleOnOpen = QObject::connect(
            &controller->Service(), &CBoardService::changed, qApp,
            [startCycle, wasOpen](const BoardSnapshot& snapshot) {
                if (snapshot.board.open && !*wasOpen)
                    startCycle();
                *wasOpen = snapshot.board.open;
            },
            Qt::QueuedConnection);
    }

    QCoreApplication::exec();
    QObject::disconnect(cycleOnOpen);
    // As when the window closes: the last syslog message, the board released,
    // every timer stopped; the store closes (and checkpoints) on return.
    controller->Release();
    return 0;
}

} // namespace quorvel
