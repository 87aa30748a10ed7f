#include "core/OpenFiles.h"
#include "net/HttpServer.h"
#include "tests/ChildProcess.h"
#include "tests/TestSupport.h"

#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <random>
#include <thread>

using namespace quorvel;

namespace {

// Blocking client sockets for a helper thread. Every wait ends after 15 s,
// so a thread never outlives a server that does not answer.
int Connect(const char* host, quint16 port, const char* from = nullptr)
{
    sockaddr_storage address{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET, host, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else {
        inet_pton(AF_INET6, host, &v6->sin6_addr);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    }
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval wait{15, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    if (from) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void SendAll(int fd, const QByteArray& data)
{
    for (qsizetype sent = 0; sent < data.size();) {
        const ssize_t n = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += n;
    }
}

QByteArray ReadToEnd(int fd)
{
    QByteArray data;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        data.append(buffer, n);
    return data;
}

// Whether the server ended the connection (an end of stream or a reset)
// before the client's wait ran out; what came meanwhile goes to received.
bool WaitForEnd(int fd, QByteArray* received = nullptr)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0)
            return true;
        if (n < 0)
            return errno == ECONNRESET;
        if (received)
            received->append(buffer, n);
    }
}

QByteArray Exchange(quint16 port, const QByteArray& request, const char* host = "127.0.0.1",
                    const char* from = nullptr)
{
    const int fd = Connect(host, port, from);
    if (fd < 0)
        return {};
    SendAll(fd, request);
    const QByteArray answer = ReadToEnd(fd);
    ::close(fd);
    return answer;
}

// Runs blocking client work on a thread while the server answers on this
// thread's event loop.
template <class Work>
void OffThread(Work work)
{
    QEventLoop loop;
    std::thread client([&] {
        work();
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    client.join();
}

QByteArray Fetch(quint16 port, const QByteArray& request, const char* host = "127.0.0.1",
                 const char* from = nullptr)
{
    QByteArray answer;
    OffThread([&] { answer = Exchange(port, request, host, from); });
    return answer;
}

const QByteArray kGood = "GET /good HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

// The requests of these tests name the host "x".
HttpServerConfig Loopback(HttpLimits limits = {})
{
    HttpServerConfig config;
    config.listen = QStringLiteral("127.0.0.1:0");
    config.hosts = QStringList{QStringLiteral("x")};
    config.limits = limits;
    return config;
}

HttpResponse Plain(const QByteArray& body)
{
    HttpResponse response;
    response.contentType = "text/plain";
    response.body = body;
    return response;
}

QByteArray Chunked(const QByteArray& body)
{
    QByteArray chunks;
    for (qsizetype at = 0; at < body.size(); at += 1000) {
        const QByteArray part = body.mid(at, 1000);
        chunks += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
    }
    return chunks + "0\r\n\r\n";
}

} // namespace

class TestHttpServer : public QObject {
    Q_OBJECT

private slots:
    void requests_data();
    void requests();
    void listenAddresses_data();
    void listenAddresses();
    void later_data();
    void later();
    void laterClientGone_data();
    void laterClientGone();
    void streamInOrder();
    void streamGone_data();
    void streamGone();
    void stopInsideHandler();
    void bodyLimit_data();
    void bodyLimit();
    void perAddressLimit();
    void slowloris();
    void unreadableRequest_data();
    void unreadableRequest();
    void headerDeadline_data();
    void headerDeadline();
    void fileReserve();
    void securityHeaders_data();
    void securityHeaders();
    void hostNames_data();
    void hostNames();
    void junk();
    void takenPort();
    void tls();
};

void TestHttpServer::requests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("queryKey");
    QTest::addColumn<QByteArray>("queryValue");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("headerValue");
    QTest::addColumn<QByteArray>("body");

    const QByteArray end = "Host: x\r\nConnection: close\r\n";
    QTest::newRow("get") << "GET /api/v1/state HTTP/1.1\r\n" + end + "\r\n" << QByteArray("GET")
                         << QByteArray("/api/v1/state") << QByteArray() << QByteArray()
                         << QByteArray("host") << QByteArray("x") << QByteArray();
    QTest::newRow("percent-decoded") << "GET /a%20b%2Fc?to%20ken=x%2By%26z&flag HTTP/1.1\r\n" + end +
                                            "\r\n"
                                     << QByteArray("GET") << QByteArray("/a b/c")
                                     << QByteArray("to ken") << QByteArray("x+y&z")
                                     << QByteArray("connection") << QByteArray("close")
                                     << QByteArray();
    QTest::newRow("header names lower case")
        << "DELETE /api/v1/schedule/7 HTTP/1.1\r\nX-Mixed-CASE: Some Value\r\n" + end + "\r\n"
        << QByteArray("DELETE") << QByteArray("/api/v1/schedule/7") << QByteArray()
        << QByteArray() << QByteArray("x-mixed-case") << QByteArray("Some Value") << QByteArray();
    QTest::newRow("body by length")
        << "POST /api/v1/login HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: "
           "16\r\n" +
               end + "\r\n{\"password\":\"x\"}"
        << QByteArray("POST") << QByteArray("/api/v1/login") << QByteArray() << QByteArray()
        << QByteArray("content-type") << QByteArray("application/json")
        << QByteArray("{\"password\":\"x\"}");
    QTest::newRow("chunked body") << "PUT /api/v1/outputs HTTP/1.1\r\nTransfer-Encoding: "
                                     "chunked\r\n" +
                                         end + "\r\n5\r\n{\"1\":\r\n5\r\ntrue}\r\n0\r\n\r\n"
                                  << QByteArray("PUT") << QByteArray("/api/v1/outputs")
                                  << QByteArray() << QByteArray() << QByteArray("transfer-encoding")
                                  << QByteArray("chunked") << QByteArray("{\"1\":true}");
    QTest::newRow("HTTP/1.0") << QByteArray("GET /setup?token=abc HTTP/1.0\r\n\r\n")
                              << QByteArray("GET") << QByteArray("/setup") << QByteArray("token")
                              << QByteArray("abc") << QByteArray() << QByteArray() << QByteArray();
}

void TestHttpServer::requests()
{
    QFETCH(QByteArray, request);
    HttpRequest seen;
    int calls = 0;
    CHttpServer server([&](const HttpRequest& r) {
        seen = r;
        ++calls;
        HttpResponse response = Plain("answer body");
        response.status = 201;
        return response.With("X-Extra", "yes").With("Set-Cookie", "a=b; HttpOnly");
    });
    QVERIFY(server.Start(Loopback()));
    const QByteArray answer = Fetch(server.Port(), request);

    QCOMPARE(calls, 1);
    QTEST(seen.method, "method");
    QTEST(seen.path, "path");
    QFETCH(QByteArray, queryKey);
    if (!queryKey.isEmpty()) {
        QVERIFY(seen.query.contains(queryKey));
        QTEST(seen.query.value(queryKey), "queryValue");
    }
    QFETCH(QByteArray, header);
    if (!header.isEmpty())
        QTEST(seen.Header(header.constData()), "headerValue");
    QTEST(seen.body, "body");
    QCOMPARE(seen.peer, QStringLiteral("127.0.0.1"));
    QVERIFY(!seen.tls);

    QVERIFY2(answer.startsWith("HTTP/1.1 201 ") || answer.startsWith("HTTP/1.0 201 "), answer);
    QVERIFY(answer.contains("\r\nContent-Type: text/plain\r\n"));
    QVERIFY(answer.contains("\r\nX-Extra: yes\r\n"));
    QVERIFY(answer.contains("\r\nSet-Cookie: a=b; HttpOnly\r\n"));
    QVERIFY(answer.endsWith("\r\n\r\nanswer body"));
}

void TestHttpServer::listenAddresses_data()
{
    QTest::addColumn<QString>("listen");
    QTest::addColumn<QByteArray>("connectTo"); // empty: the address is refused
    QTest::newRow("IPv4 loopback") << "127.0.0.1:0" << QByteArray("127.0.0.1");
    QTest::newRow("IPv4 any") << "0.0.0.0:0" << QByteArray("127.0.0.1");
    QTest::newRow("IPv6 loopback") << "[::1]:0" << QByteArray("::1");
    QTest::newRow("IPv6 any serves IPv4") << "[::]:0" << QByteArray("127.0.0.1");
    QTest::newRow("no port") << "127.0.0.1" << QByteArray();
    QTest::newRow("port too large") << "127.0.0.1:65536" << QByteArray();
    QTest::newRow("not an address") << "web.example:80" << QByteArray();
    QTest::newRow("IPv6 unbracketed") << "::1:80" << QByteArray();
    QTest::newRow("not a local address") << "192.0.2.1:0" << QByteArray();
}

void TestHttpServer::listenAddresses()
{
    QFETCH(QString, listen);
    QFETCH(QByteArray, connectTo);
    QString peer;
    CHttpServer server([&](const HttpRequest& r) {
        peer = r.peer;
        return Plain("here");
    });
    server.SetRetryPeriod(std::chrono::hours(1));
    QSignalSpy failed(&server, &CHttpServer::failed);
    HttpServerConfig config;
    config.listen = listen;
    config.hosts = QStringList{QStringLiteral("x")};
    const bool started = server.Start(config);
    QCOMPARE(started, !connectTo.isEmpty());
    QCOMPARE(server.Listening(), started);
    if (!started) {
        QVERIFY(!server.Error().isEmpty());
        QCOMPARE(failed.count(), 1);
        return;
    }
    QVERIFY(server.Port() != 0);
    const QByteArray answer = Fetch(server.Port(), kGood, connectTo.constData());
    QVERIFY2(answer.endsWith("here"), answer);
    QCOMPARE(peer, QString::fromLatin1(connectTo));
}

void TestHttpServer::later_data()
{
    QTest::addColumn<int>("delayMs"); // -1: answered inside `later`
    QTest::newRow("at once") << -1;
    QTest::newRow("from the event loop") << 0;
    QTest::newRow("after 200 ms") << 200;
}

void TestHttpServer::later()
{
    QFETCH(int, delayMs);
    CHttpServer server([&](const HttpRequest&) {
        HttpResponse response;
        response.later = [delayMs](std::function<void(HttpResponse)> answer) {
            if (delayMs < 0)
                answer(Plain("late"));
            else
                QTimer::singleShot(delayMs, [answer] {
                    answer(Plain("late"));
                    answer(Plain("twice")); // a second answer is dropped
                });
        };
        return response;
    });
    QVERIFY(server.Start(Loopback()));
    const QByteArray answer = Fetch(server.Port(), kGood);
    QVERIFY2(answer.startsWith("HTTP/1.1 200 ") && answer.endsWith("\r\n\r\nlate"), answer);
    // The connection goes on serving after an answer given later.
    QVERIFY(Fetch(server.Port(), kGood).endsWith("late"));
}

void TestHttpServer::laterClientGone_data()
{
    QTest::addColumn<bool>("serverStops");
    QTest::newRow("client leaves") << false;
    QTest::newRow("server stops") << true;
}

void TestHttpServer::laterClientGone()
{
    QFETCH(bool, serverStops);
    std::function<void(HttpResponse)> pending;
    int calls = 0;
    auto server = std::make_unique<CHttpServer>([&](const HttpRequest& r) {
        ++calls;
        if (r.path == "/good")
            return Plain("good");
        HttpResponse response;
        response.later = [&](std::function<void(HttpResponse)> answer) { pending = answer; };
        return response;
    });
    QVERIFY(server->Start(Loopback()));
    const quint16 port = server->Port();
    std::atomic<int> fd{-1};
    OffThread([&] {
        fd = Connect("127.0.0.1", port);
        SendAll(fd, "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
    });
    QTRY_VERIFY(pending);
    if (serverStops) {
        server.reset();
        ::close(fd);
    } else {
        ::close(fd);
        QTest::qWait(200); // the server sees the client leave
    }
    pending(Plain("too late"));
    pending = nullptr;
    if (!serverStops)
        QVERIFY(Fetch(port, kGood).endsWith("good"));
}

void TestHttpServer::streamInOrder()
{
    std::shared_ptr<CHttpStream> stream;
    int gone = 0;
    HttpLimits limits;
    limits.idleTimeout = std::chrono::seconds(1); // shorter than the gaps between chunks
    CHttpServer server([&](const HttpRequest&) {
        HttpResponse response;
        response.contentType = "text/event-stream";
        response.openStream = [&](std::shared_ptr<CHttpStream> opened) {
            stream = opened;
            stream->onGone = [&] { ++gone; };
            stream->Send("data: 1\n\n");
        };
        return response;
    });
    QVERIFY(server.Start(Loopback(limits)));
    QTimer sender;
    int next = 2;
    QObject::connect(&sender, &QTimer::timeout, [&] {
        if (!stream)
            return;
        if (next > 4) {
            stream->Close();
            sender.stop();
            return;
        }
        stream->Send("data: " + QByteArray::number(next) + "\n\n");
        stream->Send(": keep-alive\n\n");
        ++next;
    });
    sender.start(1300);
    const QByteArray answer = Fetch(server.Port(), "GET /api/v1/events HTTP/1.1\r\nHost: x\r\n\r\n");
    QVERIFY2(answer.startsWith("HTTP/1.1 200 "), answer);
    QVERIFY(answer.contains("\r\nContent-Type: text/event-stream\r\n"));
    QVERIFY(answer.contains("\r\nTransfer-Encoding: chunked\r\n"));
    qsizetype at = 0;
    for (const char* chunk : {"data: 1", "data: 2", "data: 3", "data: 4"}) {
        const qsizetype found = answer.indexOf(chunk, at);
        QVERIFY2(found > at, chunk);
        at = found;
    }
    QVERIFY2(answer.endsWith("\r\n0\r\n\r\n"), answer.right(40)); // ended by Close
    QCOMPARE(gone, 0);
}

void TestHttpServer::streamGone_data()
{
    QTest::addColumn<bool>("serverStops");
    QTest::newRow("client leaves") << false;
    QTest::newRow("server stops") << true;
}

void TestHttpServer::streamGone()
{
    QFETCH(bool, serverStops);
    std::shared_ptr<CHttpStream> stream;
    int gone = 0;
    int calls = 0;
    CHttpServer server([&](const HttpRequest&) {
        ++calls;
        HttpResponse response;
        response.contentType = "text/event-stream";
        response.openStream = [&](std::shared_ptr<CHttpStream> opened) {
            stream = opened;
            stream->onGone = [&] { ++gone; };
            stream->Send("data: hello\n\n");
        };
        return response;
    });
    QVERIFY(server.Start(Loopback()));
    std::atomic<int> fd{-1};
    QByteArray first;
    OffThread([&] {
        fd = Connect("127.0.0.1", server.Port());
        SendAll(fd, "GET /api/v1/events HTTP/1.1\r\nHost: x\r\n\r\n");
        char buffer[1024];
        while (!first.contains("hello")) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            first.append(buffer, n);
        }
    });
    QVERIFY2(first.contains("data: hello"), first);
    QVERIFY(stream && !stream->Gone());
    if (serverStops) {
        server.Stop();
        QVERIFY(stream->Gone());
        QCOMPARE(ReadToEnd(fd), QByteArray()); // the connection was closed
        ::close(fd);
    } else {
        ::close(fd);
        QTRY_VERIFY(stream->Gone());
    }
    QCOMPARE(gone, 1);
    stream->Send("data: after\n\n"); // nothing happens
    stream->Close();
    QCOMPARE(gone, 1);
    QCOMPARE(calls, 1);
}

void TestHttpServer::stopInsideHandler()
{
    int calls = 0;
    CHttpServer* self = nullptr;
    CHttpServer server([&](const HttpRequest&) {
        ++calls;
        self->Stop(); // say, the settings changed
        return Plain("last");
    });
    self = &server;
    QVERIFY(server.Start(Loopback()));
    const quint16 port = server.Port();
    Fetch(port, kGood);
    QCOMPARE(calls, 1);
    QVERIFY(!server.Listening());
    QCOMPARE(Fetch(port, kGood), QByteArray()); // nobody listens
    QCOMPARE(calls, 1);
}

void TestHttpServer::bodyLimit_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("16 KB by length") << 16384 << false << true;
    QTest::newRow("16 KB chunked") << 16384 << true << true;
    QTest::newRow("16 KB + 1 by length") << 16385 << false << false;
    QTest::newRow("16 KB + 1 chunked") << 16385 << true << false;
}

