#include "net/HttpServer.h"

#include "core/OpenFiles.h"

#include <QSocketNotifier>
#include <QTimer>

#include <microhttpd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace quorvel {

namespace {

// An address to listen on, as the settings give it.
struct ListenAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    int family = AF_UNSPEC;
};

// "127.0.0.1:8080", "0.0.0.0:8080", "[::]:8080", "[::1]:0", "localhost:8080".
bool ParseListen(const QString& text, ListenAddress& out, QString& error)
{
    QString host;
    QString port;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(QStringLiteral("]:"));
        if (close < 0) {
            error = QStringLiteral("Listen address %1 has no port").arg(text);
            return false;
        }
        host = text.mid(1, close - 1);
        port = text.mid(close + 2);
    } else {
        const qsizetype colon = text.lastIndexOf(u':');
        if (colon < 0) {
            error = QStringLiteral("Listen address %1 has no port").arg(text);
            return false;
        }
        host = text.left(colon);
        port = text.mid(colon + 1);
        if (host == QLatin1String("localhost"))
            host = QStringLiteral("127.0.0.1");
    }
    bool ok = false;
    const uint number = port.toUInt(&ok);
    if (!ok || number > 65535 || port.startsWith(u'+')) {
        error = QStringLiteral("Listen address %1 has no valid port").arg(text);
        return false;
    }
    const QByteArray hostText = host.toLatin1();
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out.address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.address);
    if (!text.startsWith(u'[') && inet_pton(AF_INET, hostText.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(quint16(number));
        out.family = AF_INET;
        out.length = sizeof(sockaddr_in);
        return true;
    }
    if (text.startsWith(u'[') && inet_pton(AF_INET6, hostText.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(quint16(number));
        out.family = AF_INET6;
        out.length = sizeof(sockaddr_in6);
        return true;
    }
    error = QStringLiteral("Listen address %1 is not an IP address").arg(text);
    return false;
}

QString PeerText(const sockaddr* address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (!address)
        return {};
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                  sizeof text);
    } else if (address->sa_family == AF_INET6) {
        const in6_addr& six = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        // An IPv4 client of a dual-stack socket shows as the IPv4 address it is.
        if (IN6_IS_ADDR_V4MAPPED(&six))
            inet_ntop(AF_INET, &six.s6_addr[12], text, sizeof text);
        else
            inet_ntop(AF_INET6, &six, text, sizeof text);
    }
    return QString::fromLatin1(text);
}

MHD_Result CollectPair(void* cls, MHD_ValueKind, const char* key, size_t keySize,
                       const char* value, size_t valueSize)
{
    auto* pairs = static_cast<QHash<QByteArray, QByteArray>*>(cls);
    const QByteArray name(key, qsizetype(keySize));
    const QByteArray text = value ? QByteArray(value, qsizetype(valueSize)) : QByteArray();
    auto found = pairs->find(name);
    if (found == pairs->end())
        pairs->insert(name, text);
    else // a header given twice reads as one list
        *found += ", " + text;
    return MHD_YES;
}

// Descriptors kept free for the rest of the program (the board, the store,
// MQTT, the files) when the connection limit is set.
constexpr size_t kReservedFiles = 128;

// At most `wanted` connections, so that the reserve stays free below the
// process's limit and below FD_SETSIZE: the kernel hands out the lowest
// free descriptor, and libmosquitto refuses one at or above FD_SETSIZE.
unsigned ConnectionBudget(unsigned wanted)
{
    const size_t ceiling = std::min<size_t>(OpenFileLimit(), FD_SETSIZE);
    const size_t used = OpenFileCount() + kReservedFiles;
    const size_t room = ceiling > used ? ceiling - used : 1;
    return unsigned(std::clamp<size_t>(room, 1, wanted));
}

