#pragma once

#include "tools/sim/PluggableServer.h"
#include "tools/sim/SocketConnections.h"

#include <QObject>

#include <map>
#include <memory>
#include <string>

class QSocketNotifier;
struct _modbus;
struct _modbus_mapping_t;

namespace quorvel::sim {

class SimBoard;

// Splits "ADDR:PORT" (a dotted IPv4 address, a port 0-65535, 0 for one the
// system picks); false when the text is not that.
bool ParseListenAddress(const std::string& text, std::string* host, int* port);

// Serves the board as a Modbus TCP relay module: coils 0 and 1 are Power1
// and Power2, discrete inputs 0 and 1 are Input1 and Input2 (1 meaning on).
// Any unit id is answered. Coil reads answer exception 4 (server failure)
// while the board's get-state requests are made to fail.
class SimModbusServer : public QObject, public PluggableServer {
    Q_OBJECT
public:
    SimModbusServer(SimBoard& board, std::string host, int port, bool mute);
    ~SimModbusServer() override;

    bool Plug(std::string* error) override;
    void Unplug() override;

    // "modbus-tcp://ADDR:PORT" with the port really listened on.
    std::string Address() const;

private:
    void Serve(int fd);
    void Answer(const uint8_t* query, int length);

    SimBoard& m_board;
    std::string m_host;
    int m_port;
    bool m_mute;
    _modbus* m_context = nullptr;
    _modbus_mapping_t* m_mapping = nullptr;
    SocketConnections m_connections;
};

} // namespace quorvel::sim
