#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include <netinet/in.h>

namespace quorvel {

// One IPv4 UDP socket with a remembered destination, opened either to send
// (broadcast allowed) or to listen (bound, non-blocking). It owns its socket.
class CUdpEndpoint {
public:
    CUdpEndpoint() = default;
    ~CUdpEndpoint() { Close(); }
    CUdpEndpoint(const CUdpEndpoint&) = delete;
    CUdpEndpoint& operator=(const CUdpEndpoint&) = delete;

    // address: IPv4 in network byte order (INADDR_BROADCAST for all ones);
    // port in host order. Broadcast is always allowed, whatever the argument.
    int OpenSender(uint32_t address, int port, int broadcast);
    // Sends later datagrams of an open sender to another port of the same
    // address.
    void SetDestinationPort(int port);
    // Opening an endpoint that is open closes its socket first.
    // Binds port, or port - 1 when port is taken; when both are taken the
    // bind-failure handler runs and -1 is returned.
    int OpenListener(uint32_t address, int port);
    // As OpenListener, but when both ports are taken the bind-failure
    // handler does not run: the caller reports it (ReportBindFailure), when
    // it sees fit.
    enum class ListenResult { Listening, NoSocket, PortsTaken };
    ListenResult TryOpenListener(int port);
    void Close();
    // Sends one datagram to the destination. Always 0.
    int Send(const void* data, size_t length);
    // Takes one waiting datagram, at most size bytes; 0 when none waits.
    int Receive(void* buffer, size_t size);
    // As Receive, and also when the system received the datagram
    // (CLOCK_REALTIME; zero when it gave no time). An empty datagram gives 0,
    // none waiting -1.
    int ReceiveStamped(void* buffer, size_t size, timespec* received);
    // The size of the socket's receive buffer as the system reports it
    // (bytes, its own bookkeeping included); 0 without a socket.
    int ReceiveBufferSize() const;

    bool IsOpen() const { return m_socket >= 0; }
    // The socket, for an event loop to watch; the endpoint still owns it.
    int SocketDescriptor() const { return m_socket; }
    int LastResult() const { return m_lastResult; }
    // For a listener, the port it is bound to (host order); else 0.
    int BoundPort() const { return ntohs(m_local.sin_port); }
    const sockaddr_in& LocalAddress() const { return m_local; }
    // Who sent the datagram last received.
    const sockaddr_in& SenderAddress() const { return m_sender; }

    // Shown when a listener cannot bind either port; the program puts its
    // message box here.
    using BindFailureHandler = void (*)(const char* text);
    static void SetBindFailureHandler(BindFailureHandler handler);
    // Runs the handler with the text "Error\nCall to bind() failed with:\n".
    static void ReportBindFailure();

private:
    void ReadLocalAddress();

    sockaddr_in m_destination{};
    int m_port = 0;
    int m_socket = -1;
    int m_broadcast = 0;
    sockaddr_in m_local{};
    sockaddr_in m_sender{};
    int m_lastResult = 0;
};

} // namespace quorvel