// Whether two socket addresses name the same IP address (an IPv4 address
// and its IPv4-mapped IPv6 form alike; ports aside).
bool SameAddress(const sockaddr* a, const in6_addr& b)
{
    if (a->sa_family == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, &b, sizeof b) == 0;
    if (a->sa_family == AF_INET)
        return IN6_IS_ADDR_V4MAPPED(&b) &&
               std::memcmp(&reinterpret_cast<const sockaddr_in*>(a)->sin_addr, &b.s6_addr[12], 4) == 0;
    return false;
}

// Whether an address (IPv4 as IPv4-mapped) is one of this machine's: the
// loopback, the address the client reached, or one of an interface.
bool OwnAddress(const in6_addr& address, const sockaddr* reached)
{
    if (IN6_IS_ADDR_LOOPBACK(&address) ||
        (IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127))
        return true;
    if (reached && SameAddress(reached, address))
        return true;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (const ifaddrs* i = list; i && !found; i = i->ifa_next)
        found = i->ifa_addr && SameAddress(i->ifa_addr, address);
    ::freeifaddrs(list);
    return found;
}

// A Host header's or an allowed name's name: lower case, without the port,
// brackets or a final dot. Empty when the text is not a name with an
// optional numeric port.
QByteArray HostName(QByteArray text)
{
    text = text.trimmed().toLower();
    QByteArray rest;
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        if (close < 0)
            return {};
        rest = text.mid(close + 1);
        text = text.mid(1, close - 1);
    } else if (const qsizetype colon = text.indexOf(':'); colon >= 0) {
        rest = text.mid(colon);
        text = text.left(colon);
    }
    if (!rest.isEmpty()) {
        const QByteArray port = rest.mid(1);
        if (!rest.startsWith(':') || port.isEmpty() || port.size() > 5 ||
            !std::all_of(port.cbegin(), port.cend(), [](char c) { return c >= '0' && c <= '9'; }))
            return {};
    }
    if (text.endsWith('.'))
        text.chop(1);
    return text;
}

} // namespace

// One request on its connection, from its headers to its end. The answer
// function of `later` and a stream's wake hold it weakly: when the
// connection ends, server and connection are cleared and both do nothing.
struct Exchange {
    struct ServerCore* server = nullptr;
    MHD_Connection* connection = nullptr;
    QByteArray body;
    quint64 received = 0; // body bytes the library handed over
    bool tooLarge = false;
    bool handled = false;   // the handler has seen the request
    bool waiting = false;   // a `later` answer is due
    bool suspended = false;
    bool peerGone = false;  // seen closed while suspended
    bool abandoned = false; // the server stops
    std::shared_ptr<CHttpStream> stream;
    QByteArray unsent; // taken from the stream, not yet handed to the connection
};

// One client connection. The library reads a socket until a read comes back
// short and then waits for the next epoll edge; a client's end of stream
// that came with its last bytes gives no further edge, and the connection
// would sit until its time-out. A level-triggered watch of our own sees that
// end and hands it on (see Peek).
struct Link {
    int fd = -1;
    std::unique_ptr<QSocketNotifier> watch;
    std::unique_ptr<QTimer> headersDue; // runs until the request's headers are in
    Exchange* suspended = nullptr; // the exchange that holds it suspended
    Exchange* current = nullptr;   // the request from its headers to its end
    bool ended = false;
    // While the library asks to run again at once (see FindStalled).
    int stalls = 0;
    int unread = 0;
    quint64 received = 0;
    std::chrono::steady_clock::time_point stalledSince;
};

using ExchangeHolder = std::shared_ptr<Exchange>;

struct ServerCore {
    CHttpServer* q = nullptr;
    CHttpServer::Handler handler;
    HttpServerConfig config;
    ListenAddress address;
    std::chrono::milliseconds retryPeriod = CHttpServer::kRetryPeriod;
    MHD_Daemon* daemon = nullptr;
    std::unique_ptr<QSocketNotifier> events;
    QTimer runTimer;
    QTimer retryTimer;
    bool runAgain = false;
    bool inRun = false;
    bool stopAfterRun = false;
    bool failureSaid = false;
    bool stallsCounted = false;
    quint16 port = 0;
    QString error;
    std::unordered_set<Exchange*> exchanges;
    std::unordered_set<Link*> links;
    std::vector<Link*> quietLinks; // watches paused until the library has read

