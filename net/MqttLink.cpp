#include "net/MqttLink.h"

#include <mosquitto.h>

#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#include <unistd.h>

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFirstRetry = std::chrono::seconds(1);
constexpr auto kLongestRetry = std::chrono::seconds(30);
// How long one pass of the loop waits for the socket; also how soon the
// thread sees a stop.
constexpr auto kLoop = std::chrono::milliseconds(100);
// Beyond the goodbye's wait, how long a stop gives the thread to see it and
// end before the link lets it go.
constexpr auto kStopGrace = std::chrono::milliseconds(150);
constexpr char kSystemCaFolder[] = "/etc/ssl/certs";
// A connection the broker closes sooner than this after accepting it was
// most likely taken over by another client with the same id: the wait before
// the next connect goes on growing.
constexpr auto kShortSession = std::chrono::seconds(5);

QString ReasonText(const char* text)
{
    // libmosquitto's log lines end in a newline.
    return QString::fromUtf8(text).trimmed();
}

void InitLibraryOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

} // namespace

// The link's thread runs Run(). The link's own thread calls only RequestStop,
// WaitUntilEnded, Disown, SetRetained, TakeCommands and TakeIgnored. Nothing
// here reaches the link once Disown has returned.
class CMqttLink::Session {
public:
    Session(Options options, CommandParser parser, CMqttLink* owner)
        : m_options(std::move(options)), m_parser(std::move(parser)), m_owner(owner)
    {
    }

    void Run();

    void RequestStop(Clock::time_point goodbyeDeadline);
    // Whether the thread has ended by the deadline.
    bool WaitUntilEnded(Clock::time_point deadline);
    void Disown();

    void SetRetained(const QByteArray& topic, const QByteArray& payload);
    void SetAvailable(bool available);
    std::deque<mqtt::SetCommand> TakeCommands();
    Ignored TakeIgnored()
    {
        std::lock_guard lock(m_ignoredMutex);
        return std::exchange(m_ignored, {});
    }

private:
    void Connect();
    bool Setup();
    void WaitBeforeRetry(std::chrono::seconds delay);
    void PublishAllLocked();
    void PublishAvailabilityLocked();
    // After the broker accepted the connection (and the owner check passed).
    void BeginPublishing();
    void CheckOwner();
    std::string ProbeTopic() const { return m_options.ownerTopic + "/probe/" + m_options.clientId; }
    bool IsCheckTopic(std::string_view topic) const;
    void SayGoodbye();
    QString FailureReason(int rc, int err) const;
    // Queues call for the link's thread unless the link has let go.
    void Post(std::function<void(CMqttLink&)> call);

    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void OnPublish(mosquitto*, void* self, int mid);
    static void OnLog(mosquitto*, void* self, int level, const char* text);

    const Options m_options;
    const CommandParser m_parser;
    mosquitto* m_mosq = nullptr;

    std::mutex m_ownerMutex;
    CMqttLink* m_owner;

    std::mutex m_stopMutex;
    std::condition_variable m_stopSignal;  // a stop, and the thread's end
    std::atomic<bool> m_stop{false};
    Clock::time_point m_goodbyeDeadline;   // set with m_stop
    bool m_ended = false;

    // The retained messages, in the order first given, and whether the
    // broker has accepted the connection; publishing happens under the
    // lock so that a newer payload never goes out before an older one.
    std::mutex m_retainedMutex;
    std::vector<mqtt::Retained> m_retained;
    bool m_connected = false;
    bool m_available = true;

    std::mutex m_commandMutex;
    std::deque<mqtt::SetCommand> m_commands;
    std::mutex m_ignoredMutex;
    Ignored m_ignored;

    // Link thread only.
    QString m_refusal;    // the broker's answer to the last connect
    QString m_lastError;  // the library's last error line (TLS reasons)
    std::atomic<int> m_goodbyeMid{-1};
    std::atomic<bool> m_goodbyeDone{false};
    bool m_accepted = false;  // this connect's CONNACK accepted it
    Clock::time_point m_acceptedAt;
    bool m_checking = false;  // reading the owner and availability
    Clock::time_point m_checkDeadline;
    std::string m_seenOwner;
    std::string m_seenAvailability;
    bool m_held = false;
};