void TestHttpServer::bodyLimit()
{
    QFETCH(int, size);
    QFETCH(bool, chunked);
    QFETCH(bool, accepted);
    int calls = 0;
    qsizetype received = -1;
    CHttpServer server([&](const HttpRequest& r) {
        ++calls;
        received = r.body.size();
        return Plain("taken");
    });
    QVERIFY(server.Start(Loopback()));
    const QByteArray body(size, 'b');
    const QByteArray head = "POST /api/v1/schedule HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    const QByteArray request = chunked ? head + "Transfer-Encoding: chunked\r\n\r\n" + Chunked(body)
                                       : head + "Content-Length: " + QByteArray::number(size) +
                                             "\r\n\r\n" + body;
    const QByteArray answer = Fetch(server.Port(), request);
    if (accepted) {
        QVERIFY2(answer.startsWith("HTTP/1.1 200 "), answer.left(200));
        QCOMPARE(calls, 1);
        QCOMPARE(received, qsizetype(size));
    } else {
        QVERIFY2(answer.startsWith("HTTP/1.1 413 "), answer.left(200));
        QVERIFY(answer.contains("\r\nContent-Type: application/problem+json\r\n"));
        QVERIFY(answer.contains("\"status\":413"));
        QCOMPARE(calls, 0);
    }
}

