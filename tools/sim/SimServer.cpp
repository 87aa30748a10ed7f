/*
 * Serves the board on a Unix-domain packet socket, where one packet is one request or one reply.
 * Plug binds the node and gives the listening socket to m_connections; Serve then takes a packet,
 * has the board handle it and sends the encoded reply. RemoveStaleNodes uses the same staleness
 * test as Plug, on a folder of ports.
 */
#include "tools/sim/SimServer.h"

#include "tools/sim/SimBoard.h"
#include "device/SimFraming.h"

#include "device/DeviceDirectory.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorvel::sim {
namespace {

bool MakeAddress(const std::string& path, sockaddr_un* address)
{
    *address = {};
    address->sun_family = AF_UNIX;
    // The terminating zero must fit too: with the 108 bytes Linux has here, the longest path is
    // 107.
    if (path.size() >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A socket node that nobody answers on is left over from a run that died.
bool IsStaleSocket(const std::string& path, const sockaddr_un& address)
{
    // lstat looks at the path itself, so a symbolic link to a socket does not count as one.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return false;
    const int probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const bool answered =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return !answered;
}

} // namespace

std::vector<std::string> RemoveStaleNodes(const std::string& directory)
{
    std::vector<std::string> removed;
    for (int port = 1; port <= 15; ++port) {
        const std::string path = PortPath(directory, "COM" + std::to_string(port));
        sockaddr_un address;
        if (MakeAddress(path, &address) && IsStaleSocket(path, address) &&
            ::unlink(path.c_str()) == 0)
            removed.push_back(path);
    }
    return removed;
}

SimServer::SimServer(SimBoard& board, std::string path, bool mute)
    : m_board(board), m_path(std::move(path)), m_mute(mute),
      m_connections(SOCK_CLOEXEC | SOCK_NONBLOCK, [this](int fd) { Serve(fd); })
{
}

SimServer::~SimServer()
{
    Unplug();
}

bool SimServer::Plug(std::string* error)
{
    if (IsPlugged())
        return true;
    sockaddr_un address;
    if (!MakeAddress(m_path, &address)) {
        *error = "path too long: " + m_path;
        return false;
    }
    // bind fails on a path that exists, so a stale node must go first. A live node or an ordinary
    // file stays, and bind then gives the error.
    if (IsStaleSocket(m_path, address))
        ::unlink(m_path.c_str());

    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 8) != 0) {
        *error = m_path + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    m_connections.Listen(fd);
    return true;
}

void SimServer::Unplug()
{
    // Without this check, a server whose Plug failed because another one holds the path would
    // unlink that one's node.
    if (!IsPlugged())
        return;
    m_connections.Close();
    ::unlink(m_path.c_str());
}

void SimServer::Serve(int fd)
{
    uint8_t buffer[kRequestHeader + kMaxPayload];
    // MSG_TRUNC gives the message's real length, so an oversized one is seen.
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_TRUNC);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // Zero means the peer has closed; an empty packet reads the same and also ends the connection.
    if (n <= 0) {
        m_connections.Drop(fd);
        return;
    }
    if (m_mute)
        return;  // another serial device: it takes requests and never answers
    const size_t length = std::min(size_t(n), sizeof buffer);
    const std::optional<Request> request =
        size_t(n) > sizeof buffer ? std::nullopt
                                  : DecodeRequest(std::span<const uint8_t>(buffer, length));
    // An oversized or undecodable packet still gets a reply: a failure, with the sequence left at
    // its default.
    Reply reply = request ? m_board.Handle(*request) : Reply{};
    if (request)
        reply.sequence = request->sequence;
    const std::vector<uint8_t> message = EncodeReply(reply);
    // MSG_DONTWAIT keeps a client that does not read its replies from stalling the simulator: once
    // its queue is full, send fails and the connection is dropped.
    if (::send(fd, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
        m_connections.Drop(fd);
}

} // namespace quorvel::sim
