#pragma once

#include "tools/sim/PluggableServer.h"
#include "tools/sim/SocketConnections.h"

#include <QObject>

#include <map>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

namespace quorvel::sim {

class SimBoard;

// Removes the socket nodes COM1 ... COM15 in the folder that nobody answers
// on, left over from runs that died; answers the paths it removed.
std::vector<std::string> RemoveStaleNodes(const std::string& directory);

// Serves the board on a Unix-domain SOCK_SEQPACKET socket at the node's path:
// one reply per request, for any number of connections.
class SimServer : public QObject, public PluggableServer {
    Q_OBJECT
public:
    SimServer(SimBoard& board, std::string path, bool mute);
    ~SimServer() override;

    // Creates the node and listens. A stale node of an earlier run is
    // replaced; anything else at the path is left alone and reported.
    bool Plug(std::string* error) override;
    // Closes every connection and removes the node.
    void Unplug() override;
    bool IsPlugged() const { return m_connections.IsListening(); }

private:
    void Serve(int fd);

    SimBoard& m_board;
    std::string m_path;
    bool m_mute;
    SocketConnections m_connections;
};

} // namespace quorvel::sim
