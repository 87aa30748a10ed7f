#pragma once

#include <QByteArray>
#include <QByteArrayList>

#include <cstdint>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel::test {

// A plain UDP socket on all local addresses at a port (0: one the system
// chooses), as another program or a peer on the LAN has it.
class UdpPeer {
public:
    explicit UdpPeer(int port = 0) : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(uint16_t(port));
        m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
        const int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    }
    ~UdpPeer() { ::close(m_fd); }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    bool Bound() const { return m_bound; }
    int Fd() const { return m_fd; }

    bool SendTo(uint32_t address, int port, const QByteArray& data) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        to.sin_addr.s_addr = htonl(address);
        return ::sendto(m_fd, data.constData(), size_t(data.size()), 0,
                        reinterpret_cast<const sockaddr*>(&to), sizeof to) == data.size();
    }
    // Sends to 127.0.0.1 at port.
    bool SendTo(int port, const QByteArray& data) const
    {
        return SendTo(INADDR_LOOPBACK, port, data);
    }

    // Every datagram waiting now, without waiting for more.
    QByteArrayList Waiting() const
    {
        QByteArrayList all;
        char buffer[8192];
        for (ssize_t n; (n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0;)
            all << QByteArray(buffer, n);
        return all;
    }

private:
    int m_fd;
    bool m_bound = false;
};

} // namespace quorvel::test