    bool Listen();
    void Fail(const QString& reason, bool retry);
    void Run();
    void ScheduleRun();
    void Shutdown();
    void Suspend(Exchange& exchange);
    void Resume(Exchange& exchange);
    MHD_Result Request(MHD_Connection* connection, const char* url, const char* method,
                       const char* upload, size_t* uploadSize, void** requestSlot);
    void Completed(MHD_Connection* connection, void** requestSlot);
    void Connection(MHD_Connection* connection, void** context, MHD_ConnectionNotificationCode code);
    void Peek(Link& link);
    void Drop(Link& link);
    void FindStalled();
    bool HostAllowed(MHD_Connection* connection, const char* host) const;
    static Link* LinkOf(MHD_Connection* connection);
    bool Deliver(const ExchangeHolder& exchange, HttpResponse response);
    bool QueuePlain(Exchange& exchange, const HttpResponse& response);
    bool QueueStream(const ExchangeHolder& exchange, const HttpResponse& response);
    static ssize_t ReadStream(void* cls, uint64_t, char* buffer, size_t max);
};

namespace {

MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                     const char*, const char* upload, size_t* uploadSize, void** requestSlot)
{
    return static_cast<ServerCore*>(cls)->Request(connection, url, method, upload,
                                                         uploadSize, requestSlot);
}

void OnCompleted(void* cls, MHD_Connection* connection, void** requestSlot,
                 MHD_RequestTerminationCode)
{
    static_cast<ServerCore*>(cls)->Completed(connection, requestSlot);
}

void OnConnection(void* cls, MHD_Connection* connection, void** context,
                  MHD_ConnectionNotificationCode code)
{
    static_cast<ServerCore*>(cls)->Connection(connection, context, code);
}

void FreeHolder(void* cls)
{
    delete static_cast<ExchangeHolder*>(cls);
}

void AddHeaders(MHD_Response* answer, const HttpResponse& response)
{
    if (!response.contentType.isEmpty())
        MHD_add_response_header(answer, MHD_HTTP_HEADER_CONTENT_TYPE,
                                response.contentType.constData());
    // The server's own answers (413, 421) as well as the handler's.
    HttpResponse headers;
    headers.headers = response.headers;
    AddSecurityHeaders(headers);
    for (const auto& [name, value] : headers.headers)
        MHD_add_response_header(answer, name.constData(), value.constData());
}

unsigned StatusOf(const HttpResponse& response)
{
    return response.status >= 100 && response.status <= 599 ? unsigned(response.status) : 500;
}

} // namespace

bool ServerCore::Listen()
{
    retryTimer.stop();
    const int fd = ::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        Fail(QStringLiteral("Cannot open a socket for %1: %2")
                 .arg(config.listen, QString::fromLocal8Bit(strerror(errno))),
             false);
        return false;
    }
    const int one = 1;
    const int zero = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // [::] serves IPv4 clients too where the system allows it.
    if (address.family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        const int cause = errno;
        ::close(fd);
        // A taken port or an address not yet configured may come free.
        Fail(QStringLiteral("Cannot listen on %1: %2")
                 .arg(config.listen, QString::fromLocal8Bit(strerror(cause))),
             cause == EADDRINUSE || cause == EADDRNOTAVAIL);
        return false;
    }

    const bool tls = !config.tlsCertPem.isEmpty();
    unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    if (address.family == AF_INET6)
        flags |= MHD_USE_IPv6;
    if (tls)
        flags |= MHD_USE_TLS;
    MHD_OptionItem tlsOptions[] = {
        {tls ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, 0,
         const_cast<char*>(config.tlsCertPem.constData())},
        {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(config.tlsKeyPem.constData())},
        {MHD_OPTION_END, 0, nullptr},
    };
    const HttpLimits& limits = config.limits;
    daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &OnRequest, this, MHD_OPTION_LISTEN_SOCKET, MHD_socket(fd),
        MHD_OPTION_NOTIFY_COMPLETED, &OnCompleted, this, MHD_OPTION_NOTIFY_CONNECTION,
        &OnConnection, this, MHD_OPTION_CONNECTION_LIMIT,
        ConnectionBudget(limits.connections), MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits.perAddress,
        MHD_OPTION_CONNECTION_TIMEOUT, unsigned(limits.idleTimeout.count()),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.memoryPerConnection, MHD_OPTION_ARRAY,
        tlsOptions, MHD_OPTION_END);
    if (!daemon) {
        // The library leaves a socket it was given open when it fails.
        if (::fcntl(fd, F_GETFD) != -1)
            ::close(fd);
        Fail(tls ? QStringLiteral("Cannot serve HTTPS on %1: the certificate or key is not usable")
                       .arg(config.listen)
                 : QStringLiteral("Cannot serve HTTP on %1").arg(config.listen),
             false);
        return false;
    }

    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);

    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD);
    events = std::make_unique<QSocketNotifier>(info->epoll_fd, QSocketNotifier::Read);
    QObject::connect(events.get(), &QSocketNotifier::activated, q, [this] { Run(); });
    failureSaid = false;
    error.clear();
    ScheduleRun();
    emit q->listening();
    return true;
}