void TestHttpServer::perAddressLimit()
{
    HttpLimits limits;
    limits.perAddress = 3;
    CHttpServer server([](const HttpRequest&) { return Plain("served"); });
    QVERIFY(server.Start(Loopback(limits)));
    const quint16 port = server.Port();
    std::vector<int> idle;
    QByteArray refused;
    QByteArray other;
    bool idleKept = true;
    OffThread([&] {
        for (unsigned i = 0; i < limits.perAddress; ++i)
            idle.push_back(Connect("127.0.0.1", port));
        refused = Exchange(port, kGood);
        // The connections within the limit are still open.
        for (int fd : idle) {
            char byte;
            if (::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0)
                idleKept = false;
        }
        other = Exchange(port, kGood, "127.0.0.1", "127.0.0.2");
        for (int fd : idle)
            ::close(fd);
    });
    QCOMPARE(refused, QByteArray());
    QVERIFY(idleKept);
    QVERIFY2(other.endsWith("served"), other);
}

void TestHttpServer::slowloris()
{
    CHttpServer server([](const HttpRequest&) { return Plain("served"); });
    QVERIFY(server.Start(Loopback()));
    const quint16 port = server.Port();
    QByteArray other;
    OffThread([&] {
        std::vector<int> slow;
        for (int i = 0; i < 500; ++i) {
            const int fd = Connect("127.0.0.1", port);
            if (fd >= 0) {
                SendAll(fd, "GET /api/v1/state HTTP/1.1\r\nHost: x\r\nX-Wait: ");
                slow.push_back(fd);
            }
        }
        other = Exchange(port, kGood, "127.0.0.1", "127.0.0.2");
        for (int fd : slow)
            ::close(fd);
    });
    QVERIFY2(other.endsWith("served"), other);
}

