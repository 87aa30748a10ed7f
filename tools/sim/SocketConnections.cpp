/*
 * Turns socket readiness into calls: the listener's notifier accepts a connection, which gets a
 * notifier of its own that runs the serve callback. Descriptors belong to this object from Listen
 * or accept until Drop or Close.
 */
#include "tools/sim/SocketConnections.h"

#include <QSocketNotifier>

#include <utility>

#include <sys/socket.h>
#include <unistd.h>

namespace quorvel::sim {

SocketConnections::SocketConnections(int acceptFlags, std::function<void(int fd)> serve)
    : m_acceptFlags(acceptFlags), m_serve(std::move(serve))
{
}

SocketConnections::~SocketConnections()
{
    Close();
}

void SocketConnections::Listen(int listener)
{
    // Listening again first gives up the old listener and all its clients.
    Close();
    m_listener = listener;
    m_listenNotifier = std::make_unique<QSocketNotifier>(listener, QSocketNotifier::Read);
    connect(m_listenNotifier.get(), &QSocketNotifier::activated, this, [this] { Accept(); });
}

void SocketConnections::Close()
{
    // Drop erases the entry, so the first one is looked up afresh each round.
    while (!m_clients.empty())
        Drop(m_clients.begin()->first);
    if (m_listener < 0)
        return;
    m_listenNotifier.reset();
    ::close(m_listener);
    m_listener = -1;
}

void SocketConnections::Accept()
{
    const int fd = ::accept4(m_listener, nullptr, nullptr, m_acceptFlags);
    if (fd < 0)
        return;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, fd] { m_serve(fd); });
    m_clients[fd] = notifier;
}

void SocketConnections::Drop(int fd)
{
    // The notifier may be the one whose signal is running now.
    QSocketNotifier* notifier = m_clients.at(fd);
    // Disabled at once, because deletion waits for the event loop while the descriptor's number
    // may be reused as soon as it is closed.
    notifier->setEnabled(false);
    notifier->deleteLater();
    m_clients.erase(fd);
    ::close(fd);
}

} // namespace quorvel::sim
