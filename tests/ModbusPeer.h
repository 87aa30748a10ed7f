#pragma once

// A Modbus module for tests: libmodbus's server side on a thread of its own,
// answering on a TCP port of 127.0.0.1 or on the master side of a
// pseudo-terminal. Its coils and discrete inputs are read and set under a
// lock while it serves. It notes when each coil write arrives, and may hold
// every answer back a random time (the slow-module benchmark uses it so).

#include <modbus.h>

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel::test {

class ModbusPeer {
public:
    enum class Mode { Answer, Silent };

    // Each answer held back minMs..maxMs; none when {}.
    struct Delay {
        int minMs;
        int maxMs;
    };

    struct CoilWrite {
        std::chrono::steady_clock::time_point at; // when the request arrived
        int coil;
        bool on;
    };

    // A TCP module on 127.0.0.1 at a free port, with coils and inputs
    // numbered from 0; requests beyond them get exception 2.
    static std::unique_ptr<ModbusPeer> Tcp(int coils, int inputs, Mode mode = Mode::Answer,
                                           Delay delay = {})
    {
        modbus_t* context = modbus_new_tcp("127.0.0.1", 0);
        const int listener = context ? modbus_tcp_listen(context, 4) : -1;
        if (listener < 0)
            qFatal("Modbus test server did not listen");
        return std::unique_ptr<ModbusPeer>(
            new ModbusPeer(context, listener, -1, coils, inputs, mode, delay));
    }

    // An RTU module of the given unit on an open serial line (the master
    // side of a pseudo-terminal); the line stays the caller's.
    static std::unique_ptr<ModbusPeer> Rtu(int line, int unit, int coils, int inputs)
    {
        // The device name is never opened: the line is handed over as is.
        modbus_t* context = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
        if (!context || modbus_set_slave(context, unit) != 0)
            qFatal("Modbus RTU test server not made");
        return std::unique_ptr<ModbusPeer>(
            new ModbusPeer(context, -1, line, coils, inputs, Mode::Answer, {}));
    }

    ~ModbusPeer()
    {
        const char stop = 0;
        if (::write(m_stop[1], &stop, 1) != 1)
            qFatal("Modbus test server not stopped");
        m_thread.join();
        for (int fd : m_clients)
            ::close(fd);
        if (m_listener >= 0)
            ::close(m_listener);
        ::close(m_stop[0]);
        ::close(m_stop[1]);
        modbus_set_socket(m_context, -1);
        modbus_free(m_context);
        modbus_mapping_free(m_map);
    }

    int Port() const
    {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size);
        return ntohs(address.sin_port);
    }

    bool Coil(int n)
    {
        const std::lock_guard lock(m_mutex);
        return m_map->tab_bits[n] != 0;
    }
    void SetCoil(int n, bool on)
    {
        const std::lock_guard lock(m_mutex);
        m_map->tab_bits[n] = on;
    }
    void SetInput(int n, bool on)
    {
        const std::lock_guard lock(m_mutex);
        m_map->tab_input_bits[n] = on;
    }
    int Requests()
    {
        const std::lock_guard lock(m_mutex);
        return m_requests;
    }
    std::vector<CoilWrite> CoilWrites()
    {
        const std::lock_guard lock(m_mutex);
        return m_writes;
    }

    ModbusPeer(const ModbusPeer&) = delete;
    ModbusPeer& operator=(const ModbusPeer&) = delete;

private:
    ModbusPeer(modbus_t* context, int listener, int line, int coils, int inputs, Mode mode,
               Delay delay)
        : m_context(context), m_listener(listener), m_line(line), m_mode(mode), m_delay(delay),
          m_map(modbus_mapping_new(coils, inputs, 0, 0))
    {
        if (!m_map || ::pipe(m_stop) != 0)
            qFatal("Modbus test server not made");
        m_thread = std::thread([this] { Serve(); });
    }

    void Serve()
    {
        for (;;) {
            std::vector<pollfd> fds{{m_stop[0], POLLIN, 0}};
            if (m_listener >= 0)
                fds.push_back({m_listener, POLLIN, 0});
            if (m_line >= 0)
                fds.push_back({m_line, POLLIN, 0});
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

    // One request from fd, answered after the delay unless the module is
    // silent; false when a TCP client went away.
    bool Answer(int fd)
    {
        uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        modbus_set_socket(m_context, fd);
        const int length = modbus_receive(m_context, query);
        if (length < 0)
            return fd == m_line;
        if (length == 0)
            return true;  // for another unit
        NoteCoilWrite(query, length);
        // Waiting on the stop pipe, so that the end of the server is not
        // held up; the loop then sees the stop.
        if (m_delay.maxMs > 0) {
            pollfd stop{m_stop[0], POLLIN, 0};
            if (::poll(&stop, 1, std::uniform_int_distribution(m_delay.minMs, m_delay.maxMs)(m_random)) != 0)
                return true;
        }
        const std::lock_guard lock(m_mutex);
        ++m_requests;
        if (m_mode == Mode::Answer)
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
        m_writes.push_back({std::chrono::steady_clock::now(), coil, query[header + 3] == 0xFF});
    }

    modbus_t* m_context;
    int m_listener;
    int m_line;
    Mode m_mode;
    const Delay m_delay;
    std::mt19937 m_random{std::random_device{}()};
    modbus_mapping_t* m_map;
    int m_stop[2] = {-1, -1};
    std::vector<int> m_clients;
    std::mutex m_mutex;
    int m_requests = 0;
    std::vector<CoilWrite> m_writes;
    std::thread m_thread;
};

} // namespace quorvel::test