// ---- The link, on the thread it was made on -----------------------------

CMqttLink::CMqttLink(Options options, CommandParser parser, Events events, QObject* parent)
    : QObject(parent), m_events(std::move(events)),
      m_session(std::make_shared<Session>(std::move(options), std::move(parser), this))
{
}

CMqttLink::~CMqttLink()
{
    Stop(std::chrono::milliseconds(0));
    m_session->Disown();
}

void CMqttLink::Start()
{
    if (m_thread.joinable())
        return;
    m_thread = std::thread([session = m_session] { session->Run(); });
}

void CMqttLink::Stop(std::chrono::milliseconds wait)
{
    if (!m_thread.joinable())
        return;
    const Clock::time_point deadline = Clock::now() + wait;
    m_session->RequestStop(deadline);
    // A thread held in a name lookup cannot be woken: it keeps the session
    // and ends when the lookup gives up.
    if (m_session->WaitUntilEnded(deadline + kStopGrace))
        m_thread.join();
    else
        m_thread.detach();
    m_session->Disown();
}

void CMqttLink::SetRetained(const QByteArray& topic, const QByteArray& payload)
{
    m_session->SetRetained(topic, payload);
}

CMqttLink::Ignored CMqttLink::TakeIgnored()
{
    return m_session->TakeIgnored();
}

void CMqttLink::DrainCommands()
{
    for (const mqtt::SetCommand& command : m_session->TakeCommands())
        m_events.command(command);
}

// ---- The session, on either thread ----------------------------------------

void CMqttLink::Session::RequestStop(Clock::time_point goodbyeDeadline)
{
    {
        std::lock_guard lock(m_stopMutex);
        m_goodbyeDeadline = goodbyeDeadline;
        m_stop = true;
    }
    m_stopSignal.notify_all();
}

bool CMqttLink::Session::WaitUntilEnded(Clock::time_point deadline)
{
    std::unique_lock lock(m_stopMutex);
    return m_stopSignal.wait_until(lock, deadline, [this] { return m_ended; });
}

void CMqttLink::Session::Disown()
{
    std::lock_guard lock(m_ownerMutex);
    m_owner = nullptr;
}

void CMqttLink::Session::Post(std::function<void(CMqttLink&)> call)
{
    std::lock_guard lock(m_ownerMutex);
    if (!m_owner)
        return;
    CMqttLink* link = m_owner;
    // Dropped by Qt if the link is deleted before the call comes up.
    QMetaObject::invokeMethod(
        link, [link, call = std::move(call)] { call(*link); }, Qt::QueuedConnection);
}

void CMqttLink::SetAvailable(bool available)
{
    m_session->SetAvailable(available);
}

void CMqttLink::Session::SetAvailable(bool available)
{
    std::lock_guard lock(m_retainedMutex);
    if (m_available == available)
        return;
    m_available = available;
    if (m_connected)
        PublishAvailabilityLocked();
}

void CMqttLink::Session::SetRetained(const QByteArray& topic, const QByteArray& payload)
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

std::deque<mqtt::SetCommand> CMqttLink::Session::TakeCommands()
{
    std::deque<mqtt::SetCommand> commands;
    std::lock_guard lock(m_commandMutex);
    commands.swap(m_commands);
    return commands;
}

// ---- The session, on the link's thread ------------------------------------

void CMqttLink::Session::Run()
{
    Connect();
    {
        // Nothing publishes on the client after this: m_connected is false.
        std::lock_guard lock(m_retainedMutex);
        if (m_mosq)
            mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
    }
    {
        std::lock_guard lock(m_stopMutex);
        m_ended = true;
    }
    m_stopSignal.notify_all();
}

