#pragma once

#include "device/BoardDevice.h"
#include "engine/BoardInUse.h"
#include "engine/PortMutex.h"

#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace quorvel {

class CSettings;
class IControls;
class IMessageBoxes;
class IMessageList;
class ISyslog;

// What the rest of the window does when the board connection changes.
class IBoardEvents {
public:
    virtual ~IBoardEvents() = default;
    // Whether the cycle timers run; a board check is refused meanwhile.
    virtual bool CycleRunning() const = 0;
    virtual void PortOpened() = 0;      // a port opened: the periodic work starts
    virtual void BoardAnswered() = 0;   // the board passed its check
    virtual void PortClosed() = 0;      // the periodic work stops
    virtual void OutputsUnknown() = 0;  // no board: output states are unknown
    virtual void ScanStarting() {}      // a scan is about to open ports
    // The board answered and both outputs are enabled: they may be switched.
    virtual void OutputsEnabled() {}
};

// Finds the board among the ports of the port list, opens it, proves that it
// answers, and closes it again; and keeps the window's controls in step with
// whether a board is open.
class CBoardConnection {
public:
    using DeviceOpener = std::function<std::unique_ptr<IBoardDevice>(const std::string& path)>;

    CBoardConnection(IControls& controls, IMessageList& messages, IMessageBoxes& boxes,
                     CSettings& settings, DeviceOpener opener = OpenBoardDevice);

    void SetSyslog(ISyslog* syslog) { m_syslog = syslog; }
    void SetEvents(IBoardEvents* events) { m_events = events; }
    // How a scan that found a board held by another program says so. By
    // default the reason (engine/BoardInUse.h) is a line of the message list
    // and goes to syslog.
    using HeldReport = std::function<void(const PortRefusal& held)>;
    void SetHeldReport(HeldReport report) { m_heldReport = std::move(report); }

    // Scans from the selected port to the end of the list.
    void OpenBoard();
    void CloseBoard();
    // Closes, empties the message list and scans from the first port;
    // refused while the cycle timers run, and ignored during a scan.
    void CheckBoard();
    // The window is going away: closes the port without a message.
    void ReleaseBoard();
    // The end of a scan that found no board: unknown outputs, grey buttons,
    // "No Device or Not Support Quorvel !!" and the box "Check Quorvel !!".
    // Also how a board that was lost is reported, after its close. A scan
    // that found a board another program holds says that alone instead.
    void NoBoard();
    // Whether a scan (Open, Check, the start's) runs now.
    bool Scanning() const { return m_scanning; }

    // What the scan opens for a port: its mapping in the settings file or its
    // node (settings/BoardPorts.h). A malformed mapping gives an empty path
    // and is reported in the message list, once for each key and value.
    std::string PortTarget(const QString& portName);

    // Enable steps of the outputs (1 or 2), also run by the scan.
    bool EnableOutput(int output);

    // The board every driver request goes to; null while none is open.
    IBoardDevice* Board() const { return m_port.get(); }
    // Held while the board is opened, closed or sent a request from here;
    // the board thread holds it for each of its requests.
    CPortMutex& PortMutex() { return m_portMutex; }
    const QString& PortName() const { return m_portName; }

private:
    enum class PortResult { Answered, Failed };
    PortResult ProveBoard();
    // NoBoard, or with a held board (port not empty) its reason instead of
    // the line and the box.
    void NoBoard(const PortRefusal& held);
    void MarkEnabled(int output);
    // Whether the nodes of the device folder may be opened; a folder refused
    // or open to others is told in the message list, once.
    bool DeviceFolderUsable();
    void Report(const QString& line, int severity, int tag);

    IControls& m_controls;
    IMessageList& m_messages;
    IMessageBoxes& m_boxes;
    CSettings& m_settings;
    DeviceOpener m_open;
    ISyslog* m_syslog = nullptr;
    IBoardEvents* m_events = nullptr;
    HeldReport m_heldReport;

    CPortMutex m_portMutex;
    std::unique_ptr<IBoardDevice> m_port;  // the board handle is the port handle
    QString m_portName;
    int m_enableFlags[2] = {0, 0};
    QSet<QString> m_reportedMappings;  // "COMn=value" of malformed mappings told
    QSet<QString> m_reportedFolders;   // device folder lines told
    // A board that passes its check but fails the read-back that follows
    // would start a check inside the check, for ever.
    bool m_scanning = false;
};

} // namespace quorvel