void ServerCore::Fail(const QString& reason, bool retry)
{
    error = reason;
    if (retry)
        retryTimer.start(retryPeriod);
    if (!failureSaid) {
        failureSaid = true;
        emit q->failed(reason);
    }
}

void ServerCore::Run()
{
    if (!daemon || inRun)
        return;
    runAgain = false;
    inRun = true;
    MHD_run(daemon);
    inRun = false;
    for (Link* link : quietLinks)
        if (links.count(link) && !link->ended && link->watch)
            link->watch->setEnabled(true);
    quietLinks.clear();
    if (stopAfterRun) {
        stopAfterRun = false;
        Shutdown();
        return;
    }
    MHD_UNSIGNED_LONG_LONG due = 0;
    const bool timed = MHD_get_timeout(daemon, &due) == MHD_YES;
    if (timed && due == 0) {
        FindStalled();
    } else if (stallsCounted) {
        stallsCounted = false;
        for (Link* link : links)
            link->stalls = 0;
    }
    if (runAgain)
        runTimer.start(0);
    else if (timed)
        runTimer.start(int(std::min<MHD_UNSIGNED_LONG_LONG>(due, 3600 * 1000)));
    else
        runTimer.stop();
}

// The library asks to run again at once while a connection waits for it.
// A request body whose next piece (a chunk line, say) is larger than the
// connection's memory is never read on, and the library asks so for good:
// the loop would spin until the idle time-out. Such a connection is one
// whose body is due, that got no body bytes over the last runs, and whose
// socket holds bytes the library leaves alone (or holds none, for long).
void ServerCore::FindStalled()
{
    using namespace std::chrono;
    constexpr int kRuns = 3;
    constexpr milliseconds kLong{200};
    const auto now = steady_clock::now();
    std::vector<Link*> stalled;
    for (Link* link : links) {
        const Exchange* exchange = link->current;
        if (!exchange || exchange->handled || exchange->suspended || link->ended) {
            link->stalls = 0;
            continue;
        }
        int unread = 0;
        if (::ioctl(link->fd, FIONREAD, &unread) != 0)
            unread = 0;
        if (link->stalls == 0 || exchange->received != link->received || unread < link->unread) {
            link->stalls = 1;
            link->stalledSince = now;
        } else {
            ++link->stalls;
        }
        link->received = exchange->received;
        link->unread = unread;
        stallsCounted = true;
        if ((unread > 0 && link->stalls >= kRuns) || now - link->stalledSince >= kLong)
            stalled.push_back(link);
    }
    for (Link* link : stalled)
        Drop(*link);
}

void ServerCore::ScheduleRun()
{
    runAgain = true;
    if (!inRun)
        runTimer.start(0);
}

