#include "net/HttpServer.h"
#include "tests/ChildProcess.h"
#include "tests/TestSupport.h"

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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

HttpServerConfig Loopback(HttpLimits limits = {})
{
    HttpServerConfig config;
    config.listen = QStringLiteral("127.0.0.1:0");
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