void TestHttpServer::unreadableRequest_data()
{
    QTest::addColumn<bool>("clientLeaves");
    QTest::newRow("client waits") << false;
    QTest::newRow("client leaves") << true;
}

// A chunk line longer than a connection's memory is never read by the
// library; the connection must not be kept (nor its address's one slot).
void TestHttpServer::unreadableRequest()
{
    QFETCH(bool, clientLeaves);
    HttpLimits limits;
    limits.perAddress = 1;
    limits.idleTimeout = std::chrono::seconds(300); // not what ends it
    int calls = 0;
    CHttpServer server([&](const HttpRequest& r) {
        ++calls;
        return Plain(r.body);
    });
    QVERIFY(server.Start(Loopback(limits)));
    const quint16 port = server.Port();
    bool ended = false;
    QByteArray after;
    OffThread([&] {
        const int fd = Connect("127.0.0.1", port);
        SendAll(fd, "PUT /api/v1/outputs HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2;" +
                        QByteArray(70000, 'e'));
        if (!clientLeaves)
            ended = WaitForEnd(fd);
        ::close(fd);
        // The address's one connection is free again.
        for (int i = 0; i < 100 && !after.endsWith("body"); ++i) {
            after = Exchange(port, "PUT /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: "
                                   "chunked\r\n\r\n4;ext=1\r\nbody\r\n0\r\n\r\n");
            if (after.isEmpty())
                ::usleep(100 * 1000);
        }
    });
    if (!clientLeaves)
        QVERIFY(ended);
    QVERIFY2(after.startsWith("HTTP/1.1 200 ") && after.endsWith("body"), after);
    QCOMPARE(calls, 1);
}

