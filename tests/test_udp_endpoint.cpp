/*
 * Drives CUdpEndpoint over real sockets on the local host: opening a listener that may fall back
 * to the port below, receiving with and without a time stamp, sending to the broadcast address,
 * and closing. Plain sockets play the other programs that hold a port or send to it, and a
 * recording handler collects bind failures in a global list that init empties before each test.
 * The tests use fixed ports between 14999 and 15003, so those must be free and the tests must run
 * one at a time.
 */
#include "net/UdpEndpoint.h"
#include "tests/UdpPeer.h"

#include <QByteArray>
#include <QStringList>
#include <QtTest>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quorvel;

namespace {

// A plain UDP socket bound to a port on all local addresses, as another
// program holding that port would have it.
class PlainSocket : public test::UdpPeer {
public:
    // Port 0 lets the system choose, which suits a socket that only sends; a test that needs a
    // port held checks Bound() before going on.
    explicit PlainSocket(int port) : UdpPeer(port) {}

    // The next datagram, waiting at most two seconds for it.
    QByteArray Receive() const
    {
        pollfd p{Fd(), POLLIN, 0};
        char buffer[128];
        // A time-out and a failure both become -1 and end as a null array, so a missing datagram
        // fails the caller's comparison instead of blocking the test. A datagram longer than 128
        // bytes would be cut.
        const ssize_t n = ::poll(&p, 1, 2000) == 1 ? ::recv(Fd(), buffer, sizeof buffer, 0) : -1;
        return n < 0 ? QByteArray() : QByteArray(buffer, n);
    }
};

// The handler is a plain function with no context argument, so what it records has to live outside
// the test object.
QStringList g_bindFailures;
void RecordBindFailure(const char* text)
{
    g_bindFailures << QString::fromLatin1(text);
}

// The endpoint does not expose its socket: wait, at most two seconds, by
// asking Receive again.
int ReceiveWithin(CUdpEndpoint& endpoint, void* buffer, size_t size)
{
    // 200 attempts with pauses of 10 ms make up the two seconds. Receive gives 0 for "nothing
    // yet", so an empty datagram can't be seen through this helper; receiveStamped covers that
    // case.
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (const int n = endpoint.Receive(buffer, size))
            return n;
        ::poll(nullptr, 0, 10);
    }
    return 0;
}

} // namespace

