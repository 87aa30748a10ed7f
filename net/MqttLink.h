#pragma once

#include "net/MqttTopics.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace quorvel {

// One connection to an MQTT broker through libmosquitto, run on a thread of
// its own so that neither a name lookup, a connect, a TLS handshake nor a
// flood of messages holds the thread the link was made on. What the user
// interface must hear is handed to that thread through its event loop:
// connects, failures, and the set commands, in a queue of bounded length.
// Messages that carry no command are dropped on the link's thread and only
// counted.
//
// The link keeps the retained messages given to it and publishes all of them
// at every connect, after the availability "online"; the broker holds the
// last will "offline" for a connection that ends without a goodbye. It
// connects again by itself, waiting longer after each failure (1 s up to
// 30 s).
class CMqttLink final : public QObject {
public:
    struct Options {
        std::string host = "127.0.0.1";
        int port = 1883;
        std::string clientId;
        std::string username;  // no login when empty
        std::string password;
        bool tls = false;
        std::string cafile;  // the system's CA folder when empty
        bool insecure = false;
        std::string availabilityTopic;  // "online" at connect; the will says "offline"
        std::vector<std::string> subscriptions;
        std::chrono::seconds keepalive{30};
    };
    // Runs on the link's thread for every message.
    using CommandParser = std::function<std::optional<mqtt::SetCommand>(
        std::string_view topic, std::string_view payload)>;
    // Called on the thread the link was made on.
    struct Events {
        std::function<void()> connected;
        std::function<void(const QString& reason)> failed;
        std::function<void(const mqtt::SetCommand&)> command;
        std::function<void()> ignored;  // TakeIgnored() has more to tell
    };

    // Commands waiting for the user-interface thread, only the newest for
    // each output; the bound guards against anything else piling up.
    static constexpr size_t kMaxQueuedCommands = 16;

    CMqttLink(Options options, CommandParser parser, Events events, QObject* parent = nullptr);
    ~CMqttLink() override;

    void Start();
    // Publishes "offline" when connected, waits for the broker to take it
    // for at most wait, and ends the connection and the thread.
    void Stop(std::chrono::milliseconds wait = std::chrono::milliseconds(1000));

    // Kept for every later connect, and published now when connected. A
    // topic given again replaces its payload.
    void SetRetained(const QByteArray& topic, const QByteArray& payload);

    // The messages dropped since the last call.
    quint64 TakeIgnored() { return m_ignored.exchange(0); }

private:
    void Run();
    bool Setup();
    void WaitBeforeRetry(std::chrono::seconds delay);
    void PublishAllLocked();
    void SayGoodbye();
    QString FailureReason(int rc, int err) const;

    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void OnPublish(mosquitto*, void* self, int mid);
    static void OnLog(mosquitto*, void* self, int level, const char* text);

    void Post(std::function<void()> call);
    void DrainCommands();

    const Options m_options;
    const CommandParser m_parser;
    const Events m_events;
    mosquitto* m_mosq = nullptr;
    std::thread m_thread;
    std::chrono::milliseconds m_goodbyeWait{1000};

    std::mutex m_stopMutex;
    std::condition_variable m_stopSignal;
    std::atomic<bool> m_stop{false};

    // The retained messages, in the order first given, and whether the
    // broker has accepted the connection; publishing happens under the
    // lock so that a newer payload never goes out before an older one.
    std::mutex m_retainedMutex;
    std::vector<mqtt::Retained> m_retained;
    bool m_connected = false;

    std::mutex m_commandMutex;
    std::deque<mqtt::SetCommand> m_commands;
    std::atomic<quint64> m_ignored{0};

    // Link thread only.
    QString m_refusal;    // the broker's answer to the last connect
    QString m_lastError;  // the library's last error line (TLS reasons)
    std::atomic<int> m_goodbyeMid{-1};
    std::atomic<bool> m_goodbyeDone{false};
};

} // namespace quorvel
