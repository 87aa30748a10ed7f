#pragma once

#include "net/RemoteQueue.h"
#include "net/RemoteRecords.h"
#include "net/UdpEndpoint.h"

#include <QString>

#include <ctime>
#include <deque>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace quorvel {

class IBoardService;
class IMessageList;

// The remote-control service: once a tick it reads the board, carries out
// the requests from the LAN that came since the tick before by the rule of
// net/RemoteQueue.h (one discovery answer, one switching to what the last
// switch command asks, one read-back; nothing that waited over 2 s), and
// broadcasts a change notification whenever an output or input differs from
// what it last broadcast. The board is reached through the board service.
//
// It listens on one endpoint for the whole run and broadcasts from another.
// Requests are taken from the listener as they arrive (where an event loop
// runs) and at every tick, and wait in a queue of the listener's receive
// buffer's worth, the newest kept; its own broadcasts and datagrams that
// cannot be requests are passed over as they are taken, so a burst of junk
// neither fills the queue nor delays a request behind it. While neither port
// can be bound it tries again at every tick.
class CRemoteControl {
public:
    // The remote-control login, as the board connection last set it.
    using Login = std::function<std::pair<QString, QString>()>;

    CRemoteControl(IBoardService& board, IMessageList& messages, Login login);
    ~CRemoteControl();

    void SetMacText(const QString& macText) { m_macText = macText; }
    const QString& MacText() const { return m_macText; }

    void PollRemoteControl();
    // A switching asked for on the LAN was read back after its tick had
    // ended (the board answers slowly): its change is notified at once, as
    // when the tick that asked for it read it back itself.
    void LanSwitched();

    // Told the states of every change notification, after it went out.
    using Notified = std::function<void(const remote::BoardStates&)>;
    void SetNotified(Notified notified) { m_onNotified = std::move(notified); }

    // The port the service listens on; 0 while it does not.
    int ListeningPort() const { return m_listener.BoundPort(); }

private:
    // A request as it was taken: its bytes, when the host received it, who
    // sent it.
    struct Taken {
        QByteArray bytes;
        timespec received;
        remote::Sender sender;
    };

    remote::BoardStates ReadBoard(bool readInputs);
    remote::BoardStates StatesShown() const;
    // The states may be told: no board is open, or every point of the open
    // one was read since it opened.
    bool StatesKnown() const;
    void NotifyIfChanged(const remote::BoardStates& states, const QString& userName);
    void Broadcast(const QByteArray& record, int port);
    // Opens the listener when it is not open; reports the first failure with
    // the bind-failure box and the recovery with a message-list line.
    void Listen();
    // Takes what waits in the listener, up to its receive buffer's worth,
    // into the queue.
    void TakeWaiting();
    bool IsOwnBroadcast(const remote::Sender& from) const;

    IBoardService& m_board;
    IMessageList& m_messages;
    Login m_login;
    QString m_macText;
    CUdpEndpoint m_listener;
    std::unique_ptr<QSocketNotifier> m_arrivals;  // the listener has datagrams
    CUdpEndpoint m_sender;
    bool m_listenFailed = false;  // the last try to listen failed
    bool m_boxShown = false;      // and the box said so
    QByteArray m_buffer;          // one datagram as the listener gives it
    std::deque<Taken> m_queue;    // oldest first
    long m_queueCost = 0;         // its worth against the receive buffer
    // What the last change notification said; none before the first.
    std::optional<remote::BoardStates> m_notified;
    bool m_inTick = false;
    Notified m_onNotified;
};

} // namespace quorvel
