#pragma once

// A LAN peer on a thread of its own: sends GETPOWER to the program's
// listener on 127.0.0.1 at a fixed period and times each status record that
// comes back on the broadcast port 15002. The records carry no request
// number, and one record answers every request the program has taken so
// far, so each record answers all requests still waiting; a request not
// answered within the give-up time counts as unanswered.

#include "net/RemoteRecords.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel::bench {

class DiscoveryProbe {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kGiveUp = std::chrono::seconds(3);

    explicit DiscoveryProbe(std::chrono::milliseconds period) : m_period(period) {}
    ~DiscoveryProbe() { Join(); }

    // Binds the status port and starts sending; false when it cannot bind.
    bool Start()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        sockaddr_in own{};
        own.sin_family = AF_INET;
        own.sin_port = htons(uint16_t(remote::kBroadcastPorts[2]));
        own.sin_addr.s_addr = htonl(INADDR_ANY);
        if (m_fd < 0 || ::setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
            ::bind(m_fd, reinterpret_cast<const sockaddr*>(&own), sizeof own) != 0)
            return false;
        m_thread = std::thread([this] { Run(); });
        return true;
    }

    // No more requests; the thread ends once every request sent is answered
    // or given up.
    void StopSending() { m_sending = false; }
    bool Done() const { return m_done; }

    void Join()
    {
        m_sending = false;
        m_abandon = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // Answer times in milliseconds, and the requests given up. Read after Join.
    const std::vector<double>& AnswerMs() const { return m_answerMs; }
    int Unanswered() const { return m_unanswered; }
    int Sent() const { return m_sent; }

private:
    void Run()
    {
        sockaddr_in listener{};
        listener.sin_family = AF_INET;
        listener.sin_port = htons(uint16_t(remote::kListenPort));
        listener.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        auto nextSend = Clock::now();
        while (!m_abandon && (m_sending || !m_waiting.empty())) {
            const auto now = Clock::now();
            if (m_sending && now >= nextSend) {
                if (::sendto(m_fd, "GETPOWER", 8, 0, reinterpret_cast<const sockaddr*>(&listener),
                             sizeof listener) == 8) {
                    m_waiting.push_back(now);
                    ++m_sent;
                }
                nextSend += m_period;
            }
            while (!m_waiting.empty() && now - m_waiting.front() > kGiveUp) {
                m_waiting.pop_front();
                ++m_unanswered;
            }
            pollfd in{m_fd, POLLIN, 0};
            if (::poll(&in, 1, 20) > 0)
                Receive();
        }
        m_unanswered += int(m_waiting.size());
        m_done = true;
    }

    void Receive()
    {
        char buffer[512];
        const ssize_t size = ::recv(m_fd, buffer, sizeof buffer, 0);
        const auto at = Clock::now();
        if (size <= 0 || m_waiting.empty())
            return;
        const auto status = remote::ParseStatus(QByteArray(buffer, int(size)));
        if (!status || status->change)
            return;
        for (const auto sent : m_waiting)
            m_answerMs.push_back(std::chrono::duration<double, std::milli>(at - sent).count());
        m_waiting.clear();
    }

    const std::chrono::milliseconds m_period;
    int m_fd = -1;
    std::atomic<bool> m_sending{true};
    std::atomic<bool> m_abandon{false};
    std::atomic<bool> m_done{false};
    std::deque<Clock::time_point> m_waiting;
    std::vector<double> m_answerMs;
    int m_unanswered = 0;
    int m_sent = 0;
    std::thread m_thread;
};

} // namespace quorvel::bench
