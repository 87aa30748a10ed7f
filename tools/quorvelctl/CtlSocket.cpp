/*
 * Sends and receives UDP datagrams through two sockets: a listener bound to a shared port, and a
 * sender opened by the first Send. Listen has to succeed before Receive is called, while Send does
 * not depend on it. Failures come back as a message in error, and descriptors opened by then stay
 * with the object until its destructor closes them.
 */
#include "tools/quorvelctl/CtlSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel::ctl {
namespace {

constexpr size_t kReceiveBuffer = 8192;

std::string SystemError(int error)
{
    return std::strerror(error);
}

std::string AddressText(in_addr_t address)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

} // namespace

CCtlSocket::~CCtlSocket()
{
    // A negative descriptor means the socket was not opened.
    if (m_listener >= 0)
        ::close(m_listener);
    if (m_sender >= 0)
        ::close(m_sender);
}

bool CCtlSocket::Listen(int port, std::string* error)
{
    m_listener = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
    if (m_listener < 0) {
        *error = "cannot open a UDP socket: " + SystemError(errno);
        return false;
    }
    // Lets this port be bound next to another program that also sets the option. It has to be set
    // before bind to have an effect.
    const int on = 1;
    if (::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        *error = "cannot share port " + std::to_string(port) + ": " + SystemError(errno);
        return false;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(uint16_t(port));
    if (::bind(m_listener, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // Saved at once, because the string building below may change errno.
        const int e = errno;
        if (e == EADDRINUSE)
            *error = "port " + std::to_string(port) +
                     " is in use by a program that does not share it (try --listen-port)";
        else if (e == EACCES)
            *error = "port " + std::to_string(port) + " may not be used: " + SystemError(e);
        else
            *error = "cannot listen on port " + std::to_string(port) + ": " + SystemError(e);
        return false;
    }
    return true;
}

bool CCtlSocket::Send(in_addr_t address, int port, const QByteArray& datagram, std::string* error)
{
    const std::string where = AddressText(address) + ":" + std::to_string(port);
    if (m_sender < 0) {
        m_sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        if (m_sender < 0) {
            *error = "cannot open a UDP socket: " + SystemError(errno);
            return false;
        }
        // Without this option the system refuses to send to a broadcast address, and the default
        // target is one.
        const int on = 1;
        if (::setsockopt(m_sender, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
            *error = "cannot allow broadcasts: " + SystemError(errno);
            return false;
        }
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // The address comes in network byte order and is used as it is; only the port is converted.
    to.sin_addr.s_addr = address;
    to.sin_port = htons(uint16_t(port));
    const ssize_t sent = ::sendto(m_sender, datagram.constData(), size_t(datagram.size()),
                                  MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent < 0) {
        *error = "cannot send to " + where + ": " + SystemError(errno);
        return false;
    }
    if (sent != datagram.size()) {
        *error = "cannot send to " + where + ": datagram cut short";
        return false;
    }
    return true;
}

// Each round checks stop, tries to read, checks the deadline and then sleeps. Reading comes before
// the deadline check, so a datagram already waiting is delivered even when the time is up.
CCtlSocket::Wait CCtlSocket::Receive(Clock::time_point deadline, const volatile bool* stop,
                                     QByteArray* datagram, std::string* error)
{
    for (;;) {
        if (stop && *stop)
            return Wait::Interrupted;
        // Take what is waiting first, then sleep in poll.
        QByteArray buffer(kReceiveBuffer, '\0');
        // A datagram longer than the buffer is cut to its size by recv.
        const ssize_t received = ::recv(m_listener, buffer.data(), kReceiveBuffer, MSG_DONTWAIT);
        // 0 is a valid result: an empty datagram, handed on with an empty array.
        if (received >= 0) {
            buffer.truncate(received);
            *datagram = buffer;
            return Wait::Datagram;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            *error = "cannot receive: " + SystemError(errno);
            return Wait::Failed;
        }
        const auto now = Clock::now();
        if (now >= deadline)
            return Wait::TimedOut;
        // The cast rounds down, so 0.4 ms left would become 0 and the loop would spin without
        // sleeping. The added 1 makes poll wait at least a millisecond.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        pollfd fd{m_listener, POLLIN, 0};
        // Sleeps at most a second at a time, so that stop is noticed soon even when no signal
        // interrupts poll. An interrupted poll goes round the loop again and meets the stop check
        // first.
        const int ready = ::poll(&fd, 1, int(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR) {
            *error = "cannot wait for datagrams: " + SystemError(errno);
            return Wait::Failed;
        }
    }
}

} // namespace quorvel::ctl