void TestHttpServer::headerDeadline_data()
{
    QTest::addColumn<QByteArray>("before"); // served on the connection before its slow request
    QTest::newRow("first request") << QByteArray();
    QTest::newRow("next request on a kept connection")
        << QByteArray("GET /first HTTP/1.1\r\nHost: x\r\n\r\n");
}

// Connections that never finish their headers hold every slot; they are
// closed when their headers are due, and a new client gets in.
void TestHttpServer::headerDeadline()
{
    QFETCH(QByteArray, before);
    HttpLimits limits;
    limits.connections = 4;
    limits.headerTimeout = std::chrono::seconds(1);
    limits.idleTimeout = std::chrono::seconds(300); // not what ends them
    CHttpServer server([](const HttpRequest& r) { return Plain("served " + r.path); });
    QVERIFY(server.Start(Loopback(limits)));
    const quint16 port = server.Port();
    QByteArray other;
    std::vector<QByteArray> slowAnswers;
    int ended = 0;
    OffThread([&] {
        std::vector<int> slow;
        for (unsigned i = 0; i < limits.connections; ++i) {
            const int fd = Connect("127.0.0.1", port);
            SendAll(fd, before + "GET /slow HTTP/1.1\r\nHost: x\r\nX-Wait: 1\r\n");
            slow.push_back(fd);
        }
        other = Exchange(port, kGood, "127.0.0.1", "127.0.0.2");
        for (int fd : slow) {
            QByteArray received;
            ended += WaitForEnd(fd, &received);
            slowAnswers.push_back(received);
            ::close(fd);
        }
    });
    QVERIFY2(other.endsWith("served /good"), other);
    QCOMPARE(ended, int(limits.connections));
    for (const QByteArray& answer : slowAnswers) {
        QCOMPARE(answer.contains("served /first"), !before.isEmpty());
        QVERIFY(!answer.contains("/slow"));
    }
}

