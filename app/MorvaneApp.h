#pragma once

#include "app/WindowGuard.h"
#include "core/Clock.h"
#include "settings/FileLocations.h"
#include "schedule/ScheduleStore.h"
#include "settings/Settings.h"

#include <functional>

namespace quorvel {

class CMorvaneDlg;

// The program's run: refuses a second start (this user's running window is
// brought to the front instead), connects the schedule database, runs the
// main window until the user closes it, and releases the database.
class CMorvaneApp {
public:
    CMorvaneApp();

    // The whole run; returns the process exit code.
    int InitInstance();

    // Where the settings file and the schedule database are; by default the
    // executable's name rule and the working directory.
    void SetFileLocations(const FileLocations& locations) { m_locations = locations; }

    // Tests replace how the main window is run (normally exec()).
    void SetWindowRunner(std::function<void(CMorvaneDlg&)> runner) { m_runWindow = std::move(runner); }
    // Tests replace the look-up of an already running instance.
    void SetInstanceGuard(std::function<bool()> guard) { m_guard = std::move(guard); }

private:
    // Asks this user's running window to come to the front, and says so;
    // without one, this start serves the window socket.
    bool CallRunningWindow();

    FileLocations m_locations;
    CSettings m_settings;
    CSystemClock m_clock;
    CScheduleStore m_store;
    std::function<void(CMorvaneDlg&)> m_runWindow;
    std::function<bool()> m_guard;
    CWindowGuard m_windowGuard;
    int m_guardExit = 0;  // the exit status of a start the guard ended
};

} // namespace quorvel
