#pragma once

#include "net/MqttTopics.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvel {

// One connection to an MQTT broker through libmosquitto, run on a thread of
// its own so that neither a name lookup, a connect, a TLS handshake nor a
// flood of messages holds the thread the link was made on. What the user
// interface must hear is handed to that thread through its event loop:
// connects, failures, and the set commands, in a queue of bounded length.
// Messages that carry no command are dropped on the link's thread and only
// counted, the last one kept in short to be shown.
//
// The parser runs on the link's thread and may still run just after the
// link is gone: it must hold what it uses by value.
//
// The link keeps the retained messages given to it and publishes all of them
// at every connect, then the availability ("online", or "offline" while
// SetAvailable(false) holds); the broker holds the last will "offline" for a
// connection that ends without a goodbye. It connects again by itself,
// waiting longer after each failure (1 s up to 30 s); a connection that the
// broker closes soon after accepting it (another client with the same id)
// does not start that wait over.
//
// With an owner topic, the link first reads the retained owner and
// availability: when another client's id is the owner and the availability
// says "online", the prefix is held by another live program and the link
// publishes nothing, subscribes to nothing, and ends. Otherwise it names
// itself the owner (retained) and goes on.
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
        std::string ownerTopic;  // none: no check for a held prefix
        std::vector<std::string> subscriptions;
        std::chrono::seconds keepalive{30};
        // How long the broker may take to accept a connection.
        std::chrono::seconds connackWait{10};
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
        // The owner topic names this other client, which is online; the
        // link has ended.
        std::function<void(const QString& owner)> held;
        // The broker closed the connection soon after accepting it.
        std::function<void(const QString& reason)> closedSoon;
    };

    // Commands waiting for the user-interface thread, only the newest for
    // each output; the bound guards against anything else piling up.
    static constexpr size_t kMaxQueuedCommands = 16;

    CMqttLink(Options options, CommandParser parser, Events events, QObject* parent = nullptr);
    ~CMqttLink() override;

    // Once: a stopped link does not start again.
    void Start();
    // Publishes "offline" when connected, waits for the broker to take it
    // for at most wait, and ends the connection. Returns within about wait
    // whatever the network does: a thread still held past that (a name
    // lookup that gets no answer) is left to end by itself, and the link
    // hears nothing more from it.
    void Stop(std::chrono::milliseconds wait = std::chrono::milliseconds(1000));

    // Kept for every later connect, and published now when connected. A
    // topic given again replaces its payload.
    void SetRetained(const QByteArray& topic, const QByteArray& payload);

    // Whether the availability says "online" (the default) or "offline";
    // published now when connected.
    void SetAvailable(bool available);

    // The messages dropped since the last call, and the last of them.
    struct Ignored {
        quint64 count = 0;
        QString topic;    // as mqtt::Excerpt shows it
        QString payload;  // its first characters, as mqtt::Excerpt shows them
    };
    Ignored TakeIgnored();

private:
    // What the link's thread works with. The thread shares it, so that a
    // thread that ends after the link finds it still there.
    class Session;

    void DrainCommands();

    const Events m_events;
    std::shared_ptr<Session> m_session;
    std::thread m_thread;
};

} // namespace quorvel
