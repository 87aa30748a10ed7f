#pragma once

#include "BoardDevice.h"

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

// Finds the board among the ports of the port list, opens it, proves that it
// answers, and closes it again; and keeps the window's controls in step with
// whether a board is open.
class CBoardConnection {
public:
    using DeviceOpener = std::function<std::unique_ptr<IBoardDevice>(const std::string& path)>;

    // The value written to the board and expected back from it.
    static constexpr int kCheckValue = 6;

    CBoardConnection(IControls& controls, IMessageList& messages, IMessageBoxes& boxes,
                     CSettings& settings, DeviceOpener opener = OpenBoardDevice);

    void SetSyslog(ISyslog* syslog) { m_syslog = syslog; }
    // Called whenever the outputs' state becomes unknown (no board found).
    void SetOnOutputsUnknown(std::function<void()> handler) { m_onOutputsUnknown = std::move(handler); }

    // Scans from the selected port to the end of the list.
    void OpenBoard();
    void CloseBoard();
    // Closes, empties the message list and scans from the first port.
    void CheckBoard();
    // The window is going away: closes the port without a message.
    void ReleaseBoard();

    // Enable steps of the outputs (1 or 2), also run by the scan.
    bool EnableOutput(int output);

    // The board every driver request goes to; null while none is open.
    IBoardDevice* Board() const { return m_port.get(); }
    const QString& PortName() const { return m_portName; }

private:
    enum class PortResult { Answered, Failed };
    PortResult ProveBoard();
    void NoBoard();
    void Report(const QString& line, int severity, int tag);

    IControls& m_controls;
    IMessageList& m_messages;
    IMessageBoxes& m_boxes;
    CSettings& m_settings;
    DeviceOpener m_open;
    ISyslog* m_syslog = nullptr;
    std::function<void()> m_onOutputsUnknown;

    std::unique_ptr<IBoardDevice> m_port;  // the board handle is the port handle
    QString m_portName;
    int m_enableFlags[2] = {0, 0};
};

} // namespace quorvel
