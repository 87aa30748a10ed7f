/*
 * Wires the parts of the controller together by callbacks and runs them through start, board
 * events and stop. Start loads settings, rules and links, then starts the surfaces, and opens the
 * board last, so that the first board event finds the rules in place. From then on the board
 * connection reports through the event methods, which tell the watch, the periodic timers and the
 * service where the board stands. Losing a board and ending the window both depend on the order in
 * which timers, thread and port are stopped. The time fields and output states are single objects
 * that several parts refer to.
 */
#include "engine/Controller.h"

#include "schedule/RuleStore.h"
#include "schedule/SunEvents.h"

#include "core/ControlIds.h"
#include "engine/MqttBridge.h"
#include "engine/PowerOnState.h"
#include "engine/StderrReport.h"
#include "core/Controls.h"
#include "core/MessageList.h"
#include "net/MacAddress.h"
#include "net/RemoteRecords.h"
#include "schedule/ScheduleStore.h"
#include "settings/RemoteSetting.h"
#include "settings/Settings.h"
#include "engine/WebSurface.h"

#include <QDir>
#include <QFileInfo>

namespace quorvel {

// The members are built in the order the class declares them, so the watch receives a reference to
// a connection not yet constructed; the lambdas likewise name members built later and may run only
// once these exist. The opener lambda reads m_openDevice at each opening, which is why
// SetDeviceOpener still works after construction.
CController::CController(Window window, CSettings& settings, CScheduleStore& store,
                         const IClock& clock)
    : m_feed(window.messages),
      m_window{window.controls, m_feed, window.boxes, window.timers, window.date, window.time},
      m_settings(settings), m_store(store), m_clock(clock),
      m_watch({m_connection, window.controls, m_feed, settings, [this] { LoseBoard(); }}),
      m_connection(window.controls, m_feed, window.boxes, settings,
                   [this](const std::string& path) { return m_watch.Watch(m_openDevice(path)); }),
      m_readBack(m_outputs, m_now, window.controls, m_feed,
                 [this] { CheckBoardAfterFailure(); }),
      m_service([this] { return Board(); }, m_connection.PortMutex(), m_readBack),
      m_cycle(m_outputs, window.controls, window.boxes, window.timers, m_service),
      m_manual(m_outputs, m_now, window.controls, m_feed, window.boxes, m_service,
               [this] { CheckBoardAfterFailure(); }),
      m_mainTimer({clock, m_now, window.timers, window.controls, m_feed, m_cycle,
                   m_service, window.date, window.time}),
      m_executor({store, clock, m_now, m_outputs, m_service, window.boxes, m_feed}),
      m_remote(m_service, m_feed,
               [&settings] { return std::pair(settings.UserName(), settings.Password()); }),
      m_syslog(settings, clock, m_now)
{
    m_connection.SetEvents(this);
    SetSyslog(&m_syslog);
    // The service gets its tick even with remote control turned off; only the polling depends on
    // the flag. The flag is read at each tick, so the value Start takes from the settings file
    // counts although this callback is installed earlier.
    m_mainTimer.SetRemoteControl([this] {
        m_service.RemoteTick();
        if (m_remoteEnabled)
            m_remote.PollRemoteControl();
    });
    // Only switchings that came over the LAN are passed on to m_remote; those by hand, by schedule
    // or by an input are filtered out here.
    QObject::connect(&m_service, &CBoardService::switched, &m_service,
                     [this](int, bool, SwitchSource source) {
                         if (source == SwitchSource::Lan)
                             m_remote.LanSwitched();
                     });
    // The surfaces beside the window and the LAN service.
    AddSurface(std::make_unique<CMqttBridge>());
    AddSurface(std::make_unique<CWebSurface>());
    // A housekeeping tick that finds the executor busy skips its pass without queuing it; a later
    // tick asks again.
    m_mainTimer.SetSchedulePass([this] {
        if (m_executor.Busy() == 0)
            m_executor.RunSchedulePass();
    });
}

// Each of these parts keeps its own pointer, so a replacement has to be handed to every one of
// them. The pointer is not owned here and has to outlive its use, including the last messages in
// Release.
void CController::SetSyslog(ISyslog* syslog)
{
    m_activeSyslog = syslog;
    m_connection.SetSyslog(syslog);
    m_readBack.SetSyslog(syslog);
    m_mainTimer.SetSyslog(syslog);
}

// MacText() reads the text back from m_remote, so this is the way to change it without the syslog
// host and the window falling out of step. Start calls it before StartSyslog, so the host is set
// when the start message goes out.
void CController::SetMacText(const QString& macText)
{
    m_remote.SetMacText(macText);
    m_syslog.SetHost(macText);
    m_window.controls.SetText(IDC_MAC_TEXT, macText);
}

void CController::ShowSyslogControls(bool on)
{
    m_window.controls.SetChecked(IDC_SYSLOG_ON, on);
    m_window.controls.SetEnabled(IDC_SYSLOG_ADDRESS, on);
    m_window.controls.SetEnabled(IDC_SYSLOG_PORT, on);
}

// The settings are read before the flag is used, and the notifier is enabled before the start
// message is sent through it.
void CController::StartSyslog()
{
    m_settings.ReadSyslogSettings(m_window.messages);
    const bool on = m_settings.SyslogEnabled();
    m_syslog.SetEnabled(on);
    if (on)
        m_activeSyslog->Send(3, 5, 1, QStringLiteral("Quorvel AP Start !!"));
    ShowSyslogControls(on);
    m_window.controls.SetText(IDC_SYSLOG_ADDRESS, m_settings.SyslogAddress());
    // Shown, the port counts as a change of the box and is saved.
    m_window.controls.SetText(IDC_SYSLOG_PORT, m_settings.SyslogPort());
}

// The new state is derived from the notifier, not from the check box, which is then set to match.
// Only the flag is written; address and port are saved by their own handlers.
void CController::ToggleSyslog()
{
    const bool on = !m_syslog.Enabled();
    m_syslog.SetEnabled(on);
    ShowSyslogControls(on);
    m_settings.WriteSyslogFlag(on);
}

void CController::SyslogAddressEdited(const QString& text)
{
    m_settings.WriteSyslogAddress(text);
}

void CController::SyslogPortChanged(const QString& text)
{
    m_settings.WriteSyslogPort(text);
}

// Assigned in place, because read-back, manual control, the main timer, the executor and the
// syslog notifier were all given m_now itself. After the start each timer tick refreshes it too.
void CController::RefreshTimeFields()
{
    m_now = CurrentTimeFields::From(m_clock.Now());
}

void CController::OpenBoardAndStartTimers()
{
    m_connection.OpenBoard();
    m_mainTimer.StartPeriodicTimers();
}

void CController::Start()
{
    RefreshTimeFields();
    m_window.controls.SelectItem(IDC_PORT_LIST, 0);
    m_window.controls.SetText(IDC_CYCLE_SECONDS1, QStringLiteral("5"));
    m_window.controls.SetText(IDC_CYCLE_SECONDS2, QStringLiteral("5"));
    // Without the table the schedule stays empty and unavailable until the
    // next start; the rest carries on.
    if (const StoreResult opened = m_store.OpenTable(); !opened.ok())
        m_window.boxes.Show(opened.message);
    else
        CRuleStore(m_store).OpenTable();  // without it rules can only be read, not added
    // A location that cannot be read adds a line to the message list and does not stop the start.
    QString locationProblem;
    m_executor.SetLocation(LocationFromSettings(m_settings.FilePath(), &locationProblem));
    if (!locationProblem.isEmpty())
        m_window.messages.Append(locationProblem);
    // An empty folder joined with the slash would name a file in the root directory, so the
    // working directory is written out as a dot.
    const QString folder = m_dataFolder.isEmpty() ? QStringLiteral(".") : m_dataFolder;
    const MacTextResult mac = BuildMacText(folder + u'/' + QLatin1String(kFallbackNodeFile));
    if (!mac.problem.isEmpty())
        m_window.messages.Append(mac.problem);
    SetMacText(mac.macText);
    // Has to come before SayWhereThingsAre, which chooses its last lines by this flag.
    m_remoteEnabled = RemoteControlEnabled(m_settings.FilePath());
    SayWhereThingsAre();
    StartSyslog();
    m_executor.SayMissedAtFirstPass();
    StartOutputRules();
    StartInputLinks();
    // Read once: a renamed output shows its new name after a restart.
    const PointNames names = ReadPointNames(m_settings.FilePath());
    // The surfaces start before the board is opened, so they are listening when its first states
    // arrive.
    for (const std::unique_ptr<IBoardSurface>& surface : m_surfaces) {
        // Syslog is passed as a function, so a surface asking later gets the notifier active at
        // that moment. The names are the ones read above, the same for every surface.
        SurfaceContext context{m_service, m_feed, [this] { return m_activeSyslog; },
                               m_settings.FilePath(), MacText(), names};
        context.cycle = this;
        context.store = &m_store;
        context.clock = &m_clock;
        context.feed = &m_feed;
        surface->Start(context);
    }
    OpenBoardAndStartTimers();
}

void CController::SayWhereThingsAre()
{
    // A first run shows where everything is, so that nobody has to guess
    // which file or folder this copy uses.
    auto absolute = [](const QString& path) {
        return QDir::toNativeSeparators(QFileInfo(path.isEmpty() ? QStringLiteral(".") : path).absoluteFilePath());
    };
    IMessageList& say = m_window.messages;
    say.Append(QStringLiteral("Settings file: %1").arg(absolute(m_settings.FilePath())));
    say.Append(QStringLiteral("Schedule folder: %1").arg(absolute(m_dataFolder)));
    say.Append(QStringLiteral("Device folder: %1").arg(absolute(m_settings.DeviceDirectory())));
    say.Append(QStringLiteral("MAC: %1").arg(MacText()));
    if (!m_remoteEnabled) {
        say.Append(QStringLiteral("Remote control: off ([Remote] enabled=0)"));
        return;
    }
    // The first arg fills both places marked %1 and the second fills %2, so the fallback shown is
    // the port one below the listening port.
    say.Append(QStringLiteral("Remote control: UDP port %1 (%2 when %1 is taken)")
                   .arg(remote::kListenPort)
                   .arg(remote::kListenPort - 1));
    if (m_settings.UsesInitialPassword()) {
        say.Append(QStringLiteral(
            "Remote control: the password is still the initial one. Change it in the Password box "
            "while no board is open, or as Password= in section [GAE] of the settings file"));
    }
}

// The last states are loaded and recorded only when at least one output is set to Last. Otherwise
// the service gets a null record, and m_lastOutputs stays empty for the power-on plan.
void CController::StartOutputRules()
{
    const OutputRulesRead read = ReadOutputRules(m_settings.FilePath());
    for (const QString& problem : read.problems)
        m_window.messages.Append(problem);
    m_outputRules = read.rules;
    bool lastUsed = false;
    for (int i = 0; i < 2; ++i) {
        if (m_outputRules.powerOn[i] == PowerOn::Last)
            lastUsed = true;
    }
    if (lastUsed) {
        // A file that cannot be read: the outputs set to last keep, and the
        // next switching writes it anew.
        if (const QString why = m_lastOutputs.Load(CLastOutputs::FileIn(m_dataFolder)); !why.isEmpty())
            m_window.messages.Append(why);
    }
    m_service.SetOutputRules(m_outputRules.interlock, lastUsed ? &m_lastOutputs : nullptr,
                             [this](const QString& line) { m_window.messages.Append(line); });
}

void CController::StartInputLinks()
{
    const InputLinksRead read = ReadInputLinks(m_settings.FilePath());
    for (const QString& problem : read.problems)
        m_window.messages.Append(problem);
    m_inputLinks.SetLinks(read.links);
}

void CController::AddSurface(std::unique_ptr<IBoardSurface> surface)
{
    m_surfaces.push_back(std::move(surface));
}

// Passes on the values as they are now, so callers change m_boardLost or tell the watch first and
// call this afterwards.
void CController::NoteBoardStatus()
{
    m_service.NoteBoard({m_connection.PortName(), Board() != nullptr, m_boardLost,
                         m_watch.Looking()});
}

void CController::Release()
{
    // Schedule outcomes a full disk kept from the file get a last try; what
    // still fails is said, with syslog while it is on.
    for (const QString& text : m_executor.KeepLostOutcomes()) {
        if (m_stopReport)
            m_stopReport(text);
        else
            WritePrioritised(stderr, 3, text);
        constexpr int kFacility = 3, kError = 3, kTag = 0;
        NotifySyslog(m_activeSyslog, kFacility, kError, kTag, text);
    }
    // Switchings under way are still made; nothing is looked for once the
    // window goes.
    m_service.StopThread();
    // The watch is told of the close before the port is released, so that this ending is not taken
    // for a lost board to be looked for.
    m_watch.Note(ConnectionEvent::Closed);
    m_watch.EndLook();
    m_connection.ReleaseBoard();
    m_mainTimer.StopAllTimers();
    // The surfaces were given references to the service, the store and the clock, so they are
    // stopped here while all of these still exist.
    for (const std::unique_ptr<IBoardSurface>& surface : m_surfaces)
        surface->Stop();
    NoteBoardStatus();
}

// Toggle would stop a running cycle, so a start during one returns an empty text and leaves its
// periods alone. Toggle takes no periods itself: for StartCycle(5, 10) the fields must read "5"
// and "10" before it is called.
QString CController::StartCycle(int seconds1, int seconds2)
{
    if (CycleRunning())
        return {};
    // The periods go where a person types them, so the window shows them.
    m_window.controls.SetText(IDC_CYCLE_SECONDS1, QString::number(seconds1));
    m_window.controls.SetText(IDC_CYCLE_SECONDS2, QString::number(seconds2));
    return m_cycle.Toggle();
}

// Without the check, a stop while nothing runs would start the cycle.
QString CController::StopCycle()
{
    return CycleRunning() ? m_cycle.Toggle() : QString();
}

bool CController::MayOpenSchedule()
{
    if (CycleRunning()) {
        m_window.boxes.Show(QStringLiteral("Timer Stop First !!"));
        return false;
    }
    return true;
}

// The loss is cleared before the status is passed on, or the service would still be told that the
// board is lost. Outputs count from 1 and the plan's array from 0, so output 2 is looked up in
// readOnly[1].
void CController::BoardAnswered()
{
    m_boardLost = false;
    NoteBoardStatus();
    // An output given a power-on state is read back once it is switched.
    const PowerOnPlan plan = PlanPowerOn(m_outputRules, m_lastOutputs);
    for (int output : {1, 2}) {
        if (plan.readOnly[output - 1])
            m_service.ReadBack(output);
    }
}

// The plan is made anew at each opening, so a board that comes back during the run is given the
// states commanded since the start, not those loaded then.
void CController::OutputsEnabled()
{
    m_service.GiveOpenedBoard(PlanPowerOn(m_outputRules, m_lastOutputs).request);
}

void CController::OutputsUnknown()
{
    for (OutputState& output : m_outputs.output)
        output.nextCycleState = -1;
    m_watch.Note(ConnectionEvent::NoneFound);
    NoteBoardStatus();
}

// May find the timers already running, since OpenBoardAndStartTimers and LoseBoard start them as
// well.
void CController::PortOpened()
{
    m_watch.Note(ConnectionEvent::PortOpened);
    m_mainTimer.StartPeriodicTimers();
}

// Only the periodic timers stop here; the cycle timers are left to the caller, as LoseBoard shows.
void CController::PortClosed()
{
    m_watch.Note(ConnectionEvent::Closed);
    m_mainTimer.StopPeriodicTimers();
    NoteBoardStatus();
}

void CController::CheckBoardAfterFailure()
{
    if (!m_watch.BoardLost())
        m_connection.CheckBoard();
}

void CController::LoseBoard()
{
    // The cycle stops as by Timer Stop, and stays stopped when the board
    // comes back: a person starts it again.
    if (CycleRunning())
        m_cycle.ToggleCycleTimers();
    // Set before the close, so that a status noted while closing already says lost. The periodic
    // timers are started after the close because PortClosed stops them.
    m_boardLost = true;
    m_connection.CloseBoard();
    // The clock, the inputs and the remote-control service go on, the
    // service reporting the outputs off, as after a start without a board.
    m_mainTimer.StartPeriodicTimers();
    m_connection.NoBoard();
}

} // namespace quorvel
