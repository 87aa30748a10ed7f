#pragma once

// A slow Modbus TCP relay module on 127.0.0.1: libmodbus's server side on a
// thread of its own, answering any unit from coils and discrete inputs
// numbered from 0, each answer held back a random time within the program's
// time-out. It notes when every coil write arrives.
//
// tests/ModbusPeer.h answers at once and notes nothing; the delay and the
// notes are what this benchmark needs, so it has its own small server.

#include <modbus.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel::bench {

using SteadyClock = std::chrono::steady_clock;

class SlowModbusPeer {
public:
    struct CoilWrite {
        SteadyClock::time_point at; // when the request arrived
        int coil;
        bool on;
    };

    // Listens on a free port; answers are delayed minMs..maxMs.
    SlowModbusPeer(int minMs, int maxMs) : m_minMs(minMs), m_maxMs(maxMs)
    {
        m_context = modbus_new_tcp("127.0.0.1", 0);
        m_listener = m_context ? modbus_tcp_listen(m_context, 4) : -1;
        m_map = modbus_mapping_new(kPoints, kPoints, 0, 0);
        if (m_listener < 0 || !m_map || ::pipe(m_stop) != 0) {
            std::fprintf(stderr, "slow Modbus module not made\n");
            std::abort();
        }
        m_thread = std::thread([this] { Serve(); });
    }

    ~SlowModbusPeer()
    {
        const char stop = 0;
        if (::write(m_stop[1], &stop, 1) == 1)
            m_thread.join();
        else
            std::abort();
        for (int fd : m_clients)
            ::close(fd);
        ::close(m_listener);
        ::close(m_stop[0]);
        ::close(m_stop[1]);
        modbus_set_socket(m_context, -1);
        modbus_free(m_context);
        modbus_mapping_free(m_map);
    }

    SlowModbusPeer(const SlowModbusPeer&) = delete;
    SlowModbusPeer& operator=(const SlowModbusPeer&) = delete;

    int Port() const
    {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size);
        return ntohs(address.sin_port);
    }

    std::vector<CoilWrite> Writes()
    {
        const std::lock_guard lock(m_mutex);
        return m_writes;
    }

private:
    static constexpr int kPoints = 2;

    void Serve()
    {
        for (;;) {
            std::vector<pollfd> fds{{m_stop[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
            for (int fd : m_clients)
                fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0)
                continue;
            if (fds[0].revents)
                return;
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!fds[i].revents)
                    continue;
                if (fds[i].fd == m_listener) {
                    const int client = ::accept(m_listener, nullptr, nullptr);
                    if (client >= 0)
                        m_clients.push_back(client);
                } else if (!Answer(fds[i].fd)) {
                    ::close(fds[i].fd);
                    m_clients.erase(std::find(m_clients.begin(), m_clients.end(), fds[i].fd));
                }
            }
        }
    }

    // One request from fd, answered after the delay; false when the client
    // went away or the server is stopping.
    bool Answer(int fd)
    {
        uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        modbus_set_socket(m_context, fd);
        const int length = modbus_receive(m_context, query);
        if (length <= 0)
            return length == 0;
        NoteCoilWrite(query, length);
        // Waiting on the stop pipe, so that the end of the run is not held up.
        pollfd stop{m_stop[0], POLLIN, 0};
        if (::poll(&stop, 1, std::uniform_int_distribution(m_minMs, m_maxMs)(m_random)) != 0)
            return false;
        const std::lock_guard lock(m_mutex);
        modbus_reply(m_context, query, length, m_map);
        return true;
    }

    void NoteCoilWrite(const uint8_t* query, int length)
    {
        const int header = modbus_get_header_length(m_context);
        if (length < header + 5 || query[header] != MODBUS_FC_WRITE_SINGLE_COIL)
            return;
        const int coil = query[header + 1] << 8 | query[header + 2];
        const std::lock_guard lock(m_mutex);
        m_writes.push_back({SteadyClock::now(), coil, query[header + 3] == 0xFF});
    }

    const int m_minMs;
    const int m_maxMs;
    std::mt19937 m_random{std::random_device{}()};
    modbus_t* m_context = nullptr;
    int m_listener = -1;
    modbus_mapping_t* m_map = nullptr;
    int m_stop[2] = {-1, -1};
    std::vector<int> m_clients;
    std::mutex m_mutex;
    std::vector<CoilWrite> m_writes;
    std::thread m_thread;
};

} // namespace quorvel::bench
