/*
 * Connects the board service with an MQTT link in both directions. Start reads the settings,
 * builds the link and gives it the retained topics before starting it; Stop undoes this. Outward,
 * each board snapshot passes through BoardChanged, which publishes only payloads that differ from
 * m_published. Inward, the link parses a message into a SetCommand and Switch hands it to the
 * board service, whose later snapshot carries the result back out. The link's other events become
 * message lines, held back where they would repeat.
 */
#include "engine/MqttBridge.h"

#include "core/Controls.h"
#include "core/MessageList.h"
#include "engine/BoardService.h"
#include "net/MqttLink.h"
#include "settings/MqttSettings.h"

#include <algorithm>
#include <iterator>

namespace quorvel {
namespace {

// Syslog: system daemons, error, its own tag.
constexpr int kFacility = 3;
constexpr int kSeverity = 3;
constexpr int kTag = 4;

constexpr const char* kPointNames[] = {"power1", "power2", "input1", "input2"};

// Home Assistant's word for a state not known.
constexpr char kUnknownPayload[] = "None";

// Points 0 and 1 are the outputs, 2 and 3 the inputs, in the order of kPointNames. Point 3, for
// example, is inputs[1] and is published under "input2".
Level LevelOfPoint(const BoardSnapshot& snapshot, int point)
{
    return point < 2 ? snapshot.outputs[point] : snapshot.inputs[point - 2];
}

} // namespace

CMqttBridge::CMqttBridge()
{
    m_ignoredTimer.setSingleShot(true);
    QObject::connect(&m_ignoredTimer, &QTimer::timeout, [this] { ReportIgnored(); });
}

CMqttBridge::~CMqttBridge()
{
    Stop();
}

void CMqttBridge::Start(const SurfaceContext& context)
{
    if (m_link)
        return;
    m_board = &context.board;
    m_messages = &context.messages;
    m_syslog = context.syslog;
    // The timer serves as the connection's context object, because the bridge itself is no
    // QObject. Connecting before the settings are read lets BoardChanged record payloads even
    // while there is no link.
    m_changes = QObject::connect(&context.board, &CBoardService::changed, &m_ignoredTimer,
                                 [this](const BoardSnapshot& snapshot) { BoardChanged(snapshot); });
    const QString& settingsFile = context.settingsFile;
    const QString& macText = context.macText;
    const QString digits = QString::fromLatin1(remote::DeviceDigits(macText));
    const MqttSettingsRead read = ReadMqttSettings(settingsFile, digits);
    // Both texts are shown before the enabled test, so the user sees them even when MQTT stays
    // off.
    if (!read.problem.isEmpty())
        m_messages->Append(read.problem);
    if (!read.refusal.isEmpty())
        m_messages->Append(read.refusal);
    const MqttSettings& s = read.settings;
    if (!s.enabled)
        return;

    m_prefix = s.prefix;
    m_broker = QStringLiteral("%1:%2").arg(s.host).arg(s.port);
    CMqttLink::Options options;
    options.host = s.host.toStdString();
    options.port = s.port;
    options.clientId = mqtt::ClientId(digits, settingsFile).toStdString();
    // Kept for the message in ClosedSoon, since options is moved into the link below.
    m_clientId = QString::fromStdString(options.clientId);
    options.username = s.username.toStdString();
    options.password = s.password.toStdString();
    options.tls = s.tls;
    options.cafile = s.cafile.toStdString();
    options.insecure = s.insecure;
    options.availabilityTopic = mqtt::Topic(m_prefix, "availability").toStdString();
    options.ownerTopic = mqtt::Topic(m_prefix, "owner").toStdString();
    options.subscriptions = {mqtt::Topic(m_prefix, "power1/set").toStdString(),
                             mqtt::Topic(m_prefix, "power2/set").toStdString(),
                             mqtt::Topic(m_prefix, "power1/pulse").toStdString(),
                             mqtt::Topic(m_prefix, "power2/pulse").toStdString()};
    // The parser captures its own copy of the prefix and so reads no member of the bridge.
    const std::string prefix = m_prefix.toStdString();
    m_link = std::make_unique<CMqttLink>(
        std::move(options),
        [prefix](std::string_view topic, std::string_view payload) {
            return mqtt::ParseSetCommand(prefix, topic, payload);
        },
        CMqttLink::Events{[this] { Connected(); }, [this](const QString& why) { Failed(why); },
                          [this](const mqtt::SetCommand& c) { Switch(c); },
                          [this] { ReportIgnored(); },
                          [this](const QString& owner) { Held(owner); },
                          [this](const QString& why) { ClosedSoon(why); }});
    // While no board is open, or the one open is not yet read, its states
    // are not known: the switches show as unavailable rather than off.
    const BoardSnapshot& snapshot = context.board.Snapshot();
    m_link->SetAvailable(snapshot.board.open && snapshot.allRead);
    for (const mqtt::Retained& config :
         mqtt::DiscoveryConfigs(s.discovery, m_prefix, digits, macText, context.names))
        m_link->SetRetained(config.topic, config.payload);
    // m_published is not cleared by Stop, so a link made by a later Start begins with the payloads
    // recorded before. Points with no payload yet are left out, so no state is made up for them.
    for (int point = 0; point < kPoints; ++point) {
        if (!m_published[point].isEmpty())
            m_link->SetRetained(mqtt::Topic(m_prefix, kPointNames[point]), m_published[point]);
    }
    m_link->Start();
}

void CMqttBridge::Stop()
{
    // Snapshots and the delayed report are cut off first, so neither reaches a link that is
    // shutting down. Calling Stop again does no harm, and the destructor relies on that.
    QObject::disconnect(m_changes);
    m_ignoredTimer.stop();
    if (!m_link)
        return;
    m_link->Stop();
    // Start returns at once while a link exists, so the link must go before another Start can
    // work.
    m_link.reset();
}

void CMqttBridge::BoardChanged(const BoardSnapshot& snapshot)
{
    // Only the read marks are cleared on closing; m_published stays. If power1 was ON before and
    // is read as ON after reopening, nothing is published again and only the availability changes.
    if (!snapshot.board.open) {
        std::fill(std::begin(m_readSinceOpen), std::end(m_readSinceOpen), false);
        if (m_link)
            m_link->SetAvailable(false);
        return;
    }
    // A point is published once it was read from the board open now, and
    // then at each change: never a state it was not read to have. One whose
    // read failed since is published as unknown.
    for (int point = 0; point < kPoints; ++point) {
        const Level level = LevelOfPoint(snapshot, point);
        // Right after opening, an Unknown level leaves the mark false and the point is skipped.
        // Once On or Off was read, a later Unknown passes the mark test and goes out as "None".
        if (level != Level::Unknown)
            m_readSinceOpen[point] = true;
        if (!m_readSinceOpen[point])
            continue;
        const QByteArray payload =
            level == Level::Unknown ? QByteArray(kUnknownPayload) : mqtt::OnOff(level == Level::On);
        if (payload == m_published[point])
            continue;
        m_published[point] = payload;
        if (m_link)
            m_link->SetRetained(mqtt::Topic(m_prefix, kPointNames[point]), payload);
    }
    // Set after the loop, so the link has the new states before the board is called available. One
    // point not read is enough to keep allRead from being true and the board from being available.
    if (m_link)
        m_link->SetAvailable(snapshot.allRead);
}

// As a LAN switch command for one output: its set-state request, then the
// read-back of both outputs. A toggle is read and switched the other way on
// the board thread in one step, so that no state read here before can be
// stale by then. The states read reach the broker through the service's
// change signal.
void CMqttBridge::Switch(const mqtt::SetCommand& command)
{
    // The toggle flag is tested first, so on and pulseSeconds are not looked at in such a command.
    // A pulseSeconds of 0 means a plain switching.
    if (command.toggle) {
        m_board->SwitchOver(command.output, SwitchSource::Mqtt);
        return;
    }
    if (command.pulseSeconds) {
        m_board->Pulse(command.output, command.on, command.pulseSeconds, SwitchSource::Mqtt, {});
        return;
    }
    SwitchRequest request = SwitchRequest::One(command.output, command.on);
    request.readBothBack = true;
    m_board->SwitchRemote(request, SwitchSource::Mqtt);
}

void CMqttBridge::Connected()
{
    // Forgetting the reason lets the same failure be reported again once a connection has been up
    // in between.
    m_reportedFailure.clear();
    m_messages->Append(QStringLiteral("MQTT connected to %1").arg(m_broker));
}

void CMqttBridge::Failed(const QString& reason)
{
    // Only the last reason is remembered: failures A, A, B, A give three reports, with the second
    // A left out.
    if (reason == m_reportedFailure)
        return;
    m_reportedFailure = reason;
    Report(QStringLiteral("MQTT connection to %1 failed: %2").arg(m_broker, reason));
}

void CMqttBridge::Held(const QString& owner)
{
    Report(QStringLiteral("MQTT prefix %1 is in use by another program (client %2): nothing is "
                          "published or carried out on MQTT until key prefix in section [MQTT] "
                          "gives this program a prefix of its own")
               .arg(m_prefix, owner));
}

void CMqttBridge::ClosedSoon(const QString& reason)
{
    // Connected does not reset this flag, so a broker that accepts and closes over and over cannot
    // fill the list with this line.
    if (m_closedSoonReported)
        return;
    m_closedSoonReported = true;
    Report(QStringLiteral("MQTT connection to %1 failed: the broker closed it soon after accepting "
                          "it (%2); another client may be using the client id %3. Connecting "
                          "again less and less often")
               .arg(m_broker, reason, m_clientId));
}

void CMqttBridge::Report(const QString& text)
{
    m_messages->Append(text);
    // The syslog is asked for at each report rather than stored, and the function that gives it
    // may itself be empty.
    NotifySyslog(m_syslog ? m_syslog() : nullptr, kFacility, kSeverity, kTag, text);
}

void CMqttBridge::ReportIgnored()
{
    // While the timer runs a report is already due, and the ignored messages stay counted in the
    // link until TakeIgnored fetches them.
    if (!m_link || m_ignoredTimer.isActive())
        return;
    const auto now = std::chrono::steady_clock::now();
    // With the last report 20 seconds ago, 40 seconds are left and the timer is set to 40000 ms.
    // Rounding up avoids waking before the period is over; if the timer still fires early, this
    // branch sets it again for the rest.
    if (m_lastIgnoredReport && now - *m_lastIgnoredReport < kIgnoredReportPeriod) {
        const auto left = kIgnoredReportPeriod - (now - *m_lastIgnoredReport);
        m_ignoredTimer.start(std::chrono::ceil<std::chrono::milliseconds>(left));
        return;
    }
    const CMqttLink::Ignored ignored = m_link->TakeIgnored();
    // Returning before the time is stored means that a look which found nothing does not start a
    // new waiting period.
    if (ignored.count == 0)
        return;
    m_lastIgnoredReport = now;
    m_messages->Append(
        QStringLiteral("MQTT: %1 messages on the set topics ignored, the last on %2: \"%3\"")
            .arg(QString::number(ignored.count), ignored.topic, ignored.payload));
}

} // namespace quorvel