// The web server stops taking connections while the process still has
// descriptors left for its other files, however many clients come.
void TestHttpServer::fileReserve()
{
    rlimit old{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &old) == 0);
    const rlim_t room = 300;
    rlimit low = old;
    low.rlim_cur = std::min<rlim_t>(old.rlim_max, OpenFileCount() + room);
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
    const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &old); });

    CHttpServer server([](const HttpRequest&) { return Plain("served"); });
    QVERIFY(server.Start(Loopback()));
    const quint16 port = server.Port();
    // The clients are another process: their descriptors are not ours.
    int ready[2];
    int release[2];
    QVERIFY(::pipe(ready) == 0 && ::pipe(release) == 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        rlimit own = old;
        ::setrlimit(RLIMIT_NOFILE, &own);
        int opened = 0;
        // From several addresses: one alone stops at its own limit.
        for (rlim_t i = 0; i < room + 100; ++i) {
            const QByteArray from = "127.0.1." + QByteArray::number(1 + i % 50);
            opened += Connect("127.0.0.1", port, from.constData()) >= 0;
        }
        const char done = opened > int(room) ? 'y' : 'n';
        (void)::write(ready[1], &done, 1);
        char end;
        (void)::read(release[0], &end, 1); // until the parent closes it
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    const auto reap = qScopeGuard([&] {
        ::close(release[1]);
        ::close(ready[0]);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    });
    QSocketNotifier readyWatch(ready[0], QSocketNotifier::Read);
    bool connected = false;
    QObject::connect(&readyWatch, &QSocketNotifier::activated, [&] {
        connected = true;
        readyWatch.setEnabled(false);
    });
    QTRY_VERIFY_WITH_TIMEOUT(connected, 30000);
    char done = 0;
    QCOMPARE(::read(ready[0], &done, 1), ssize_t(1));
    QCOMPARE(done, 'y');
    QTest::qWait(1000); // the server takes what it will
    std::vector<int> files;
    for (int i = 0; i < 64; ++i)
        files.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const bool allOpened = std::all_of(files.begin(), files.end(), [](int fd) { return fd >= 0; });
    for (int fd : files)
        if (fd >= 0)
            ::close(fd);
    QVERIFY(allOpened);
}

void TestHttpServer::securityHeaders_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("status");
    const QByteArray head = "PUT /api/v1/outputs HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    QTest::newRow("handler's answer") << kGood << QByteArray("200");
    QTest::newRow("body too large by length")
        << head + "Content-Length: 20000\r\n\r\n" + QByteArray(20000, 'b') << QByteArray("413");
    QTest::newRow("body too large chunked")
        << head + "Transfer-Encoding: chunked\r\n\r\n" + Chunked(QByteArray(20000, 'b'))
        << QByteArray("413");
    QTest::newRow("unknown host") << QByteArray("GET / HTTP/1.1\r\nHost: rebound.example\r\n\r\n")
                                  << QByteArray("421");
}

// Every answer carries the security headers, once, the server's own too.
void TestHttpServer::securityHeaders()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    CHttpServer server([](const HttpRequest&) { return Plain("served"); });
    QVERIFY(server.Start(Loopback()));
    const QByteArray answer = Fetch(server.Port(), request);
    QVERIFY2(answer.startsWith("HTTP/1.1 " + status + " "), answer.left(200));
    const QByteArray head = answer.left(answer.indexOf("\r\n\r\n") + 2);
    for (const QByteArray& header :
         {QByteArray("\r\nContent-Security-Policy: default-src 'self'; frame-ancestors 'none'\r\n"),
          QByteArray("\r\nX-Content-Type-Options: nosniff\r\n"),
          QByteArray("\r\nReferrer-Policy: no-referrer\r\n")})
        QVERIFY2(head.count(header) == 1, head + header);
}