void ServerCore::Suspend(Exchange& exchange)
{
    if (exchange.suspended || !exchange.connection)
        return;
    MHD_suspend_connection(exchange.connection);
    exchange.suspended = true;
    // The library does not read a suspended connection: a client that
    // leaves meanwhile is seen by the link's watch.
    if (Link* link = LinkOf(exchange.connection))
        link->suspended = &exchange;
}

void ServerCore::Resume(Exchange& exchange)
{
    if (!exchange.suspended || !exchange.connection)
        return;
    if (Link* link = LinkOf(exchange.connection); link && link->suspended == &exchange)
        link->suspended = nullptr;
    exchange.suspended = false;
    MHD_resume_connection(exchange.connection);
    ScheduleRun();
}

Link* ServerCore::LinkOf(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Link*>(info->socket_context) : nullptr;
}

void ServerCore::Connection(MHD_Connection* connection, void** context,
                            MHD_ConnectionNotificationCode code)
{
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (!info)
            return;
        auto* link = new Link;
        link->fd = info->connect_fd;
        link->watch = std::make_unique<QSocketNotifier>(link->fd, QSocketNotifier::Read);
        QObject::connect(link->watch.get(), &QSocketNotifier::activated, q,
                         [this, link] { Peek(*link); });
        link->headersDue = std::make_unique<QTimer>();
        link->headersDue->setSingleShot(true);
        link->headersDue->setInterval(config.limits.headerTimeout);
        QObject::connect(link->headersDue.get(), &QTimer::timeout, q, [this, link] { Drop(*link); });
        link->headersDue->start();
        links.insert(link);
        *context = link;
        return;
    }
    auto* link = static_cast<Link*>(*context);
    if (!link)
        return;
    *context = nullptr;
    links.erase(link);
    // Possibly inside its own signal: switched off now, deleted later.
    link->watch->setEnabled(false);
    link->watch.release()->deleteLater();
    link->headersDue->stop();
    link->headersDue.release()->deleteLater();
    delete link;
    // At the connection limit the library left its listen socket out of its
    // epoll set; it takes it back at the start of a run, and nothing else
    // would wake it for the clients waiting to be accepted.
    ScheduleRun();
}

