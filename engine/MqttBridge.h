#pragma once

#include "net/MqttTopics.h"
#include "net/RemoteRecords.h"

#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class CMqttLink;
class CReadBack;
class IBoardDevice;
class IMessageList;
class ISyslog;

// The board on an MQTT broker: the states the remote-control service
// broadcasts are published as retained "ON"/"OFF" topics, the set topics
// switch an output the way a LAN switch command does, and Home Assistant
// finds the board through discovery configs. Off unless section [MQTT] of
// the settings file says enabled=1.
class CMqttBridge {
public:
    using BoardAccess = std::function<IBoardDevice*()>;
    using SyslogAccess = std::function<ISyslog*()>;

    // At most one message-list line this often about ignored messages.
    static constexpr std::chrono::seconds kIgnoredReportPeriod{60};

    CMqttBridge(BoardAccess board, CReadBack& readBack, IMessageList& messages,
                SyslogAccess syslog);
    ~CMqttBridge();

    // Reads [MQTT] from the settings file and, when enabled, connects.
    void Start(const QString& settingsFile, const QString& macText);
    // "offline" to the broker (waiting a moment for it to go out), then off.
    void Stop();

    // The states of a change notification of the remote-control service.
    void StatesNotified(const remote::BoardStates& states);

private:
    // Publishes what changed since the last states, or all of them.
    void Publish(const remote::BoardStates& states, bool all = false);
    void Switch(const mqtt::SetCommand& command);
    void Connected();
    void Failed(const QString& reason);
    void ReportIgnored();

    BoardAccess m_board;
    CReadBack& m_readBack;
    IMessageList& m_messages;
    SyslogAccess m_syslog;
    std::unique_ptr<CMqttLink> m_link;
    QString m_prefix;
    QString m_broker;  // "host:port" for the messages
    std::optional<remote::BoardStates> m_published;
    QString m_reportedFailure;  // said once until the next connect
    QTimer m_ignoredTimer;      // the next report of ignored messages is due
    std::optional<std::chrono::steady_clock::time_point> m_lastIgnoredReport;
};

} // namespace quorvel
