#include "net/RemoteControl.h"

#include "core/BoardService.h"
#include "core/MessageList.h"
#include "device/DriverCodes.h"
#include "net/LocalAddress.h"

#include <QCoreApplication>
#include <QScopedValueRollback>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace quorvel {
namespace {

constexpr size_t kReceiveBuffer = 8192;
// The least the system counts against a socket's receive buffer for one
// datagram besides its bytes. Counting that much, one reading takes at least
// all that the listener can hold, and stops even while a flood goes on.
constexpr long kLeastDatagramCost = 256;

long Cost(const QByteArray& datagram)
{
    return long(datagram.size()) + kLeastDatagramCost;
}

std::chrono::nanoseconds Since(const timespec& then, const timespec& now)
{
    if (then.tv_sec == 0 && then.tv_nsec == 0)
        return {};  // no time given: as if it had just come
    const auto age = std::chrono::seconds(now.tv_sec - then.tv_sec) +
                     std::chrono::nanoseconds(now.tv_nsec - then.tv_nsec);
    return std::max<std::chrono::nanoseconds>(age, {});
}

// A message box waits for a person in an event loop of its own. Opened
// inside this tick it would hold the tick's timer until it is closed; opened
// from the event loop, it lets the ticks (and the tries to listen) go on.
void ShowBindFailure()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QTimer::singleShot(0, app, &CUdpEndpoint::ReportBindFailure);
    else
        CUdpEndpoint::ReportBindFailure();
}

} // namespace

CRemoteControl::CRemoteControl(IBoardService& board, IMessageList& messages, Login login)
    : m_board(board), m_messages(messages), m_login(std::move(login)),
      m_buffer(qsizetype(kReceiveBuffer), '\0')
{
}

CRemoteControl::~CRemoteControl() = default;

remote::BoardStates CRemoteControl::ReadBoard(bool readInputs)
{
    // One read of the board serves the tick; while it waits behind a slow
    // board, the states last read answer. A failed read gives an output off,
    // and the inputs last read stay; a board that is not open has both off.
    m_board.PollOutputs();
    if (readInputs)
        m_board.PollInputs({});
    return StatesShown();
}

remote::BoardStates CRemoteControl::StatesShown() const
{
    const BoardSnapshot& board = m_board.Snapshot();
    return {uint8_t(board.outputs[0] == Level::On), uint8_t(board.outputs[1] == Level::On),
            board.inputsKept[0] == Level::On, board.inputsKept[1] == Level::On};
}

