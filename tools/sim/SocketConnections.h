#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <memory>

class QSocketNotifier;

namespace quorvel::sim {

// A listening socket and the connections it accepted, each watched by the
// event loop: serve is called with a connection's descriptor whenever it has
// something to read. Both ways of serving the board keep their clients here.
class SocketConnections : public QObject {
    Q_OBJECT
public:
    // acceptFlags go to accept4 for every connection (SOCK_CLOEXEC at least).
    SocketConnections(int acceptFlags, std::function<void(int fd)> serve);
    ~SocketConnections() override;

    // Takes a socket that listens already.
    void Listen(int listener);
    bool IsListening() const { return m_listener >= 0; }
    // Closes every connection and the listener.
    void Close();
    // Closes one connection; safe from inside its own serve call.
    void Drop(int fd);

private:
    void Accept();

    const int m_acceptFlags;
    const std::function<void(int fd)> m_serve;
    int m_listener = -1;
    std::unique_ptr<QSocketNotifier> m_listenNotifier;
    std::map<int, QSocketNotifier*> m_clients;  // children of this
};

} // namespace quorvel::sim
