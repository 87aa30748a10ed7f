#pragma once

#include "engine/BoardSurface.h"
#include "net/MqttTopics.h"
#include "net/RemoteRecords.h"

#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class CBoardService;
struct BoardSnapshot;
class CMqttLink;
class IMessageList;
class ISyslog;

// The board on an MQTT broker: the board service's states are published as
// retained "ON"/"OFF" topics as soon as they change, the set topics switch an
// output through the service the way a LAN switch command does ("TOGGLE" the
// way the web API's toggle does), and Home Assistant finds the board through
// discovery configs. Off unless section [MQTT] of the settings file says
// enabled=1.
class CMqttBridge final : public IBoardSurface {
public:
    // At most one message-list line this often about ignored messages.
    static constexpr std::chrono::seconds kIgnoredReportPeriod{60};

    CMqttBridge();
    ~CMqttBridge() override;

    // Reads [MQTT] from the settings file and, when enabled, connects.
    void Start(const SurfaceContext& context) override;
    // "offline" to the broker (waiting a moment for it to go out), then off.
    void Stop() override;

private:
    // The board's states while one is open; unavailable while none is.
    void BoardChanged(const BoardSnapshot& snapshot);
    void Switch(const mqtt::SetCommand& command);
    void Connected();
    void Failed(const QString& reason);
    void ReportIgnored();
    void Held(const QString& owner);
    void ClosedSoon(const QString& reason);
    // To the message list and syslog.
    void Report(const QString& text);

    CBoardService* m_board = nullptr;
    IMessageList* m_messages = nullptr;
    std::function<ISyslog*()> m_syslog;
    QMetaObject::Connection m_changes;
    std::unique_ptr<CMqttLink> m_link;
    QString m_prefix;
    QString m_broker;  // "host:port" for the messages
    QString m_clientId;
    bool m_closedSoonReported = false;  // said once a run
    // power1, power2, input1, input2: the payload last published, and
    // whether the point was read from the board open now.
    static constexpr int kPoints = 4;
    QByteArray m_published[kPoints];
    bool m_readSinceOpen[kPoints] = {false, false, false, false};
    QString m_reportedFailure;  // said once until the next connect
    QTimer m_ignoredTimer;      // the next report of ignored messages is due
    std::optional<std::chrono::steady_clock::time_point> m_lastIgnoredReport;
};

} // namespace quorvel
