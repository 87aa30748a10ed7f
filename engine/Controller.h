#pragma once

#include "engine/BoardConnection.h"
#include "engine/BoardService.h"
#include "engine/BoardSurface.h"
#include "engine/BoardWatch.h"
#include "engine/InputLinks.h"
#include "engine/LastOutputs.h"
#include "settings/OutputRules.h"
#include "core/Clock.h"
#include "cycle/CycleControl.h"
#include "cycle/CycleTimers.h"
#include "engine/MainTimer.h"
#include "engine/MessageFeed.h"
#include "engine/ManualControl.h"
#include "cycle/OutputsState.h"
#include "engine/ReadBack.h"
#include "net/RemoteControl.h"
#include "schedule/ScheduleExecutor.h"
#include "net/SyslogNotifier.h"

#include <functional>

namespace quorvel {

class CScheduleStore;
class CSettings;
class IControls;
class IMessageBoxes;
class IMessageList;
class ISyslog;
class ITimers;

// The main window's rules, put together: the board connection, the board
// service, read-back, cycle timers, switching by hand, the main timer and the
// schedule executor, with the state they share, and the surfaces on the
// service (the LAN service, MQTT, any added). The window gives it its
// controls, message list, boxes, timers and clock displays, and hands it
// every click and tick.
class CController final : public IBoardEvents, public ICycleControl {
public:
    struct Window {
        IControls& controls;
        IMessageList& messages;
        IMessageBoxes& boxes;
        ITimers& timers;
        IClockDisplay& date;
        IClockDisplay& time;
    };

    CController(Window window, CSettings& settings, CScheduleStore& store, const IClock& clock);

    // Board requests run on a thread of their own from now on: a slow board
    // holds up neither the caller's thread nor the ticks. Without it they
    // run on the caller's thread, as the rule tests drive them.
    void RunBoardOnThread() { m_service.StartThread(); }

    // Replaces the syslog notifier (tests record what would be sent).
    void SetSyslog(ISyslog* syslog);
    // Where Release says what the schedule could not keep: no box can be
    // answered at the end, so by default "<3>" lines on standard error.
    void SetStopReport(std::function<void(const QString&)> report) { m_stopReport = std::move(report); }

    // The MAC text names this host on the LAN and in syslog; shown in 1078.
    void SetMacText(const QString& macText);
    const QString& MacText() const { return m_remote.MacText(); }
    // Where the MAC text is kept when no interface gives one: the schedule's
    // folder (empty: the working directory). Set before Start.
    void SetDataFolder(const QString& folder) { m_dataFolder = folder; }

    // Syslog: the start step (settings, flag, start message, controls 1081 to
    // 1083) and the three controls' handlers.
    void StartSyslog();
    // Reads [Outputs] of the settings file and the last commanded states
    // from the data folder, and hands the service the interlock and the
    // record; part of Start, before the board is opened.
    // The lines of the start that say which files and folders this copy
    // uses, and how the LAN reaches it.
    void SayWhereThingsAre();
    void StartOutputRules();
    // Reads [Inputs] link1 and link2 of the settings file, a line for each
    // value not known; part of Start, after StartOutputRules. A followed
    // input switches after the power-on state, so it outranks it.
    void StartInputLinks();
    void ToggleSyslog();
    void SyslogAddressEdited(const QString& text);
    void SyslogPortChanged(const QString& text);
    bool SyslogEnabled() const { return m_activeSyslog->Enabled(); }

    // Start of the window: the time fields first, then (after the window's own
    // steps) the board scan and the periodic timers.
    void RefreshTimeFields();
    void OpenBoardAndStartTimers();
    // The whole start that the window and the headless mode share, with the
    // settings file's path already set: time fields, the controls' first
    // values, the schedule table (a failure is shown and the run goes on),
    // the MAC text, syslog, the board scan and the periodic timers.
    void Start();
    // End of the window: last message, port closed, all timers stopped, the
    // surfaces stopped.
    void Release();

