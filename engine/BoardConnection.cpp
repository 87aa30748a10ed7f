/*
 * Finds the board by trying ports one after another, and keeps the window's controls in step with
 * the result. OpenBoard turns a port name into a path with PortTarget, stores the opened device in
 * m_port and has ProveBoard test it; the first port that passes ends the scan, and a scan without
 * one ends in NoBoard. CheckBoard is a close followed by a scan from the first item. m_port
 * changes under m_portMutex, and m_scanning keeps a check from starting inside a scan.
 */
#include "engine/BoardConnection.h"

#include "device/BoardCheck.h"
#include "device/BoardDriver.h"
#include "device/DeviceDirectory.h"
#include "core/ControlIds.h"
#include "core/Controls.h"
#include "core/MessageList.h"
#include "settings/BoardPorts.h"
#include "settings/Settings.h"

#include <QScopeGuard>
#include <QScopedValueRollback>

namespace quorvel {
namespace {

constexpr int kSyslogFacility = 3;
constexpr int kNotice = 5;
constexpr int kError = 3;
const QString kCheckBoardBox = QStringLiteral("Check Quorvel !!");

} // namespace

CBoardConnection::CBoardConnection(IControls& controls, IMessageList& messages,
                                   IMessageBoxes& boxes, CSettings& settings, DeviceOpener opener)
    : m_controls(controls), m_messages(messages), m_boxes(boxes), m_settings(settings),
      m_open(std::move(opener))
{
}

void CBoardConnection::Report(const QString& line, int severity, int tag)
{
    m_messages.Append(line);
    NotifySyslog(m_syslog, kSyslogFacility, severity, tag, line);
}

void CBoardConnection::OpenBoard()
{
    // Raised once the scan is over, so that no tick meets an unproven port
    // while it waits.
    QString loginNotice;
    // Locals are destroyed in reverse order, so this guard, declared before the rollback, runs
    // after m_scanning is restored and the loop's port lock is released, on the early return too.
    const auto raiseLoginNotice = qScopeGuard([&] {
        if (!loginNotice.isEmpty())
            m_boxes.Show(loginNotice);
    });
    const QScopedValueRollback scanning(m_scanning, true);
    if (m_events)
        m_events->ScanStarting();
    // The first port whose board another program holds.
    PortRefusal held;
    // Starts at the selected item: with 3 selected, items 0 to 2 are not tried. A negative
    // selection goes straight to NoBoard.
    for (int i = m_controls.SelectedItem(IDC_PORT_LIST); i >= 0 && i < kPortEndMarker; ++i) {
        const QString portName = m_controls.ItemText(IDC_PORT_LIST, i);
        const std::string path = PortTarget(portName);
        std::unique_ptr<IBoardDevice> port = path.empty() ? nullptr : m_open(path);
        if (!port) {
            // Once one held port is noted, no further lock is asked about. An empty path was never
            // opened, so it is left out.
            if (!path.empty() && held.port.isEmpty()) {
                if (LockRefusal refusal = BoardLockRefusal(path); refusal.Held())
                    held = {portName, std::move(refusal)};
            }
            // An earlier port of this scan may have opened, greyed the login fields and then
            // failed, so they are given back here.
            m_controls.SetEnabled(IDC_USER_NAME, true);
            m_controls.SetEnabled(IDC_PASSWORD, true);
            continue;
        }

        // Held to the end of this pass, over the check and the reset of a failed port, so the
        // board thread cannot send requests in between.
        const std::lock_guard portLock(m_portMutex);
        for (int id : {IDC_PORT_LIST, IDC_OPEN})
            m_controls.SetEnabled(id, false);
        for (int id : {IDC_CLOSE, IDC_SCHEDULE, IDC_CYCLE_SECONDS1, IDC_CYCLE_SECONDS2, IDC_TIMER})
            m_controls.SetEnabled(id, true);
        if (m_events)
            m_events->PortOpened();
        m_controls.SelectItem(IDC_PORT_LIST, i);
        m_port = std::move(port);
        m_portName = portName;

        QString userName = m_controls.Text(IDC_USER_NAME);
        QString password = m_controls.Text(IDC_PASSWORD);
        // Whatever the call leaves in the two texts is shown in the fields below. A later port's
        // notice replaces an earlier one, so one box at most is raised.
        if (QString notice = m_settings.SyncLoginSettings(&userName, &password, m_messages);
            !notice.isEmpty())
            loginNotice = notice;
        m_controls.SetText(IDC_USER_NAME, userName);
        m_controls.SetText(IDC_PASSWORD, password);
        m_controls.SetEnabled(IDC_USER_NAME, false);
        m_controls.SetEnabled(IDC_PASSWORD, false);

        if (ProveBoard() == PortResult::Answered) {
            // A box that says the board is missing may still wait for a
            // click, under which the board came back: it no longer holds.
            m_boxes.Withdraw(kCheckBoardBox);
            return;
        }
        // This port is not the board: close it and go on with the next one.
        // A device that can say why (a Modbus module's exception) says so.
        if (const std::string why = m_port->LastError(); !why.empty())
            m_messages.Append(QStringLiteral("Board on %1 failed the check: %2")
                                  .arg(portName, QString::fromStdString(why)));
        // LastError has to be read before this, since the reset destroys the device.
        m_port.reset();
    }
    NoBoard(held);
}

std::string CBoardConnection::PortTarget(const QString& portName)
{
    const BoardPortTarget target = quorvel::PortTarget(m_settings, portName);
    if (!target.problem.isEmpty()) {
        // Key and value together are remembered: after COM3=a is told, COM3=b is told as well, but
        // COM3=a is not repeated.
        const QString told = portName + QLatin1Char('=') + target.mapping;
        if (!m_reportedMappings.contains(told)) {
            m_reportedMappings.insert(told);
            m_messages.Append(QStringLiteral("Board setting %1: %2 (%1 is passed over)")
                                  .arg(portName, target.problem));
        }
    }
    // A port with a mapping skips the folder check. The empty path returned here makes the scan
    // pass the port over.
    if (target.mapping.isEmpty() && !target.path.empty() && !DeviceFolderUsable())
        return {};
    return target.path;
}

bool CBoardConnection::DeviceFolderUsable()
{
    const DeviceFolderCheck check = CheckDeviceFolder(
        m_settings.DeviceDirectory().toStdString(), m_settings.DeviceDirectorySet());
    const QString message = QString::fromStdString(check.message);
    if (!message.isEmpty() && !m_reportedFolders.contains(message)) {
        m_reportedFolders.insert(message);
        m_messages.Append(message);
    }
    // A message alone does not block the folder: only the verdict Refuse does, so a folder may be
    // reported and still used.
    return check.verdict != DeviceFolderCheck::Verdict::Refuse;
}

CBoardConnection::PortResult CBoardConnection::ProveBoard()
{
    // The check's first step enables Power1, as its box shows.
    MarkEnabled(1);
    if (!BoardPassesCheck(Board()))
        return PortResult::Failed;
    Report(QStringLiteral("OPEN %1 port Successfully").arg(m_portName), kNotice, 2);
    // This one goes to syslog before the list.
    const QString ok = QStringLiteral("Quorvel OK !!");
    NotifySyslog(m_syslog, kSyslogFacility, kNotice, 2, ok);
    m_messages.Append(ok);
    for (int id : {IDC_TIMER, IDC_CYCLE_SECONDS1, IDC_CYCLE_SECONDS2})
        m_controls.SetEnabled(id, true);
    m_controls.SetShown(IDC_COUNTDOWN1, false);
    m_controls.SetShown(IDC_COUNTDOWN2, false);
    m_controls.SetEnabled(IDC_SCHEDULE, true);
    if (m_events)
        m_events->BoardAnswered();

    // The check has already enabled Power1, so only output 2 is left. A failure here still fails
    // the port, though the success lines are out, and OpenBoard closes it.
    if (!EnableOutput(2))
        return PortResult::Failed;
    if (m_events)
        m_events->OutputsEnabled();
    return PortResult::Answered;
}

bool CBoardConnection::EnableOutput(int output)
{
    // The scan arrives here with OpenBoard already holding this mutex, so CPortMutex must let the
    // same thread lock it again.
    const std::lock_guard portLock(m_portMutex);
    if (!Board()) {
        m_messages.Append(QStringLiteral("USB port is not opened."));
        return false;
    }
    MarkEnabled(output);
    const uint8_t flag = uint8_t(m_enableFlags[output - 1]);
    return output == 1 ? EnableOutput1(Board(), flag) : EnableOutput2(Board(), flag);
}

// Sends nothing to the board, so the mark stays even if the request after it fails. Output must be
// 1 or 2, kept at index 0 or 1; another number would write outside the array.
void CBoardConnection::MarkEnabled(int output)
{
    m_enableFlags[output - 1] = 1;
    m_controls.SetChecked(output == 1 ? IDC_ENABLE1 : IDC_ENABLE2, true);
}

void CBoardConnection::NoBoard()
{
    NoBoard(PortRefusal{});
}

void CBoardConnection::NoBoard(const PortRefusal& held)
{
    m_controls.SelectItem(IDC_PORT_LIST, kPortAfterFailedScan);
    if (m_events)
        m_events->OutputsUnknown();
    m_controls.SetPicture(IDC_POWER1, kPictureUnknown);
    m_controls.SetPicture(IDC_POWER2, kPictureUnknown);
    // A board another program holds is there: only why it is not open is
    // said, and nobody is asked to check it.
    if (held.port.isEmpty())
        Report(QStringLiteral("No Device or Not Support Quorvel !!"), kError, 3);
    else if (m_heldReport)
        m_heldReport(held);
    else
        Report(BoardInUseText(held), kError, 3);
    m_controls.SetEnabled(IDC_TIMER, false);
    m_controls.SetEnabled(IDC_USER_NAME, true);
    m_controls.SetEnabled(IDC_PASSWORD, true);
    m_controls.SetEnabled(IDC_CYCLE_SECONDS1, false);
    m_controls.SetEnabled(IDC_CYCLE_SECONDS2, false);
    m_controls.SetShown(IDC_COUNTDOWN1, false);
    m_controls.SetShown(IDC_COUNTDOWN2, false);
    m_controls.SetEnabled(IDC_SCHEDULE, false);
    // Comes last, once the controls are set. During a scan m_scanning is still true here, so a
    // CheckBoard call made while the box is shown returns at once.
    if (held.port.isEmpty())
        m_boxes.Show(kCheckBoardBox);
}

// With no board open, the lock and the close line are skipped, but the controls are still reset
// and PortClosed is still called.
void CBoardConnection::CloseBoard()
{
    if (m_port) {
        const std::lock_guard portLock(m_portMutex);
        m_port.reset();
        Report(QStringLiteral("Close %1 port Successfully!").arg(m_portName), kNotice, 2);
    }
    for (int id : {IDC_PORT_LIST, IDC_USER_NAME, IDC_PASSWORD, IDC_OPEN})
        m_controls.SetEnabled(id, true);
    for (int id : {IDC_CLOSE, IDC_SCHEDULE, IDC_CYCLE_SECONDS1, IDC_CYCLE_SECONDS2, IDC_TIMER})
        m_controls.SetEnabled(id, false);
    m_controls.SetText(IDC_INPUT1, QStringLiteral("None"));
    m_controls.SetText(IDC_INPUT2, QStringLiteral("None"));
    if (m_events)
        m_events->PortClosed();
}

void CBoardConnection::CheckBoard()
{
    if (m_scanning)
        return;
    if (m_events && m_events->CycleRunning()) {
        m_boxes.Show(QStringLiteral("Timer Stop First !!"));
        return;
    }
    CloseBoard();
    // Follows the close, so that the line CloseBoard may have added is cleared too.
    m_messages.DeleteAll();
    m_reportedFolders.clear();  // told again in the emptied list
    m_controls.SelectItem(IDC_PORT_LIST, 0);
    OpenBoard();
}

void CBoardConnection::ReleaseBoard()
{
    NotifySyslog(m_syslog, kSyslogFacility, kNotice, 0, QStringLiteral("Quorvel AP Exit !!"));
    // Waits until the board thread has finished a request in progress before the device is
    // destroyed.
    const std::lock_guard portLock(m_portMutex);
    m_port.reset();
}

} // namespace quorvel