void TestHttpServer::hostNames_data()
{
    QTest::addColumn<QByteArray>("host"); // the Host line's value; "-": none
    QTest::addColumn<bool>("served");
    char own[256] = {};
    ::gethostname(own, sizeof own - 1);
    const QByteArray name(own);
    QTest::newRow("listen address") << QByteArray("127.0.0.1") << true;
    QTest::newRow("listen address and port") << QByteArray("127.0.0.1:PORT") << true;
    QTest::newRow("another loopback address") << QByteArray("127.0.0.2:8080") << true;
    QTest::newRow("IPv6 loopback") << QByteArray("[::1]:PORT") << true;
    QTest::newRow("localhost") << QByteArray("localhost:PORT") << true;
    QTest::newRow("localhost upper case, final dot") << QByteArray("LOCALHOST.") << true;
    QTest::newRow("machine's name") << name << true;
    QTest::newRow("machine's name .local with port") << name + ".local:PORT" << true;
    QTest::newRow("a name of [HTTP] hosts") << QByteArray("relays.plant.example:443") << true;
    QTest::newRow("another name") << QByteArray("rebound.example") << false;
    QTest::newRow("another name, our port") << QByteArray("rebound.example:PORT") << false;
    QTest::newRow("ours as a prefix") << QByteArray("localhost.rebound.example") << false;
    QTest::newRow("another address") << QByteArray("192.0.2.7") << false;
    QTest::newRow("not a port") << QByteArray("localhost:http") << false;
    QTest::newRow("empty") << QByteArray("") << false;
    QTest::newRow("HTTP/1.0 without Host") << QByteArray("-") << true;
}

// DNS rebinding: a request that names a host other than this machine's is
// refused before the handler sees it.
void TestHttpServer::hostNames()
{
    QFETCH(QByteArray, host);
    QFETCH(bool, served);
    int calls = 0;
    CHttpServer server([&](const HttpRequest&) {
        ++calls;
        return Plain("served");
    });
    HttpServerConfig config = Loopback();
    config.hosts = QStringList{QStringLiteral(" Relays.Plant.Example "), QStringLiteral("other.example")};
    QVERIFY(server.Start(config));
    host.replace("PORT", QByteArray::number(server.Port()));
    const QByteArray request = host == "-" ? QByteArray("GET /x HTTP/1.0\r\n\r\n")
                                           : "GET /x HTTP/1.1\r\nHost: " + host +
                                                 "\r\nConnection: close\r\n\r\n";
    const QByteArray answer = Fetch(server.Port(), request);
    if (served) {
        QVERIFY2(answer.endsWith("served"), answer);
        QCOMPARE(calls, 1);
    } else {
        QVERIFY2(answer.startsWith("HTTP/1.1 421 "), answer);
        QVERIFY(answer.contains("\r\nContent-Type: text/plain; charset=utf-8\r\n"));
        QCOMPARE(calls, 0);
    }
}

void TestHttpServer::junk()
{
    int calls = 0;
    CHttpServer server([&](const HttpRequest&) {
        ++calls;
        return Plain("served");
    });
    QVERIFY(server.Start(Loopback()));
    const quint16 port = server.Port();
    OffThread([&] {
        std::mt19937 random(20261217);
        auto bytes = [&](int count, bool printable) {
            QByteArray out(count, '\0');
            for (char& c : out)
                c = char(printable ? 32 + random() % 95 : random() % 256);
            return out;
        };
        const QByteArray methods[] = {"GET", "POST", "PUT", "DELETE", "BREW", "", "G\0T"};
        for (int i = 0; i < 10000; ++i) {
            QByteArray request;
            const QByteArray method = methods[random() % std::size(methods)];
            switch (random() % 6) {
            case 0: // random bytes
                request = bytes(1 + random() % 600, false);
                break;
            case 1: // fuzzed path and version
                request = method + " /" + bytes(random() % 200, false) + " HTTP/" +
                          bytes(3, true) + "\r\nHost: x\r\n\r\n";
                break;
            case 2: // bad header lines
                request = method + " /api/v1/state HTTP/1.1\r\n" + bytes(random() % 300, true) +
                          "\r\n" + bytes(random() % 40, false) + ": " + bytes(20, false) +
                          "\r\n\r\n";
                break;
            case 3: // bad chunked bodies
                request = "POST /api/v1/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
                          "chunked\r\n\r\n" +
                          bytes(1 + random() % 8, true) + "\r\n" + bytes(random() % 100, false) +
                          "\r\n" + (random() % 2 ? "0\r\n\r\n" : "");
                break;
            case 4: // contradicting lengths
                request = "PUT /x HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                          bytes(1 + random() % 22, true) + "\r\nContent-Length: 3\r\n\r\nabc";
                break;
            default: // a huge header line
                request = "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " +
                          bytes(random() % 8 ? 2000 : 200000, true) + "\r\n\r\n";
                break;
            }
            const int fd = Connect("127.0.0.1", port);
            if (fd < 0)
                continue;
            SendAll(fd, request);
            // Half of them wait for the server to end the exchange.
            if (random() % 2) {
                ::shutdown(fd, SHUT_WR);
                ReadToEnd(fd);
            }
            ::close(fd);
        }
    });
    const QByteArray answer = Fetch(port, kGood);
    QVERIFY2(answer.startsWith("HTTP/1.1 200 ") && answer.endsWith("served"), answer);
    QVERIFY(server.Listening());
}

