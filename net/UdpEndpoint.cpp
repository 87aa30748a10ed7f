/*
 * Wraps one IPv4 UDP socket for sending or for listening. Opening closes what was open, makes a
 * new socket and fills m_destination, which Send() uses as its target and a listener as the
 * address to bind. Calls leave their outcome in m_lastResult, a byte count or zero on success and
 * an errno value on failure, so it has to be read before the next call overwrites it. The
 * receiving calls do not block and note the sender in m_sender.
 */
#include "net/UdpEndpoint.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel {
namespace {

// Shared by all endpoints and read without a lock, so it is best set before the first listener
// opens.
CUdpEndpoint::BindFailureHandler g_bindFailure = nullptr;

// Folds a system call's return value and errno into one number. It must wrap the call directly,
// before anything else can change errno.
int Result(int rc)
{
    return rc < 0 ? errno : rc;
}

} // namespace

void CUdpEndpoint::SetBindFailureHandler(BindFailureHandler handler)
{
    g_bindFailure = handler;
}

void CUdpEndpoint::ReportBindFailure()
{
    if (g_bindFailure)
        g_bindFailure("Error\nCall to bind() failed with:\n");
}

int CUdpEndpoint::OpenSender(uint32_t address, int port, int broadcast)
{
    Close();
    m_port = port;
    m_broadcast = broadcast;
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (m_socket < 0) {
        m_lastResult = errno;
        return -1;
    }
    m_destination = {};
    m_destination.sin_family = AF_INET;
    m_destination.sin_port = htons(uint16_t(port));
    m_destination.sin_addr.s_addr = address;
    const int on = 1;
    m_lastResult = Result(::setsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on));
    return m_lastResult == 0 ? 0 : -1;
}

void CUdpEndpoint::SetDestinationPort(int port)
{
    m_port = port;
    m_destination.sin_port = htons(uint16_t(port));
}

// The address is ignored: a listener takes datagrams on every local interface.
int CUdpEndpoint::OpenListener(uint32_t /*address*/, int port)
{
    const ListenResult result = TryOpenListener(port);
    if (result == ListenResult::PortsTaken)
        ReportBindFailure();
    return result == ListenResult::Listening ? 0 : -1;
}

CUdpEndpoint::ListenResult CUdpEndpoint::TryOpenListener(int port)
{
    Close();
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (m_socket < 0) {
        m_lastResult = errno;
        return ListenResult::NoSocket;
    }
    const int flags = ::fcntl(m_socket, F_GETFL);
    // A failed F_GETFL passes -1 on, so that Result() picks up its errno and no flags are written
    // from a bad value.
    m_lastResult = Result(flags < 0 ? -1 : ::fcntl(m_socket, F_SETFL, flags | O_NONBLOCK));
    if (m_lastResult != 0)
        return ListenResult::NoSocket;
    // Every datagram carries the time it arrived (ReceiveStamped); a reader
    // that does not ask is not affected.
    const int on = 1;
    ::setsockopt(m_socket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);

    // No SO_REUSEADDR: a port that another socket holds must really fail, so
    // that the listener moves to the port below.
    m_destination = {};
    m_destination.sin_family = AF_INET;
    m_destination.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 5000 is tried first, then 4999. Any bind error counts as a taken port, and m_lastResult
    // keeps the error of the last try.
    for (int attempt = 0; attempt < 2; ++attempt) {
        m_destination.sin_port = htons(uint16_t(port - attempt));
        if (::bind(m_socket, reinterpret_cast<const sockaddr*>(&m_destination),
                   sizeof m_destination) == 0) {
            // The system knows the port really bound, which may be the lower one; BoundPort()
            // reports it from here.
            ReadLocalAddress();
            return ListenResult::Listening;
        }
        m_lastResult = errno;
    }
    return ListenResult::PortsTaken;
}

void CUdpEndpoint::Close()
{
    // Closing twice does no harm: the second call only sets EBADF. The destructor and both ways of
    // opening rely on this.
    if (m_socket < 0) {
        m_lastResult = EBADF;
        return;
    }
    m_lastResult = Result(::close(m_socket));
    m_socket = -1;
    m_local = {};
}

int CUdpEndpoint::Send(const void* data, size_t length)
{
    if (m_socket < 0) {
        m_lastResult = EBADF;
        return 0;
    }
    const ssize_t sent = ::sendto(m_socket, data, length, MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&m_destination),
                                  sizeof m_destination);
    m_lastResult = sent < 0 ? errno : int(sent);
    // The first send of an unbound socket makes the system choose a local port, so the address can
    // only be read afterwards.
    ReadLocalAddress();
    return 0;
}

int CUdpEndpoint::Receive(void* buffer, size_t size)
{
    if (m_socket < 0) {
        m_lastResult = EBADF;
        return 0;
    }
    socklen_t length = sizeof m_sender;
    const ssize_t received = ::recvfrom(m_socket, buffer, size, MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&m_sender), &length);
    // The 0 returned here looks like an empty datagram. LastResult() tells them apart: an errno
    // value such as EAGAIN here, 0 for an empty datagram.
    if (received < 0) {
        m_lastResult = errno;
        return 0;
    }
    m_lastResult = int(received);
    return int(received);
}

int CUdpEndpoint::ReceiveStamped(void* buffer, size_t size, timespec* received)
{
    *received = {};
    if (m_socket < 0) {
        m_lastResult = EBADF;
        return -1;
    }
    iovec data{buffer, size};
    // The system writes a cmsghdr at the start of this buffer, so it needs that type's alignment,
    // and CMSG_SPACE adds the header and padding to the size of the time.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_name = &m_sender;
    message.msg_namelen = sizeof m_sender;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(m_socket, &message, MSG_DONTWAIT);
    if (n < 0) {
        m_lastResult = errno;
        return -1;
    }
    // Without a timestamp message the loop finds nothing and the time stays zero, as set at the
    // top.
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
            memcpy(received, CMSG_DATA(c), sizeof *received);
    }
    m_lastResult = int(n);
    return int(n);
}

int CUdpEndpoint::ReceiveBufferSize() const
{
    int size = 0;
    socklen_t length = sizeof size;
    if (m_socket < 0 || ::getsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0)
        return 0;
    return size;
}

void CUdpEndpoint::ReadLocalAddress()
{
    m_local = {};
    m_local.sin_family = AF_INET;
    socklen_t length = sizeof m_local;
    if (::getsockname(m_socket, reinterpret_cast<sockaddr*>(&m_local), &length) != 0)
        m_lastResult = errno;
}

} // namespace quorvel
