#pragma once

#include "device/BoardDevice.h"
#include "net/RemoteRecords.h"
#include "net/UdpEndpoint.h"

#include <QString>

#include <functional>

namespace quorvel {

class CReadBack;

// The remote-control service: once a tick it reads the board, answers at most
// one request from the LAN (discovery or switch command) and broadcasts a
// change notification whenever an output or input differs from what it last
// broadcast.
//
// It listens on one endpoint for the whole run and broadcasts from another,
// so requests that arrive while it broadcasts wait their turn. Its own
// broadcasts to the port it listens on are passed over: they are not requests.
class CRemoteControl {
public:
    using BoardAccess = std::function<IBoardDevice*()>;
    // The remote-control login, as the board connection last set it.
    using Login = std::function<std::pair<QString, QString>()>;

    CRemoteControl(BoardAccess board, CReadBack& readBack, Login login);

    void SetMacText(const QString& macText) { m_macText = macText; }
    const QString& MacText() const { return m_macText; }

    void PollRemoteControl();

    int ListeningPort() const { return m_listener.BoundPort(); }

private:
    remote::BoardStates ReadBoard(bool readInputs);
    void Broadcast(const QByteArray& record, int port);
    // Takes the first waiting datagram that is not one of this service's own
    // broadcasts; empty when none waits.
    QByteArray ReceiveRequest();
    bool IsOwnBroadcast(const sockaddr_in& from) const;

    BoardAccess m_board;
    CReadBack& m_readBack;
    Login m_login;
    QString m_macText;
    CUdpEndpoint m_listener;
    CUdpEndpoint m_sender;
    bool m_listening = false;
    uint8_t m_inputBits = 0x03;  // kept when a read fails
    // What the last change notification said; none before the first.
    std::optional<remote::BoardStates> m_notified;
};

} // namespace quorvel
