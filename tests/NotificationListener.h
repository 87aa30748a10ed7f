#pragma once

#include "net/RemoteRecords.h"

#include <QByteArray>
#include <QList>

#include <optional>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel::test {

// A UDP socket on one of the ports the remote-control service broadcasts to.
class Listener {
public:
    explicit Listener(int port) : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(uint16_t(port));
        m_bound = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
    }
    ~Listener() { ::close(m_fd); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    bool Bound() const { return m_bound; }

    // Power1 in the last change notification waiting now, -1 without one
    // (a broadcast on the loopback has arrived by the time its send returns).
    int LastPower1() const
    {
        const QList<remote::StatusReport> all = Notifications();
        return all.isEmpty() ? -1 : all.last().states.power1;
    }

    QList<remote::StatusReport> Notifications() const
    {
        QList<remote::StatusReport> all;
        char buffer[8192];
        for (ssize_t n; (n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0;) {
            const std::optional<remote::StatusReport> report =
                remote::ParseStatus(QByteArray(buffer, n));
            if (report && report->change)
                all << *report;
        }
        return all;
    }

private:
    int m_fd;
    bool m_bound = false;
};

} // namespace quorvel::test
