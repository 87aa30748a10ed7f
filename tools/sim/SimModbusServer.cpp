/*
 * Serves the board over Modbus TCP, with libmodbus for the protocol and m_connections for the
 * sockets. Plug makes a context and hands over the listening socket; Serve then reads a request
 * and passes it to Answer, which replies from a mapping filled from the board. The mapping lasts
 * as long as the server, the context only from Plug to Unplug.
 */
#include "tools/sim/SimModbusServer.h"

#include "tools/sim/SimBoard.h"

#include <QSocketNotifier>

#include <modbus.h>

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel::sim {
namespace {

constexpr int kReadCoils = 0x01;

} // namespace

bool ParseListenAddress(const std::string& text, std::string* host, int* port)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    const std::string address = text.substr(0, colon);
    const std::string digits = text.substr(colon + 1);
    in_addr parsed{};
    int value = -1;
    // Parsing stops at the first character that does not fit, so the end check rejects "80x";
    // "70000" parses but fails the range check. The results are written only when everything
    // passes.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1 || digits.empty() ||
        error != std::errc() || end != digits.data() + digits.size() || value < 0 || value > 65535)
        return false;
    *host = address;
    *port = value;
    return true;
}

// The mapping has two coils, two discrete inputs and no registers; libmodbus answers requests for
// other addresses with an exception.
SimModbusServer::SimModbusServer(SimBoard& board, std::string host, int port, bool mute)
    : m_board(board), m_host(std::move(host)), m_port(port), m_mute(mute),
      m_mapping(modbus_mapping_new(2, 2, 0, 0)),
      m_connections(SOCK_CLOEXEC, [this](int fd) { Serve(fd); })
{
}

SimModbusServer::~SimModbusServer()
{
    // Connections close first, because answering a request uses the mapping.
    Unplug();
    modbus_mapping_free(m_mapping);
}

std::string SimModbusServer::Address() const
{
    return "modbus-tcp://" + m_host + ":" + std::to_string(m_port);
}

bool SimModbusServer::Plug(std::string* error)
{
    if (m_connections.IsListening())
        return true;
    // A port the system picked is kept, so that plug serves where unplug left.
    m_context = modbus_new_tcp(m_host.c_str(), m_port);
    const int fd = m_context ? modbus_tcp_listen(m_context, 8) : -1;
    if (fd < 0) {
        *error = m_host + ":" + std::to_string(m_port) + ": " + modbus_strerror(errno);
        if (m_context)
            modbus_free(m_context);
        m_context = nullptr;
        return false;
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
        m_port = ntohs(bound.sin_port);
    m_connections.Listen(fd);
    return true;
}

void SimModbusServer::Unplug()
{
    if (!m_connections.IsListening())
        return;
    m_connections.Close();
    // The context holds no socket of its own now: the sockets are closed there.
    modbus_set_socket(m_context, -1);
    modbus_free(m_context);
    m_context = nullptr;
}

void SimModbusServer::Serve(int fd)
{
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    // All connections share one context, so it is pointed at this one before reading and replying.
    modbus_set_socket(m_context, fd);
    const int length = modbus_receive(m_context, query);
    if (length < 0) {
        m_connections.Drop(fd);  // closed by the peer, or not Modbus
        return;
    }
    // A muted server still reads the request, but sends nothing and keeps the connection.
    if (length > 0 && !m_mute)
        Answer(query, length);
}

void SimModbusServer::Answer(const uint8_t* query, int length)
{
    for (int n = 1; n <= 2; ++n) {
        m_mapping->tab_bits[n - 1] = m_board.Output(n);
        m_mapping->tab_input_bits[n - 1] = m_board.InputOn(n);
    }
    // The function code follows the header, which is 7 bytes for TCP, so this reads query[7].
    const int function = query[modbus_get_header_length(m_context)];
    if (function == kReadCoils && m_board.GetStateFails()) {
        modbus_reply_exception(m_context, query, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
        return;
    }
    modbus_reply(m_context, query, length, m_mapping);
    // modbus_reply applies a coil write to the mapping only; this carries it to the board. After a
    // read the values are the same and SetOutput does nothing.
    for (int n = 1; n <= 2; ++n)
        m_board.WriteCoil(n, m_mapping->tab_bits[n - 1] != 0);
}

} // namespace quorvel::sim
