#include "RemoteControl.h"

#include "BoardDriver.h"
#include "DriverCodes.h"
#include "ReadBack.h"

namespace quorvel {
namespace {

constexpr size_t kReceiveBuffer = 8192;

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
    m_sender.OpenSender(INADDR_BROADCAST, port, 1);
    m_sender.Send(record.constData(), size_t(record.size()));
    m_sender.Close();
}

void CRemoteControl::PollRemoteControl()
{
    remote::BoardStates states = ReadBoard(true);

    // The listener opens with the first tick and stays open.
    if (!m_listening) {
        m_listening = true;
        m_listener.OpenListener(0, remote::kListenPort);
    }
    QByteArray datagram(kReceiveBuffer, '\0');
    const int received = m_listener.Receive(datagram.data(), kReceiveBuffer);
    datagram.truncate(received);

    const auto [userName, password] = m_login();
    if (received == remote::kDiscoveryLength && remote::IsDiscoveryRequest(datagram)) {
        const QByteArray credential = remote::CredentialRecord(m_macText, userName, password);
        for (const int port : remote::kBroadcastPorts) {
            Broadcast(remote::StatusRecord(m_macText, states, userName, remote::FormForPort(port)),
                      port);
            Broadcast(credential, port);
        }
    }

    if (received == remote::kSwitchLength) {
        if (const auto to = remote::MatchSwitchCommand(datagram, m_macText)) {
            SetPower1State(m_board(), to->power1 ? 1 : 0);
            SetPower2State(m_board(), to->power2 ? 1 : 0);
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