class TestUdpEndpoint : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        g_bindFailures.clear();
        CUdpEndpoint::SetBindFailureHandler(RecordBindFailure);
    }

    // The handler is set for the class, not for one endpoint, so it is taken out after each test.
    void cleanup() { CUdpEndpoint::SetBindFailureHandler(nullptr); }

    void receiveWithoutDatagramGivesZero_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::newRow("new") << "new";
        QTest::newRow("closed listener") << "closed";
        QTest::newRow("idle listener") << "idle";
    }

    void receiveWithoutDatagramGivesZero()
    {
        QFETCH(QString, endpoint);
        CUdpEndpoint e;
        // "new" stays unopened, "closed" is opened and closed again, and "idle" stays open with
        // nothing sent to it. All three must answer 0 without waiting for a datagram.
        if (endpoint != "new")
            QCOMPARE(e.OpenListener(0, 15000), 0);
        if (endpoint == "closed")
            e.Close();
        char buffer[64];
        // The filling shows whether a Receive that has nothing to give still touches the caller's
        // buffer.
        memset(buffer, 'x', sizeof buffer);
        QCOMPARE(e.Receive(buffer, sizeof buffer), 0);
        QCOMPARE(buffer[0], 'x');
        QCOMPARE(e.IsOpen(), endpoint == "idle");
    }

    void listenerOnFreePortBindsIt()
    {
        CUdpEndpoint e;
        QCOMPARE(e.OpenListener(0, 15000), 0);
        QCOMPARE(e.BoundPort(), 15000);
        QVERIFY(g_bindFailures.isEmpty());
        e.Close();
        QCOMPARE(e.BoundPort(), 0);
    }

    void listenerMovesToThePortBelow()
    {
        // With 15000 held, the listener's first bind fails and it takes 14999. That counts as
        // success, so the result is 0 and the failure handler stays silent.
        PlainSocket holder(15000);
        QVERIFY(holder.Bound());
        CUdpEndpoint e;
        QCOMPARE(e.OpenListener(0, 15000), 0);
        QCOMPARE(e.BoundPort(), 14999);
        QVERIFY(g_bindFailures.isEmpty());

        // It really listens there.
        PlainSocket peer(0);
        QVERIFY(peer.SendTo(14999, "GETPOWER"));
        // The zeroed buffer is longer than the 8 bytes expected, which gives the text its end when
        // it is read as a C string below.
        char buffer[16] = {};
        QCOMPARE(ReceiveWithin(e, buffer, sizeof buffer), 8);
        QCOMPARE(QByteArray(buffer), QByteArray("GETPOWER"));
        QCOMPARE(ntohl(e.SenderAddress().sin_addr.s_addr), uint32_t(INADDR_LOOPBACK));
    }

    void listenerWithBothPortsTakenFails()
    {
        PlainSocket holder(15000), below(14999);
        QVERIFY(holder.Bound() && below.Bound());
        CUdpEndpoint e;
        QCOMPARE(e.OpenListener(0, 15000), -1);
        // Two ports were tried, yet the handler is called once, after the last of them failed.
        QCOMPARE(g_bindFailures, QStringList{"Error\nCall to bind() failed with:\n"});
        char buffer[16];
        QCOMPARE(e.Receive(buffer, sizeof buffer), 0);

        // What is sent to either port goes to the holders, not to it.
        PlainSocket peer(0);
        // The two texts differ in case, so a datagram that reached the wrong holder would show.
        QVERIFY(peer.SendTo(15000, "GETPOWER") && peer.SendTo(14999, "getpower"));
        QCOMPARE(holder.Receive(), QByteArray("GETPOWER"));
        QCOMPARE(below.Receive(), QByteArray("getpower"));
        QCOMPARE(e.Receive(buffer, sizeof buffer), 0);
        e.Close();
        QCOMPARE(g_bindFailures.size(), 1);
    }

    // Tried without the handler, the caller hears why and reports it itself.
    void tryOpenListenerLeavesTheReportToTheCaller()
    {
        PlainSocket holder(15000), below(14999);
        QVERIFY(holder.Bound() && below.Bound());
        CUdpEndpoint e;
        QCOMPARE(e.TryOpenListener(15000), CUdpEndpoint::ListenResult::PortsTaken);
        QVERIFY(g_bindFailures.isEmpty());
        // The report is static and needs no endpoint: the caller decides when the handler hears
        // the same text that OpenListener would have given it.
        CUdpEndpoint::ReportBindFailure();
        QCOMPARE(g_bindFailures, QStringList{"Error\nCall to bind() failed with:\n"});
    }

    // The time the host received a datagram comes with it; an empty datagram
    // is told from none.
    void receiveStamped_data()
    {
        // A null array means that nothing is sent, while an array made from "" is empty but not
        // null and goes out as a datagram of length 0.
        QTest::addColumn<QByteArray>("datagram");  // none when null
        QTest::newRow("none") << QByteArray();
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("GETPOWER") << QByteArray("GETPOWER");
    }

    void receiveStamped()
    {
        QFETCH(QByteArray, datagram);
        CUdpEndpoint listener;
        QCOMPARE(listener.TryOpenListener(15000), CUdpEndpoint::ListenResult::Listening);
        QVERIFY(listener.ReceiveBufferSize() > 0);
        timespec before{}, after{}, received{};
        // The clock is read before sending and again after receiving, and the stamp must lie
        // between the two. All three must be CLOCK_REALTIME times for that comparison to hold.
        clock_gettime(CLOCK_REALTIME, &before);
        PlainSocket peer(0);
        if (!datagram.isNull())
            QVERIFY(peer.SendTo(15000, datagram));
        char buffer[16];
        int n = -1;
        // Here -1 means none and 0 means an empty datagram, so the loop goes on only below 0. The
        // row without a datagram skips the pause and just asks 200 times.
        for (int attempt = 0; attempt < 200 && n < 0; ++attempt) {
            n = listener.ReceiveStamped(buffer, sizeof buffer, &received);
            if (n < 0 && !datagram.isNull())
                ::poll(nullptr, 0, 10);
        }
        clock_gettime(CLOCK_REALTIME, &after);
        if (datagram.isNull()) {
            QCOMPARE(n, -1);
            // The stamp was zeroed at the start, so this shows that a call without a datagram
            // leaves it alone.
            QCOMPARE(received.tv_sec, time_t(0));
            return;
        }
        QCOMPARE(QByteArray(buffer, n), datagram);
        const auto ns = [](const timespec& t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; };
        QVERIFY(ns(before) <= ns(received) && ns(received) <= ns(after));
        QCOMPARE(listener.ReceiveStamped(buffer, sizeof buffer, &received), -1);
    }

    void senderReachesBroadcastListener_data()
    {
        QTest::addColumn<int>("broadcast");
        QTest::newRow("broadcast 0") << 0;
        QTest::newRow("broadcast 1") << 1;
    }

    void senderReachesBroadcastListener()
    {
        QFETCH(int, broadcast);
        CUdpEndpoint listener, sender;
        QCOMPARE(listener.OpenListener(0, 15003), 0);
        QCOMPARE(sender.OpenSender(INADDR_BROADCAST, 15003, broadcast), 0);
        QCOMPARE(sender.Send("34hello", 7), 0);
        QVERIFY(sender.LocalAddress().sin_port != 0);  // the system chose a port
        char buffer[16] = {};
        QCOMPARE(ReceiveWithin(listener, buffer, sizeof buffer), 7);
        QCOMPARE(QByteArray(buffer), QByteArray("34hello"));
        // Both ports are in network byte order, so they compare without conversion.
        QCOMPARE(listener.SenderAddress().sin_port, sender.LocalAddress().sin_port);
        sender.Close();
    }

    void sendAlwaysGivesZero_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<int>("length");
        QTest::newRow("closed") << false << 60;
        QTest::newRow("never opened") << false << 0;
        // The largest UDP payload over IPv4 is 65535 - 20 - 8 = 65507 bytes, so 65508 is the first
        // length the system refuses.
        QTest::newRow("oversize") << true << 65508;
        QTest::newRow("sent") << true << 60;
    }

    void sendAlwaysGivesZero()
    {
        QFETCH(bool, open);
        QFETCH(int, length);
        CUdpEndpoint listener, sender;
        QCOMPARE(listener.OpenListener(0, 15002), 0);
        if (open) {
            QCOMPARE(sender.OpenSender(INADDR_BROADCAST, 15002, 1), 0);
        } else if (QByteArray(QTest::currentDataTag()) == "closed") {
            QCOMPARE(sender.OpenSender(INADDR_BROADCAST, 15002, 1), 0);
            sender.Close();
        }
        const QByteArray data(length, 'd');
        // The result is 0 whether or not anything went out, so a caller learns nothing from it;
        // what the listener receives below decides the test.
        QCOMPARE(sender.Send(data.constData(), size_t(data.size())), 0);
        // Only the datagram that fits is delivered; the marker shows when
        // everything sent before it has arrived.
        PlainSocket marker(0);
        QVERIFY(marker.SendTo(15002, "mark"));
        static char buffer[70000];
        QByteArrayList received;
        while (const int n = ReceiveWithin(listener, buffer, sizeof buffer)) {
            received << QByteArray(buffer, n);
            if (received.last() == "mark")
                break;
        }
        // The list starts with one copy of the data for the row "sent" and none for the others;
        // the marker comes last in both cases.
        const QByteArrayList expected =
            QByteArrayList(QTest::currentDataTag() == QByteArray("sent") ? 1 : 0, data) << "mark";
        QCOMPARE(received, expected);
    }

    void largeDatagramIsCutToTheBuffer()
    {
        CUdpEndpoint listener, sender;
        QCOMPARE(listener.OpenListener(0, 15000), 0);
        QCOMPARE(sender.OpenSender(INADDR_BROADCAST, 15000, 0), 0);
        QByteArray data(65507, '\0');
        // The letters repeat every 26 bytes, so a copy that began at a wrong offset would nearly
        // always differ from the start of the data.
        for (int i = 0; i < data.size(); ++i)
            data[i] = char('A' + i % 26);
        QCOMPARE(sender.Send(data.constData(), size_t(data.size())), 0);

        constexpr int kSize = 8192;
        // The 64 extra bytes lie beyond the size given to Receive and must keep their '#'.
        QByteArray buffer(kSize + 64, '#');
        QCOMPARE(ReceiveWithin(listener, buffer.data(), kSize), kSize);
        QCOMPARE(buffer.left(kSize), data.left(kSize));
        QCOMPARE(buffer.mid(kSize), QByteArray(64, '#'));  // nothing written past it
        QCOMPARE(listener.Receive(buffer.data(), kSize), 0);  // the rest is gone
    }

    void closeTwiceIsHarmless()
    {
        CUdpEndpoint e;
        e.Close();  // never opened
        QCOMPARE(e.OpenListener(0, 15000), 0);
        e.Close();
        e.Close();
        QVERIFY(!e.IsOpen());
        char buffer[8];
        QCOMPARE(e.Receive(buffer, sizeof buffer), 0);

        // The port is free again, and the endpoint can open once more.
        PlainSocket other(15000);
        QVERIFY(other.Bound());
        // Opening a sender towards 15000 works while another socket holds that port, because 15000
        // is only its destination.
        QCOMPARE(e.OpenSender(INADDR_BROADCAST, 15000, 1), 0);
        e.Close();
        e.Close();
    }
};

QTEST_APPLESS_MAIN(TestUdpEndpoint)
#include "test_udp_endpoint.moc"