bool CRemoteControl::StatesKnown() const
{
    const BoardSnapshot& board = m_board.Snapshot();
    return !board.board.open || board.allRead;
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

bool CRemoteControl::IsOwnBroadcast(const remote::Sender& from) const
{
    const in_port_t senderPort = m_sender.LocalAddress().sin_port;
    return senderPort != 0 && from.port == senderPort &&
           IsLocalAddress(in_addr{from.address});
}

void CRemoteControl::Listen()
{
    if (m_listener.IsOpen())
        return;
    const CUdpEndpoint::ListenResult result = m_listener.TryOpenListener(remote::kListenPort);
    if (result == CUdpEndpoint::ListenResult::Listening) {
        if (m_listenFailed) {
            m_messages.Append(QStringLiteral("Remote control listening on port %1")
                                  .arg(m_listener.BoundPort()));
        }
        m_listenFailed = false;
        m_boxShown = false;
        // Without an event loop (a test driving the ticks by hand) the ticks
        // alone take what waits.
        if (QCoreApplication::instance()) {
            m_arrivals = std::make_unique<QSocketNotifier>(m_listener.SocketDescriptor(),
                                                           QSocketNotifier::Read);
            QObject::connect(m_arrivals.get(), &QSocketNotifier::activated, m_arrivals.get(),
                             [this] { TakeWaiting(); });
        }
        return;
    }
    // Nothing is heard on a socket that is not bound: the next tick tries
    // again with a new one.
    m_listener.Close();
    m_listenFailed = true;
    if (result == CUdpEndpoint::ListenResult::PortsTaken && !m_boxShown) {
        m_boxShown = true;
        ShowBindFailure();
    }
}

void CRemoteControl::TakeWaiting()
{
    if (!m_listener.IsOpen())
        return;
    const long budget = m_listener.ReceiveBufferSize();
    for (long taken = 0; taken < budget;) {
        timespec received{};
        const int n = m_listener.ReceiveStamped(m_buffer.data(), kReceiveBuffer, &received);
        if (n < 0)
            break;
        const QByteArray datagram(m_buffer.constData(), n);
        taken += Cost(datagram);
        const sockaddr_in& from = m_listener.SenderAddress();
        const remote::Sender sender{from.sin_addr.s_addr, from.sin_port};
        if (!remote::IsRequest(datagram) || IsOwnBroadcast(sender))
            continue;  // it would do nothing in the tick either
        m_queue.push_back({datagram, received, sender});
        m_queueCost += Cost(datagram);
    }
    // A full queue makes room for the newest: the oldest would be the first
    // to wait too long.
    while (m_queueCost > budget && !m_queue.empty()) {
        m_queueCost -= Cost(m_queue.front().bytes);
        m_queue.pop_front();
    }
}

void CRemoteControl::LanSwitched()
{
    // Within a tick, the tick notifies.
    if (m_notified && !m_inTick && StatesKnown())
        NotifyIfChanged(StatesShown(), m_login().first);
}

void CRemoteControl::NotifyIfChanged(const remote::BoardStates& states, const QString& userName)
{
    if (m_notified && *m_notified == states)
        return;
    m_notified = states;
    const QByteArray record = remote::ChangeNotification(m_macText, states, userName);
    for (const int port : remote::kBroadcastPorts)
        Broadcast(record, port);
    if (m_onNotified)
        m_onNotified(states);
}

void CRemoteControl::PollRemoteControl()
{
    const QScopedValueRollback inTick(m_inTick, true);
    remote::BoardStates states = ReadBoard(true);

    // The listener opens with the first tick and stays open; until it opens,
    // every tick tries again.
    Listen();
    TakeWaiting();
    // A board just opened is not told, nor answered for, before all of it
    // was read: the requests wait for a tick that can (those waiting over
    // 2 s are dropped as always).
    if (!StatesKnown())
        return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::vector<remote::WaitingDatagram> waiting;
    waiting.reserve(m_queue.size());
    for (Taken& taken : m_queue)
        waiting.push_back({std::move(taken.bytes), Since(taken.received, now), taken.sender});
    m_queue.clear();
    m_queueCost = 0;
    const remote::TickWork work =
        remote::PlanTick(waiting, m_macText,
                         [this](const remote::Sender& from) { return IsOwnBroadcast(from); });

    const auto [userName, password] = m_login();
    if (work.answer) {
        const QByteArray credential = remote::CredentialRecord(m_macText, userName, password);
        for (const int port : remote::kBroadcastPorts) {
            Broadcast(remote::StatusRecord(m_macText, states, userName, remote::FormForPort(port)),
                      port);
            Broadcast(credential, port);
        }
    }

    bool readBackDone = false;
    if (work.switchTo) {
        SwitchRequest request;
        request.to[0] = work.switchTo->power1;
        request.to[1] = work.switchTo->power2;
        request.readBothBack = true;
        // An output another machine switched in this tick waits for the next.
        readBackDone = m_board.SwitchRemote(request, SwitchSource::Lan);
    }
    if (work.readBack && !readBackDone) {
        m_board.ReadBack(1);
        m_board.ReadBack(2);
    }
    if (work.readBack)
        states = ReadBoard(false);

    NotifyIfChanged(states, userName);
}

} // namespace quorvel