void ServerCore::Peek(Link& link)
{
    char byte = 0;
    const ssize_t got = ::recv(link.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got > 0) {
        // Bytes for the library to read: quiet until it has run.
        link.watch->setEnabled(false);
        quietLinks.push_back(&link);
        return;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    // The client has closed its end (or the connection broke), and nothing
    // of it is left unread.
    link.ended = true;
    link.watch->setEnabled(false);
    if (Exchange* exchange = link.suspended) {
        exchange->peerGone = true;
        Resume(*exchange);
    } else {
        // Shutting our reading side down wakes the library's epoll, and its
        // next read sees the end.
        ::shutdown(link.fd, SHUT_RD);
        ScheduleRun();
    }
}

void ServerCore::Drop(Link& link)
{
    // Both directions shut down: the library's epoll reports a hang-up and
    // the library closes the connection in whatever state it was reading.
    link.ended = true;
    link.watch->setEnabled(false);
    link.headersDue->stop();
    ::shutdown(link.fd, SHUT_RDWR);
    ScheduleRun();
}

// Against DNS rebinding: a page of another site whose name was made to
// point at this machine reaches it with that name as Host. An address
// literal cannot be rebound, so any of this machine's addresses passes, as
// do its names and those of [HTTP] hosts; the port is not looked at (a
// proxy in front may give its own).
bool ServerCore::HostAllowed(MHD_Connection* connection, const char* host) const
{
    // HTTP/1.0 without Host (the library refuses HTTP/1.1 without one): no
    // browser sends such a request, and only a browser can be rebound.
    if (!host)
        return true;
    const QByteArray name = HostName(host);
    if (name.isEmpty())
        return false;
    for (const QString& extra : config.hosts) {
        if (extra.trimmed() == QLatin1String("*") || HostName(extra.toUtf8()) == name)
            return true;
    }
    const QString listen = config.listen;
    const qsizetype listenEnd = listen.startsWith(u'[') ? listen.indexOf(u']') + 1 : listen.lastIndexOf(u':');
    if (listenEnd > 0 && HostName(listen.left(listenEnd).toUtf8()) == name)
        return true;
    in6_addr address{};
    in_addr four{};
    if (inet_pton(AF_INET, name.constData(), &four) == 1) {
        address.s6_addr[10] = 0xff;
        address.s6_addr[11] = 0xff;
        std::memcpy(&address.s6_addr[12], &four, 4);
    } else if (inet_pton(AF_INET6, name.constData(), &address) != 1) {
        char own[256] = {};
        ::gethostname(own, sizeof own - 1);
        const QByteArray full = QByteArray(own).toLower();
        const QByteArray shortName = full.left(full.indexOf('.') < 0 ? full.size() : full.indexOf('.'));
        return name == "localhost" || (!full.isEmpty() && (name == full || name == full + ".local" ||
                                                           name == shortName ||
                                                           name == shortName + ".local"));
    }
    sockaddr_storage reached{};
    socklen_t length = sizeof reached;
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    const bool known = info && ::getsockname(info->connect_fd, reinterpret_cast<sockaddr*>(&reached),
                                             &length) == 0;
    return OwnAddress(address, known ? reinterpret_cast<const sockaddr*>(&reached) : nullptr);
}

MHD_Result ServerCore::Request(MHD_Connection* connection, const char* url,
                                      const char* method, const char* upload, size_t* uploadSize,
                                      void** requestSlot)
{
    auto* holder = static_cast<ExchangeHolder*>(*requestSlot);
    if (!holder) {
        auto exchange = std::make_shared<Exchange>();
        exchange->server = this;
        exchange->connection = connection;
        *requestSlot = new ExchangeHolder(exchange);
        exchanges.insert(exchange.get());
        if (Link* link = LinkOf(connection)) {
            link->current = exchange.get();
            link->headersDue->stop();
        }
        if (!HostAllowed(connection, MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                                 MHD_HTTP_HEADER_HOST))) {
            // 421: this server does not answer for that name, which is what
            // a rebound name is; 400 would say the request was malformed.
            exchange->handled = true;
            HttpResponse refusal;
            refusal.status = 421;
            refusal.contentType = "text/plain; charset=utf-8";
            refusal.body = "This server does not answer for that host name.\n";
            refusal.With("Connection", "close");
            return QueuePlain(*exchange, refusal) ? MHD_YES : MHD_NO;
        }
        // A body declared too large is refused before it is read.
        const char* length =
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
        if (length && std::strtoull(length, nullptr, 10) > config.limits.maxBody) {
            exchange->handled = true;
            return QueuePlain(*exchange, Problem(413, QStringLiteral("Request body too large")))
                       ? MHD_YES
                       : MHD_NO;
        }
        return MHD_YES;
    }
    const ExchangeHolder& exchange = *holder;
    if (*uploadSize != 0) {
        exchange->received += *uploadSize;
        // Past the limit the rest is read and dropped; the answer is 413.
        if (!exchange->tooLarge) {
            if (size_t(exchange->body.size()) + *uploadSize > config.limits.maxBody) {
                exchange->tooLarge = true;
                exchange->body.clear();
            } else {
                exchange->body.append(upload, qsizetype(*uploadSize));
            }
        }
        *uploadSize = 0;
        return MHD_YES;
    }
    if (exchange->handled) {
        // Called again only after a resume without an answer.
        if (exchange->waiting && !exchange->peerGone && !exchange->abandoned) {
            Suspend(*exchange);
            return MHD_YES;
        }
        return MHD_NO;
    }
    exchange->handled = true;
    if (exchange->tooLarge)
        return QueuePlain(*exchange, Problem(413, QStringLiteral("Request body too large")))
                   ? MHD_YES
                   : MHD_NO;

    HttpRequest request;
    request.method = method;
    request.path = url;
    MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, &CollectPair, &request.query);
    QHash<QByteArray, QByteArray> headers;
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &CollectPair, &headers);
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        const QByteArray name = it.key().toLower();
        if (request.headers.contains(name))
            request.headers[name] += ", " + it.value();
        else
            request.headers.insert(name, it.value());
    }
    request.body = std::move(exchange->body);
    const MHD_ConnectionInfo* peer =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    request.peer = PeerText(peer ? peer->client_addr : nullptr);
    request.tls = !config.tlsCertPem.isEmpty();

    const ExchangeHolder keep = exchange; // the handler may end up completing it
    HttpResponse response = handler(request);
    if (!keep->connection)
        return MHD_NO;
    return Deliver(keep, std::move(response)) ? MHD_YES : MHD_NO;
}

