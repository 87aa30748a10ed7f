#include "app/WindowGuard.h"

#include "device/DeviceDirectory.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QLocalSocket>
#include <QTimer>
#include <QWidget>

#include <functional>

#include <sys/socket.h>
#include <unistd.h>

namespace quorvel {
namespace {

// One line each way: a later start asks, the window answers once it is at
// the front.
constexpr char kRequest[] = "raise";
constexpr char kAnswer[] = "raised";
constexpr int kLongestLine = 64;

// The process and user at the other end of a connected local socket.
struct Peer {
    bool known = false;
    uid_t user = 0;
    pid_t process = 0;
};

Peer PeerOf(const QLocalSocket& socket)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                     &size) != 0)
        return {};
    return {true, credentials.uid, credentials.pid};
}

bool SameUser(const Peer& peer)
{
    return peer.known && peer.user == ::geteuid();
}

// Runs the event loop until done() holds, the socket is closed, or the
// deadline passes; answers done(). Whatever the socket does wakes the loop.
bool RunUntil(QLocalSocket& socket, const QDeadlineTimer& deadline,
              const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QLocalSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QLocalSocket::readyRead, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QLocalSocket::stateChanged, &loop, &QEventLoop::quit);
    while (!done() && socket.state() != QLocalSocket::UnconnectedState && !deadline.hasExpired()) {
        timer.start(int(deadline.remainingTime()));
        loop.exec();
    }
    return done();
}

// What a call to the socket found.
struct Call {
    enum class Result {
        NoSocket,  // nothing at the path
        Stale,     // a socket file nobody answers on
        Answered,  // a window of this user came to the front
        Silent,    // a window of this user took the call and did not answer
        Foreign,   // another user's program answers there
        Failed,    // the path cannot be used (see why)
    };
    Result result = Result::NoSocket;
    qint64 process = 0;
    QString why;
};

Call CallWindow(const QString& path, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(path);
    RunUntil(socket, deadline,
             [&socket] { return socket.state() == QLocalSocket::ConnectedState; });
    if (socket.state() != QLocalSocket::ConnectedState) {
        switch (socket.error()) {
        case QLocalSocket::ServerNotFoundError:
            return {Call::Result::NoSocket, 0, {}};
        case QLocalSocket::ConnectionRefusedError:
            return {Call::Result::Stale, 0, {}};
        case QLocalSocket::SocketTimeoutError:
        case QLocalSocket::UnknownSocketError:
            if (socket.state() != QLocalSocket::UnconnectedState)
                return {Call::Result::Silent, 0, {}};  // still connecting: a window too busy to accept
            [[fallthrough]];
        default:
            return {Call::Result::Failed, 0, socket.errorString()};
        }
    }
    const Peer peer = PeerOf(socket);
    if (!SameUser(peer))
        return {Call::Result::Foreign, 0, {}};
    socket.write(QByteArray(kRequest) + '\n');
    const bool answered =
        RunUntil(socket, deadline, [&socket] { return socket.canReadLine(); }) &&
        socket.readLine(kLongestLine).trimmed() == kAnswer;
    socket.abort();
    return {answered ? Call::Result::Answered : Call::Result::Silent, peer.process, {}};
}

} // namespace

QString WindowSocketPath(QString* problem)
{
    // The user's own runtime folder, as the default device folder, and
    // checked as that one is: made 0700 when missing, refused when it is a
    // link, another user's, or writable by others.
    const std::string folder = DefaultDeviceDirectory();
    const DeviceFolderCheck check = CheckDeviceFolder(folder, /*setByUser=*/false);
    if (check.verdict == DeviceFolderCheck::Verdict::Refuse) {
        if (problem)
            *problem = QString::fromStdString(check.message);
        return {};
    }
    return QFile::decodeName(QByteArray::fromStdString(folder)) + QStringLiteral("/window");
}

CWindowGuard::CWindowGuard(QObject* parent) : QObject(parent)
{
    connect(&m_server, &QLocalServer::newConnection, this, &CWindowGuard::Accept);
}

CWindowGuard::~CWindowGuard() = default;

CWindowGuard::Claim CWindowGuard::ClaimSocket(const QString& socketPath, int timeoutMs)
{
    m_problem.clear();
    m_runningProcess = 0;
    if (m_server.isListening())
        return Claim::First;
    // A second round covers a start that took the socket between this
    // one's call and its listen: that start is asked in turn.
    for (int round = 0; round < 2; ++round) {
        const Call call = CallWindow(socketPath, timeoutMs);
        switch (call.result) {
        case Call::Result::Answered:
            m_runningProcess = call.process;
            return Claim::BroughtToFront;
        case Call::Result::Silent:
            m_runningProcess = call.process;
            return Claim::NoAnswer;
        case Call::Result::Foreign:
            m_problem = QStringLiteral("the socket %1 is served by another user").arg(socketPath);
            return Claim::Unguarded;
        case Call::Result::Failed:
            m_problem =
                QStringLiteral("the socket %1 cannot be used: %2").arg(socketPath, call.why);
            return Claim::Unguarded;
        case Call::Result::Stale:
            // Nobody answers: a window that ended without removing it.
            QLocalServer::removeServer(socketPath);
            break;
        case Call::Result::NoSocket:
            break;
        }
        if (m_server.listen(socketPath)) {
            // Nobody else may write in the folder; the socket is the
            // user's alone too (each end checks the other's user besides).
            QFile::setPermissions(m_server.fullServerName(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            return Claim::First;
        }
        if (m_server.serverError() != QAbstractSocket::AddressInUseError)
            break;
    }
    m_problem = QStringLiteral("the socket %1 cannot be served: %2")
                    .arg(socketPath, m_server.errorString());
    return Claim::Unguarded;
}

void CWindowGuard::SetWindow(QWidget* window)
{
    m_window = window;
}

void CWindowGuard::Close()
{
    m_server.close();
}

void CWindowGuard::Accept()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!SameUser(PeerOf(*socket))) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A caller that says nothing is not kept.
        QTimer::singleShot(kAnswerTimeoutMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kLongestLine)
                    socket->abort();
                return;
            }
            if (socket->readLine(kLongestLine).trimmed() == kRequest) {
                BringToFront(m_window);
                emit broughtToFront();
                socket->write(QByteArray(kAnswer) + '\n');
            }
            socket->disconnectFromServer();
        });
    }
}

void BringToFront(QWidget* window)
{
    if (window && window->isVisible()) {
        if (window->isMinimized())
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->raise();
        window->activateWindow();
    }
    if (QWidget* box = QApplication::activeModalWidget(); box && box != window) {
        box->raise();
        box->activateWindow();
    }
}

} // namespace quorvel
