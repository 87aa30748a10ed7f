#include "net/MqttLink.h"

#include <mosquitto.h>

#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace quorvel {
namespace {

constexpr auto kFirstRetry = std::chrono::seconds(1);
constexpr auto kLongestRetry = std::chrono::seconds(30);
// How long one pass of the loop waits for the socket; also how soon the
// thread sees a stop.
constexpr int kLoopMillis = 100;
constexpr char kSystemCaFolder[] = "/etc/ssl/certs";

void InitLibraryOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

} // namespace

CMqttLink::CMqttLink(Options options, CommandParser parser, Events events, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_parser(std::move(parser)),
      m_events(std::move(events))
{
}

CMqttLink::~CMqttLink()
{
    Stop(std::chrono::milliseconds(0));
}

void CMqttLink::Start()
{
    if (m_thread.joinable())
        return;
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
}

void CMqttLink::Stop(std::chrono::milliseconds wait)
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_stopMutex);
        m_goodbyeWait = wait;
        m_stop = true;
    }
    m_stopSignal.notify_all();
    m_thread.join();
    if (m_mosq) {
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
    }
}

void CMqttLink::SetRetained(const QByteArray& topic, const QByteArray& payload)
{
    std::lock_guard lock(m_retainedMutex);
    auto it = std::find_if(m_retained.begin(), m_retained.end(),
                           [&topic](const mqtt::Retained& r) { return r.topic == topic; });
    if (it == m_retained.end())
        m_retained.push_back({topic, payload});
    else
        it->payload = payload;
    if (m_connected) {
        mosquitto_publish(m_mosq, nullptr, topic.constData(), int(payload.size()),
                          payload.constData(), 0, true);
    }
}

bool CMqttLink::Setup()
{
    InitLibraryOnce();
    m_mosq = mosquitto_new(m_options.clientId.empty() ? nullptr : m_options.clientId.c_str(), true,
                           this);
    if (!m_mosq)
        return false;
    // Publishing from the user-interface thread only queues; this thread
    // writes.
    mosquitto_threaded_set(m_mosq, true);
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(m_mosq, &CMqttLink::OnConnect);
    mosquitto_message_callback_set(m_mosq, &CMqttLink::OnMessage);
    mosquitto_publish_callback_set(m_mosq, &CMqttLink::OnPublish);
    mosquitto_log_callback_set(m_mosq, &CMqttLink::OnLog);
    if (!m_options.username.empty()) {
        mosquitto_username_pw_set(m_mosq, m_options.username.c_str(),
                                  m_options.password.empty() ? nullptr
                                                             : m_options.password.c_str());
    }
    if (!m_options.availabilityTopic.empty()) {
        mosquitto_will_set(m_mosq, m_options.availabilityTopic.c_str(), 7, "offline", 1, true);
    }
    if (m_options.tls) {
        const bool ownCa = !m_options.cafile.empty();
        const int rc = mosquitto_tls_set(m_mosq, ownCa ? m_options.cafile.c_str() : nullptr,
                                         ownCa ? nullptr : kSystemCaFolder, nullptr, nullptr,
                                         nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            m_lastError = QString::fromUtf8(mosquitto_strerror(rc));
            return false;
        }
        mosquitto_tls_insecure_set(m_mosq, m_options.insecure);
    }
    return true;
}

void CMqttLink::Run()
{
    if (!Setup()) {
        const QString reason = QStringLiteral("MQTT client cannot start: ") + m_lastError;
        Post([this, reason] { m_events.failed(reason); });
        return;
    }
    auto delay = kFirstRetry;
    while (!m_stop) {
        m_refusal.clear();
        m_lastError.clear();
        // The connect only starts here; the TLS handshake and the broker's
        // answer come in the loop.
        int rc = mosquitto_connect_async(m_mosq, m_options.host.c_str(), m_options.port,
                                         int(m_options.keepalive.count()));
        int err = errno;
        while (rc == MOSQ_ERR_SUCCESS && !m_stop) {
            rc = mosquitto_loop(m_mosq, kLoopMillis, 1);
            err = errno;
        }
        if (m_stop)
            break;
        bool wasConnected = false;
        {
            std::lock_guard lock(m_retainedMutex);
            wasConnected = m_connected;
            m_connected = false;
        }
        mosquitto_disconnect(m_mosq);
        if (wasConnected)
            delay = kFirstRetry;
        const QString reason = FailureReason(rc, err);
        Post([this, reason] { m_events.failed(reason); });
        WaitBeforeRetry(delay);
        delay = std::min<std::chrono::seconds>(delay * 2, kLongestRetry);
    }
    SayGoodbye();
}

void CMqttLink::WaitBeforeRetry(std::chrono::seconds delay)
{
    std::unique_lock lock(m_stopMutex);
    m_stopSignal.wait_for(lock, delay, [this] { return m_stop.load(); });
}