bool ServerCore::Deliver(const ExchangeHolder& exchange, HttpResponse response)
{
    if (response.later) {
        exchange->waiting = true;
        std::weak_ptr<Exchange> weak = exchange;
        response.later([weak](HttpResponse answer) {
            const ExchangeHolder alive = weak.lock();
            if (!alive || !alive->server || !alive->connection || !alive->waiting ||
                alive->abandoned)
                return; // the client went away, or it was answered already
            alive->waiting = false;
            if (!alive->server->Deliver(alive, std::move(answer)) && alive->suspended) {
                // Could not be queued: the connection ends.
                alive->peerGone = true;
                alive->server->Resume(*alive);
            }
        });
        // Not answered inside `later`: hold the connection until it is.
        if (exchange->waiting && exchange->connection)
            Suspend(*exchange);
        return true;
    }
    const bool queued =
        response.openStream ? QueueStream(exchange, response) : QueuePlain(*exchange, response);
    if (queued && exchange->suspended)
        Resume(*exchange);
    if (queued && response.openStream && exchange->stream)
        response.openStream(exchange->stream);
    return queued;
}

bool ServerCore::QueuePlain(Exchange& exchange, const HttpResponse& response)
{
    MHD_Response* answer = MHD_create_response_from_buffer(
        size_t(response.body.size()), const_cast<char*>(response.body.constData()),
        MHD_RESPMEM_MUST_COPY);
    if (!answer)
        return false;
    AddHeaders(answer, response);
    const MHD_Result queued = MHD_queue_response(exchange.connection, StatusOf(response), answer);
    MHD_destroy_response(answer);
    return queued == MHD_YES;
}

bool ServerCore::QueueStream(const ExchangeHolder& exchange, const HttpResponse& response)
{
    auto stream = std::make_shared<CHttpStream>();
    std::weak_ptr<Exchange> weak = exchange;
    stream->wake = [weak] {
        const ExchangeHolder alive = weak.lock();
        if (alive && alive->server && alive->suspended && !alive->abandoned)
            alive->server->Resume(*alive);
    };
    MHD_Response* answer = MHD_create_response_from_callback(
        MHD_SIZE_UNKNOWN, 4096, &ServerCore::ReadStream, new ExchangeHolder(exchange), &FreeHolder);
    if (!answer)
        return false;
    AddHeaders(answer, response);
    const MHD_Result queued = MHD_queue_response(exchange->connection, StatusOf(response), answer);
    MHD_destroy_response(answer);
    if (queued != MHD_YES)
        return false;
    exchange->stream = std::move(stream);
    return true;
}

ssize_t ServerCore::ReadStream(void* cls, uint64_t, char* buffer, size_t max)
{
    Exchange& exchange = **static_cast<ExchangeHolder*>(cls);
    if (!exchange.server || !exchange.stream || exchange.peerGone || exchange.abandoned)
        return MHD_CONTENT_READER_END_WITH_ERROR;
    if (exchange.unsent.isEmpty())
        exchange.unsent = exchange.stream->TakeQueued();
    if (!exchange.unsent.isEmpty()) {
        const size_t count = std::min(max, size_t(exchange.unsent.size()));
        std::memcpy(buffer, exchange.unsent.constData(), count);
        exchange.unsent.remove(0, qsizetype(count));
        return ssize_t(count);
    }
    if (exchange.stream->Closed())
        return MHD_CONTENT_READER_END_OF_STREAM;
    // Nothing to send: wait for the stream's wake.
    exchange.server->Suspend(exchange);
    return 0;
}

