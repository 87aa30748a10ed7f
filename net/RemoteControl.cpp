#include "net/RemoteControl.h"

#include "device/BoardDriver.h"
#include "device/DriverCodes.h"
#include "net/LocalAddress.h"
#include "cycle/ReadBack.h"

namespace quorvel {
namespace {

constexpr size_t kReceiveBuffer = 8192;
// A tick broadcasts at most twelve datagrams; this bounds the own ones a
// tick passes over while looking for a request.
constexpr int kMostOwnBroadcasts = 64;

} // namespace

CRemoteControl::CRemoteControl(BoardAccess board, CReadBack& readBack, Login login)
    : m_board(std::move(board)), m_readBack(readBack), m_login(std::move(login))
{
}

remote::BoardStates CRemoteControl::ReadBoard(bool readInputs)
{
    IBoardDevice* board = m_board();
    uint8_t power1 = 0;
    uint8_t power2 = 0;
    GetPower1State(board, &power1);
    GetPower2State(board, &power2);
    if (readInputs)
        ReadInputs(board, &m_inputBits);
    return {power1, power2, !(m_inputBits & kInput1Bit), !(m_inputBits & kInput2Bit)};
}

void CRemoteControl::Broadcast(const QByteArray& record, int port)
{
    // One sending socket for the whole run: its port tells the service's own
    // broadcasts apart when they come back to the listener.
    if (!m_sender.IsOpen())
        m_sender.OpenSender(INADDR_BROADCAST, port, 1);
    m_sender.SetDestinationPort(port);
    m_sender.Send(record.constData(), size_t(record.size()));
}

bool CRemoteControl::IsOwnBroadcast(const sockaddr_in& from) const
{
    const in_port_t senderPort = m_sender.LocalAddress().sin_port;
    return senderPort != 0 && from.sin_port == senderPort && IsLocalAddress(from.sin_addr);
}

QByteArray CRemoteControl::ReceiveRequest()
{
    QByteArray datagram(kReceiveBuffer, '\0');
    int received = 0;
    for (int passed = 0; passed <= kMostOwnBroadcasts; ++passed) {
        received = m_listener.Receive(datagram.data(), kReceiveBuffer);
        if (received <= 0 || !IsOwnBroadcast(m_listener.SenderAddress()))
            break;
        received = 0;
    }
    datagram.truncate(received);
    return datagram;
}

void CRemoteControl::PollRemoteControl()
{
    remote::BoardStates states = ReadBoard(true);

    // The listener opens with the first tick and stays open.
    if (!m_listening) {
        m_listening = true;
        m_listener.OpenListener(0, remote::kListenPort);
    }
    const QByteArray datagram = ReceiveRequest();

    const auto [userName, password] = m_login();
    const remote::RequestAction action = remote::ReadRequest(datagram, m_macText);
    if (action.discovery) {
        const QByteArray credential = remote::CredentialRecord(m_macText, userName, password);
        for (const int port : remote::kBroadcastPorts) {
            Broadcast(remote::StatusRecord(m_macText, states, userName, remote::FormForPort(port)),
                      port);
            Broadcast(credential, port);
        }
    }

    if (action.readBack) {
        if (action.to) {
            SetPower1State(m_board(), action.to->power1 ? 1 : 0);
            SetPower2State(m_board(), action.to->power2 ? 1 : 0);
        }
        m_readBack.ReadBackOutput(1);
        m_readBack.ReadBackOutput(2);
        states = ReadBoard(false);
    }

    if (!m_notified || *m_notified != states) {
        m_notified = states;
        const QByteArray record = remote::ChangeNotification(m_macText, states, userName);
        for (const int port : remote::kBroadcastPorts)
            Broadcast(record, port);
    }
}

} // namespace quorvel
