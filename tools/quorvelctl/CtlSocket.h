#pragma once

// quorvelctl's two UDP sockets: one bound to the port the service's broadcasts
// reach (shared: SO_REUSEADDR, so several clients on one host can read the
// same broadcasts), one that sends requests (broadcast allowed).

#include <QByteArray>

#include <chrono>
#include <string>

#include <netinet/in.h>

namespace quorvel::ctl {

using Clock = std::chrono::steady_clock;

class CCtlSocket {
public:
    CCtlSocket() = default;
    ~CCtlSocket();
    CCtlSocket(const CCtlSocket&) = delete;
    CCtlSocket& operator=(const CCtlSocket&) = delete;

    // Binds the listening socket to port on all addresses.
    bool Listen(int port, std::string* error);
    // Sends one datagram to address (network byte order) and port.
    bool Send(in_addr_t address, int port, const QByteArray& datagram, std::string* error);

    enum class Wait { Datagram, TimedOut, Interrupted, Failed };
    // Waits for one datagram until the deadline. Interrupted when a signal
    // arrived and *stop is set.
    Wait Receive(Clock::time_point deadline, const volatile bool* stop, QByteArray* datagram,
                 std::string* error);

private:
    int m_listener = -1;
    int m_sender = -1;
};

} // namespace quorvel::ctl