void TestHttpServer::takenPort()
{
    auto first = std::make_unique<CHttpServer>([](const HttpRequest&) { return Plain("first"); });
    QVERIFY(first->Start(Loopback()));
    const quint16 port = first->Port();

    CHttpServer second([](const HttpRequest&) { return Plain("second"); });
    second.SetRetryPeriod(std::chrono::milliseconds(50));
    QSignalSpy failed(&second, &CHttpServer::failed);
    QSignalSpy listening(&second, &CHttpServer::listening);
    HttpServerConfig config = Loopback();
    config.listen = QStringLiteral("127.0.0.1:%1").arg(port);
    QVERIFY(!second.Start(config));
    QVERIFY2(second.Error().contains(QLatin1String("in use")), qPrintable(second.Error()));
    QCOMPARE(failed.count(), 1);
    QTest::qWait(300); // several tries, each failing
    QCOMPARE(failed.count(), 1);
    QCOMPARE(listening.count(), 0);
    QVERIFY(!second.Listening());

    first.reset();
    QTRY_COMPARE(listening.count(), 1);
    QVERIFY(second.Listening());
    QCOMPARE(second.Port(), port);
    QVERIFY(second.Error().isEmpty());
    QVERIFY(Fetch(port, kGood).endsWith("second"));
    QCOMPARE(failed.count(), 1);
}

void TestHttpServer::tls()
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (openssl.isEmpty() || curl.isEmpty())
        QSKIP("openssl or curl is not installed");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto run = [&](const QStringList& arguments) {
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(openssl, arguments);
        const bool done = process.waitForFinished(60000);
        if (!done || process.exitCode() != 0)
            qWarning() << arguments << process.readAll();
        return done && process.exitCode() == 0;
    };
    QVERIFY(run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Test CA"}));
    QVERIFY(run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"}));
    QVERIFY(test::WriteFile(dir.filePath("san.ext"),
                              "subjectAltName=DNS:localhost,IP:127.0.0.1\n"));
    QVERIFY(run({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                 "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "san.ext"}));

    bool sawTls = false;
    CHttpServer server([&](const HttpRequest& r) {
        sawTls = r.tls;
        return Plain("secret");
    });
    HttpServerConfig config = Loopback();
    QFile cert(dir.filePath("server.pem"));
    QFile key(dir.filePath("server.key"));
    QVERIFY(cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
    config.tlsCertPem = cert.readAll();
    config.tlsKeyPem = key.readAll();
    QVERIFY2(server.Start(config), qPrintable(server.Error()));

    auto fetch = [&](const QString& url, QByteArray& output) {
        QProcess process;
        process.start(curl, {"-sS", "--max-time", "20", "--cacert", dir.filePath("ca.pem"), url});
        QSignalSpy finished(&process, &QProcess::finished);
        if (!finished.wait(30000))
            test::StopProcess(process);
        output = process.readAllStandardOutput() + process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    };
    const QString port = QString::number(server.Port());
    QByteArray output;
    QCOMPARE(fetch("https://localhost:" + port + "/x", output), 0);
    QCOMPARE(output, QByteArray("secret"));
    QVERIFY(sawTls);
    sawTls = false;
    QVERIFY(fetch("http://localhost:" + port + "/x", output) != 0);
    QVERIFY(!output.contains("secret"));

    // A key that does not fit is refused at start.
    CHttpServer broken([](const HttpRequest&) { return Plain(""); });
    config.tlsKeyPem = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
    QVERIFY(!broken.Start(config));
    QVERIFY(!broken.Error().isEmpty());
}

QTEST_GUILESS_MAIN(TestHttpServer)
#include "test_http_server.moc"