void CMqttLink::Session::Connect()
{
    if (!Setup()) {
        const QString reason = QStringLiteral("MQTT client cannot start: ") + m_lastError;
        Post([reason](CMqttLink& link) { link.m_events.failed(reason); });
        return;
    }
    auto delay = kFirstRetry;
    while (!m_stop) {
        m_refusal.clear();
        m_lastError.clear();
        m_accepted = false;
        m_checking = false;
        // The connect only starts here; the TLS handshake and the broker's
        // answer come in the loop. The name lookup, though, happens here and
        // may take as long as the resolver likes.
        int rc = mosquitto_connect_async(m_mosq, m_options.host.c_str(), m_options.port,
                                         int(m_options.keepalive.count()));
        int err = errno;
        const Clock::time_point connackDeadline = Clock::now() + m_options.connackWait;
        bool noConnack = false;
        while (rc == MOSQ_ERR_SUCCESS && !m_stop && !m_held) {
            rc = mosquitto_loop(m_mosq, int(kLoop.count()), 1);
            err = errno;
            if (rc == MOSQ_ERR_SUCCESS && !m_accepted && m_refusal.isEmpty() &&
                Clock::now() >= connackDeadline) {
                noConnack = true;
                break;
            }
            // A broker that drops the probe (an ACL without the owner
            // topics) cannot tell: the prefix counts as free.
            if (m_checking && Clock::now() >= m_checkDeadline)
                BeginPublishing();
        }
        if (m_stop)
            break;
        if (m_held) {
            // Acknowledges the probe before the goodbye.
            mosquitto_loop(m_mosq, 10, 1);
            const QString owner = QString::fromStdString(m_seenOwner);
            Post([owner](CMqttLink& link) {
                if (link.m_events.held)
                    link.m_events.held(owner);
            });
            break;
        }
        bool wasConnected = false;
        {
            std::lock_guard lock(m_retainedMutex);
            wasConnected = m_connected;
            m_connected = false;
        }
        mosquitto_disconnect(m_mosq);
        const bool closedSoon = wasConnected && Clock::now() - m_acceptedAt < kShortSession;
        if (wasConnected && !closedSoon)
            delay = kFirstRetry;
        const QString reason =
            noConnack ? QStringLiteral("no CONNACK came from the broker within %1 s")
                            .arg(m_options.connackWait.count())
                      : FailureReason(rc, err);
        if (closedSoon) {
            Post([reason](CMqttLink& link) {
                if (link.m_events.closedSoon)
                    link.m_events.closedSoon(reason);
                else
                    link.m_events.failed(reason);
            });
        } else {
            Post([reason](CMqttLink& link) { link.m_events.failed(reason); });
        }
        WaitBeforeRetry(delay);
        delay = std::min<std::chrono::seconds>(delay * 2, kLongestRetry);
    }
    SayGoodbye();
}

bool CMqttLink::Session::Setup()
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
    mosquitto_connect_callback_set(m_mosq, &Session::OnConnect);
    mosquitto_message_callback_set(m_mosq, &Session::OnMessage);
    mosquitto_publish_callback_set(m_mosq, &Session::OnPublish);
    mosquitto_log_callback_set(m_mosq, &Session::OnLog);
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
        if (ownCa && ::access(m_options.cafile.c_str(), R_OK) != 0) {
            m_lastError = QStringLiteral("CA file %1 cannot be read (%2)")
                              .arg(QString::fromStdString(m_options.cafile),
                                   QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        const int rc = mosquitto_tls_set(m_mosq, ownCa ? m_options.cafile.c_str() : nullptr,
                                         ownCa ? nullptr : kSystemCaFolder, nullptr, nullptr,
                                         nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            m_lastError = ReasonText(mosquitto_strerror(rc));
            return false;
        }
        mosquitto_tls_insecure_set(m_mosq, m_options.insecure);
    }
    return true;
}

void CMqttLink::Session::WaitBeforeRetry(std::chrono::seconds delay)
{
    std::unique_lock lock(m_stopMutex);
    m_stopSignal.wait_for(lock, delay, [this] { return m_stop.load(); });
}