void CMqttLink::SayGoodbye()
{
    bool connected = false;
    {
        std::lock_guard lock(m_retainedMutex);
        connected = m_connected;
        m_connected = false;
    }
    if (connected && !m_options.availabilityTopic.empty() && m_goodbyeWait.count() > 0) {
        int mid = 0;
        m_goodbyeDone = false;
        // Set before the acknowledgement can be read: it comes in the loop.
        if (mosquitto_publish(m_mosq, &mid, m_options.availabilityTopic.c_str(), 7, "offline", 1,
                              true) == MOSQ_ERR_SUCCESS) {
            m_goodbyeMid = mid;
            const auto deadline = std::chrono::steady_clock::now() + m_goodbyeWait;
            while (!m_goodbyeDone && std::chrono::steady_clock::now() < deadline &&
                   mosquitto_loop(m_mosq, kLoopMillis, 1) == MOSQ_ERR_SUCCESS) {
            }
        }
    }
    mosquitto_disconnect(m_mosq);
    // Sends the DISCONNECT packet queued above.
    mosquitto_loop(m_mosq, 0, 1);
}

QString CMqttLink::FailureReason(int rc, int err) const
{
    if (!m_refusal.isEmpty())
        return m_refusal;
    QString reason = rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(std::strerror(err))
                                          : QString::fromUtf8(mosquitto_strerror(rc));
    if (!m_lastError.isEmpty())
        reason += QStringLiteral(" (%1)").arg(m_lastError);
    return reason;
}

void CMqttLink::PublishAllLocked()
{
    for (const mqtt::Retained& r : m_retained) {
        mosquitto_publish(m_mosq, nullptr, r.topic.constData(), int(r.payload.size()),
                          r.payload.constData(), 0, true);
    }
    if (!m_options.availabilityTopic.empty())
        mosquitto_publish(m_mosq, nullptr, m_options.availabilityTopic.c_str(), 6, "online", 1,
                          true);
}

void CMqttLink::OnConnect(mosquitto* mosq, void* self, int rc)
{
    auto* link = static_cast<CMqttLink*>(self);
    if (rc != 0) {
        link->m_refusal = QString::fromUtf8(mosquitto_connack_string(rc));
        return;
    }
    for (const std::string& topic : link->m_options.subscriptions)
        mosquitto_subscribe(mosq, nullptr, topic.c_str(), 1);
    {
        std::lock_guard lock(link->m_retainedMutex);
        link->m_connected = true;
        link->PublishAllLocked();
    }
    link->Post([link] { link->m_events.connected(); });
}

void CMqttLink::OnMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    auto* link = static_cast<CMqttLink*>(self);
    const std::string_view topic = message->topic ? message->topic : "";
    const std::string_view payload(static_cast<const char*>(message->payload),
                                   size_t(std::max(message->payloadlen, 0)));
    // A retained command would be carried out again at every connect, long
    // after whoever sent it meant it.
    const std::optional<mqtt::SetCommand> command =
        message->retain ? std::nullopt : link->m_parser(topic, payload);
    bool queued = false;
    bool first = false;
    if (command) {
        std::lock_guard lock(link->m_commandMutex);
        first = link->m_commands.empty();
        // Only the newest command for an output matters while it waits.
        const auto same = std::find_if(
            link->m_commands.begin(), link->m_commands.end(),
            [&](const mqtt::SetCommand& waiting) { return waiting.output == command->output; });
        if (same != link->m_commands.end()) {
            *same = *command;
            queued = true;
        } else if (link->m_commands.size() < kMaxQueuedCommands) {
            link->m_commands.push_back(*command);
            queued = true;
        }
    }
    if (queued) {
        // One call waits in the event loop for the whole queue.
        if (first)
            link->Post([link] { link->DrainCommands(); });
        return;
    }
    // Told once until taken, however many follow.
    if (link->m_ignored.fetch_add(1) == 0)
        link->Post([link] { link->m_events.ignored(); });
}

void CMqttLink::OnPublish(mosquitto*, void* self, int mid)
{
    auto* link = static_cast<CMqttLink*>(self);
    if (mid == link->m_goodbyeMid)
        link->m_goodbyeDone = true;
}

void CMqttLink::OnLog(mosquitto*, void* self, int level, const char* text)
{
    if (level == MOSQ_LOG_ERR)
        static_cast<CMqttLink*>(self)->m_lastError = QString::fromUtf8(text);
}

void CMqttLink::Post(std::function<void()> call)
{
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void CMqttLink::DrainCommands()
{
    std::deque<mqtt::SetCommand> commands;
    {
        std::lock_guard lock(m_commandMutex);
        commands.swap(m_commands);
    }
    for (const mqtt::SetCommand& command : commands)
        m_events.command(command);
}

} // namespace quorvel
