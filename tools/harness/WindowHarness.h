#pragma once

#include "core/Clock.h"
#include "schedule/ScheduleStore.h"
#include "settings/Settings.h"

#include <QProcess>
#include <QTemporaryDir>

#include <memory>

namespace quorvel {

class CMorvaneDlg;

// The main window over a simulated board on COM3, all in a folder of its own
// (settings, schedule database, key and board node), for tools that run the
// real window unattended.
class CWindowHarness {
public:
    CWindowHarness();
    ~CWindowHarness();

    // Starts the simulator and the window, up to the end of its start-up.
    bool Start(QString* error);
    CMorvaneDlg& Window() { return *m_window; }
    // Sends a console command to the simulator.
    void Simulator(const QByteArray& command);
    // CPU seconds the simulator used, once it has ended.
    double StopSimulator();

private:
    QTemporaryDir m_dir{QStringLiteral("/tmp/quorvel-harness-XXXXXX")};
    QProcess m_simulator;
    CSystemClock m_clock;
    std::unique_ptr<CSettings> m_settings;
    std::unique_ptr<CScheduleStore> m_store;
    std::unique_ptr<CMorvaneDlg> m_window;
};

} // namespace quorvel