void CMqttLink::Session::SayGoodbye()
{
    bool connected = false;
    {
        std::lock_guard lock(m_retainedMutex);
        connected = m_connected;
        m_connected = false;
    }
    Clock::time_point deadline;
    {
        std::lock_guard lock(m_stopMutex);
        deadline = m_goodbyeDeadline;
    }
    if (connected && !m_options.availabilityTopic.empty() && Clock::now() < deadline) {
        int mid = 0;
        m_goodbyeDone = false;
        // Set before the acknowledgement can be read: it comes in the loop.
        if (mosquitto_publish(m_mosq, &mid, m_options.availabilityTopic.c_str(), 7, "offline", 1,
                              true) == MOSQ_ERR_SUCCESS) {
            m_goodbyeMid = mid;
            for (auto left = deadline - Clock::now(); !m_goodbyeDone && left > left.zero();
                 left = deadline - Clock::now()) {
                const auto pass = std::min<Clock::duration>(left, kLoop);
                const auto millis = std::chrono::ceil<std::chrono::milliseconds>(pass);
                if (mosquitto_loop(m_mosq, int(millis.count()), 1) != MOSQ_ERR_SUCCESS)
                    break;
            }
        }
    }
    mosquitto_disconnect(m_mosq);
    // Writes the DISCONNECT packet queued above before anything is read, so
    // that the broker drops the last will; a read first could close the
    // socket with the packet still queued.
    mosquitto_loop_write(m_mosq, 1);
    for (int pass = 0; pass < 10; ++pass) {
        if (mosquitto_loop(m_mosq, 10, 1) != MOSQ_ERR_SUCCESS)
            break;
    }
}

QString CMqttLink::Session::FailureReason(int rc, int err) const
{
    if (!m_refusal.isEmpty())
        return m_refusal;
    QString reason = rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(std::strerror(err)).trimmed()
                                          : ReasonText(mosquitto_strerror(rc));
    if (!m_lastError.isEmpty())
        reason += QStringLiteral(" (%1)").arg(m_lastError);
    return reason;
}

void CMqttLink::Session::PublishAllLocked()
{
    for (const mqtt::Retained& r : m_retained) {
        mosquitto_publish(m_mosq, nullptr, r.topic.constData(), int(r.payload.size()),
                          r.payload.constData(), 0, true);
    }
    PublishAvailabilityLocked();
}

void CMqttLink::Session::PublishAvailabilityLocked()
{
    if (m_options.availabilityTopic.empty())
        return;
    const std::string_view payload = m_available ? "online" : "offline";
    mosquitto_publish(m_mosq, nullptr, m_options.availabilityTopic.c_str(), int(payload.size()),
                      payload.data(), 1, true);
}

bool CMqttLink::Session::IsCheckTopic(std::string_view topic) const
{
    return !m_options.ownerTopic.empty() &&
           (topic == m_options.ownerTopic || topic == ProbeTopic() ||
            topic == m_options.availabilityTopic);
}

// The broker hands out the retained owner and availability on the
// subscriptions before it passes on the probe published after them: when the
// probe comes back, all that is retained has been read.
void CMqttLink::Session::CheckOwner()
{
    m_checking = true;
    m_checkDeadline = Clock::now() + m_options.connackWait;
    m_seenOwner.clear();
    m_seenAvailability.clear();
    const std::string probe = ProbeTopic();
    for (const std::string* topic : {&m_options.ownerTopic, &m_options.availabilityTopic, &probe})
        mosquitto_subscribe(m_mosq, nullptr, topic->c_str(), 1);
    mosquitto_publish(m_mosq, nullptr, probe.c_str(), 0, nullptr, 1, false);
}