    // A surface on the board service, started with the controller and
    // stopped with it (engine/BoardSurface.h). Added before Start.
    void AddSurface(std::unique_ptr<IBoardSurface> surface);

    void OnTimer(int id) { m_mainTimer.OnTimer(id); }
    // The Schedule button: refused while the cycle timers run.
    bool MayOpenSchedule();

    // Where the board connection opens its nodes (tests wrap the devices);
    // every board it opens is watched (engine/BoardWatch.h).
    void SetDeviceOpener(CBoardConnection::DeviceOpener opener)
    {
        m_openDevice = std::move(opener);
    }

    CBoardConnection& Connection() { return m_connection; }
    CBoardService& Service() { return m_service; }
    CBoardWatch& Watch() { return m_watch; }
    CReadBack& ReadBack() { return m_readBack; }
    CCycleTimers& Cycle() { return m_cycle; }
    CManualControl& Manual() { return m_manual; }
    CMainTimer& MainTimer() { return m_mainTimer; }
    CScheduleExecutor& Executor() { return m_executor; }
    CRemoteControl& Remote() { return m_remote; }
    CSyslogNotifier& Syslog() { return m_syslog; }
    OutputsState& Outputs() { return m_outputs; }
    const CurrentTimeFields& Now() const { return m_now; }

    // IBoardEvents
    bool CycleRunning() const override { return m_outputs.cycleRunning == 1; }
    void PortOpened() override;
    void BoardAnswered() override;
    void PortClosed() override;
    void OutputsUnknown() override;
    void ScanStarting() override { m_watch.EndLook(); }
    // Each output is given its power-on state ([Outputs] power_on1, power_on2).
    void OutputsEnabled() override;

    // ICycleControl: the Timer button's rules for the surfaces. A cycle that
    // already runs is left as it is by a start.
    QString StartCycle(int seconds1, int seconds2) override;
    QString StopCycle() override;
    // The message list, with the tap the surfaces listen on.
    CMessageFeed& Messages() { return m_feed; }

private:
    // Tells the service where the board connection stands.
    void NoteBoardStatus();
    IBoardDevice* Board() const { return m_connection.Board(); }
    // The check that a failed read starts; a board just noticed lost is
    // reported by the watch instead.
    void CheckBoardAfterFailure();
    // A board that stopped answering (the watch calls it from the event
    // loop): the cycle timers stop, the board is closed as by Close and
    // reported as a scan that found none, and the periodic timers run on as
    // after a start without a board.
    void LoseBoard();
    void ShowSyslogControls(bool on);

    // Before the window's parts: they are handed the feed as their list.
    CMessageFeed m_feed;
    Window m_window;
    CSettings& m_settings;
    CScheduleStore& m_store;
    const IClock& m_clock;
    CurrentTimeFields m_now;
    OutputsState m_outputs;
    CBoardConnection::DeviceOpener m_openDevice = OpenBoardDevice;
    // Before the connection: the board it holds refers to the watch.
    CBoardWatch m_watch;
    CBoardConnection m_connection;
    CReadBack m_readBack;
    CBoardService m_service;
    CCycleTimers m_cycle;
    CManualControl m_manual;
    CMainTimer m_mainTimer;
    CScheduleExecutor m_executor;
    CRemoteControl m_remote;
    CSyslogNotifier m_syslog;
    ISyslog* m_activeSyslog = &m_syslog;
    std::vector<std::unique_ptr<IBoardSurface>> m_surfaces;
    std::function<void(const QString&)> m_stopReport;
    QString m_dataFolder;
    OutputRules m_outputRules;
    CLastOutputs m_lastOutputs;
    CInputLinks m_inputLinks{m_service};
    bool m_remoteEnabled = true;  // [Remote] enabled
    bool m_boardLost = false;  // since a loss, until a board answers again
};

} // namespace quorvel