void ServerCore::Completed(MHD_Connection* connection, void** requestSlot)
{
    auto* holder = static_cast<ExchangeHolder*>(*requestSlot);
    if (!holder)
        return;
    *requestSlot = nullptr;
    const ExchangeHolder exchange = std::move(*holder);
    delete holder;
    exchanges.erase(exchange.get());
    if (Link* link = LinkOf(connection)) {
        if (link->suspended == exchange.get())
            link->suspended = nullptr;
        if (link->current == exchange.get()) {
            link->current = nullptr;
            // A kept connection's next request is due as a first one is.
            if (!link->ended)
                link->headersDue->start();
        }
    }
    exchange->server = nullptr;
    exchange->connection = nullptr;
    exchange->suspended = false;
    exchange->waiting = false;
    if (exchange->stream) {
        exchange->stream->wake = nullptr;
        exchange->stream->MarkGone();
    }
}

void ServerCore::Shutdown()
{
    retryTimer.stop();
    if (!daemon)
        return;
    // The library must not be stopped with connections suspended: each one
    // is resumed and ends (an answer still due is dropped, streams are gone).
    const std::vector<Exchange*> open(exchanges.begin(), exchanges.end());
    for (Exchange* exchange : open) {
        exchange->abandoned = true;
        exchange->waiting = false;
        Resume(*exchange);
    }
    events.reset();
    runTimer.stop();
    MHD_stop_daemon(daemon);
    daemon = nullptr;
    port = 0;
    exchanges.clear();
    quietLinks.clear();
}

struct CHttpServer::Impl : ServerCore {};

CHttpServer::CHttpServer(Handler handler, QObject* parent)
    : QObject(parent), m_impl(std::make_unique<Impl>())
{
    m_impl->q = this;
    m_impl->handler = std::move(handler);
    m_impl->runTimer.setSingleShot(true);
    m_impl->retryTimer.setSingleShot(true);
    connect(&m_impl->runTimer, &QTimer::timeout, this, [this] { m_impl->Run(); });
    connect(&m_impl->retryTimer, &QTimer::timeout, this, [this] { m_impl->Listen(); });
}

CHttpServer::~CHttpServer()
{
    Stop();
}

bool CHttpServer::Start(const HttpServerConfig& config)
{
    Stop();
    m_impl->config = config;
    m_impl->address = {};
    QString reason;
    if (!ParseListen(config.listen, m_impl->address, reason)) {
        m_impl->Fail(reason, false);
        return false;
    }
    if (config.tlsCertPem.isEmpty() != config.tlsKeyPem.isEmpty()) {
        m_impl->Fail(QStringLiteral("HTTPS needs both a certificate and a key"), false);
        return false;
    }
    if (!config.tlsCertPem.isEmpty() && MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
        m_impl->Fail(QStringLiteral("This libmicrohttpd has no HTTPS"), false);
        return false;
    }
    return m_impl->Listen();
}

void CHttpServer::Stop()
{
    if (m_impl->inRun) {
        // Called from a handler: the library is stopped once its run returns,
        // and nothing more is answered meanwhile.
        m_impl->stopAfterRun = true;
        for (Exchange* exchange : m_impl->exchanges) {
            exchange->abandoned = true;
            exchange->waiting = false;
        }
        return;
    }
    m_impl->Shutdown();
}

bool CHttpServer::Listening() const
{
    return m_impl->daemon != nullptr && !m_impl->stopAfterRun;
}

quint16 CHttpServer::Port() const
{
    return m_impl->port;
}

QString CHttpServer::Error() const
{
    return m_impl->error;
}

void CHttpServer::SetRetryPeriod(std::chrono::milliseconds period)
{
    m_impl->retryPeriod = period;
}

} // namespace quorvel