void CMqttLink::Session::BeginPublishing()
{
    m_checking = false;
    if (!m_options.ownerTopic.empty()) {
        const std::string probe = ProbeTopic();
        for (const std::string* topic : {&m_options.ownerTopic, &m_options.availabilityTopic, &probe})
            mosquitto_unsubscribe(m_mosq, nullptr, topic->c_str());
        mosquitto_publish(m_mosq, nullptr, m_options.ownerTopic.c_str(),
                          int(m_options.clientId.size()), m_options.clientId.data(), 1, true);
    }
    for (const std::string& topic : m_options.subscriptions)
        mosquitto_subscribe(m_mosq, nullptr, topic.c_str(), 1);
    {
        std::lock_guard lock(m_retainedMutex);
        m_connected = true;
        PublishAllLocked();
    }
    Post([](CMqttLink& link) { link.m_events.connected(); });
}

void CMqttLink::Session::OnConnect(mosquitto*, void* self, int rc)
{
    auto* session = static_cast<Session*>(self);
    if (rc != 0) {
        session->m_refusal = ReasonText(mosquitto_connack_string(rc));
        return;
    }
    session->m_accepted = true;
    session->m_acceptedAt = Clock::now();
    if (session->m_options.ownerTopic.empty())
        session->BeginPublishing();
    else
        session->CheckOwner();
}

void CMqttLink::Session::OnMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    auto* session = static_cast<Session*>(self);
    // Once stopping, nothing more is carried out.
    if (session->m_stop)
        return;
    const std::string_view topic = message->topic ? message->topic : "";
    const std::string_view payload(static_cast<const char*>(message->payload),
                                   size_t(std::max(message->payloadlen, 0)));
    if (session->IsCheckTopic(topic)) {
        if (!session->m_checking)
            return;  // still in flight when the check ended
        if (topic == session->m_options.ownerTopic)
            session->m_seenOwner = payload;
        else if (topic == session->m_options.availabilityTopic)
            session->m_seenAvailability = payload;
        else if (!session->m_seenOwner.empty() &&
                 session->m_seenOwner != session->m_options.clientId &&
                 session->m_seenAvailability == "online")
            session->m_held = true;
        else
            session->BeginPublishing();
        return;
    }
    // A retained command would be carried out again at every connect, long
    // after whoever sent it meant it.
    const std::optional<mqtt::SetCommand> command =
        message->retain ? std::nullopt : session->m_parser(topic, payload);
    bool queued = false;
    bool first = false;
    if (command) {
        std::lock_guard lock(session->m_commandMutex);
        first = session->m_commands.empty();
        // Only the newest command for an output matters while it waits.
        const auto same = std::find_if(
            session->m_commands.begin(), session->m_commands.end(),
            [&](const mqtt::SetCommand& waiting) { return waiting.output == command->output; });
        if (same != session->m_commands.end()) {
            *same = *command;
            queued = true;
        } else if (session->m_commands.size() < kMaxQueuedCommands) {
            session->m_commands.push_back(*command);
            queued = true;
        }
    }
    if (queued) {
        // One call waits in the event loop for the whole queue.
        if (first)
            session->Post([](CMqttLink& link) { link.DrainCommands(); });
        return;
    }
    // Told once until taken, however many follow; the last one is kept to
    // be shown, in bounds made here so that a huge payload is never copied.
    QString shownTopic = mqtt::Excerpt(topic, mqtt::kTopicExcerptChars);
    QString shownPayload = mqtt::Excerpt(payload, mqtt::kPayloadExcerptChars);
    bool firstIgnored = false;
    {
        std::lock_guard lock(session->m_ignoredMutex);
        firstIgnored = session->m_ignored.count++ == 0;
        session->m_ignored.topic = std::move(shownTopic);
        session->m_ignored.payload = std::move(shownPayload);
    }
    if (firstIgnored)
        session->Post([](CMqttLink& link) { link.m_events.ignored(); });
}

void CMqttLink::Session::OnPublish(mosquitto*, void* self, int mid)
{
    auto* session = static_cast<Session*>(self);
    if (mid == session->m_goodbyeMid)
        session->m_goodbyeDone = true;
}

void CMqttLink::Session::OnLog(mosquitto*, void* self, int level, const char* text)
{
    if (level == MOSQ_LOG_ERR)
        static_cast<Session*>(self)->m_lastError = ReasonText(text);
}

} // namespace quorvel
