/*
 * Runs the LAN remote control of a controller against a simulated board and compares what it
 * broadcasts with records built here by hand. Most tests follow one path: Start() builds the
 * controller, a first tick opens the listener and sends a change notification, Request() queues a
 * datagram, and a further tick handles it. Wire then gives the broadcasts in sending order,
 * BoardState() the relays and inputs as the simulator sees them, and m_messages the lines logged.
 * Other tests call the tick rule, the record builders, the parsers and the base64 encoder
 * directly, without a controller. Each test starts on a fresh Wire, and ticks happen where the
 * test asks for them.
 */
#include "tests/ControllerFixture.h"
#include "tests/FakeClockDisplay.h"
#include "tests/FakeControls.h"
#include "net/RemoteQueue.h"
#include "net/RemoteRecords.h"
#include "schedule/ScheduleStore.h"
#include "settings/Settings.h"
#include "tests/SimProcess.h"
#include "tests/TestSupport.h"
#include "tests/UdpPeer.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// A datagram as it went out: "port " followed by its bytes.
using Datagrams = QByteArrayList;

// The port goes in front of the bytes so that one list comparison checks destination, content and
// order together.
QByteArray Datagram(int port, const QByteArray& data)
{
    return QByteArray::number(port) + ' ' + data;
}

using Peer = test::UdpPeer;

// What goes out to 255.255.255.255, seen on the loopback interface, the only
// one of the private network namespace the tests run in: every broadcast
// datagram with its port, in the order sent, whichever socket holds the port.
class Wire {
public:
    // A port outside kPorts, so a marker can't be confused with what the service sends.
    static constexpr int kMarkerPort = 15009;

    // SOCK_DGRAM on a packet socket strips the link-level header, so each packet read in Sent()
    // begins with its IPv4 header.
    Wire() : m_fd(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP)))
    {
        sockaddr_ll at{};
        at.sll_family = AF_PACKET;
        at.sll_protocol = htons(ETH_P_IP);
        at.sll_ifindex = int(if_nametoindex("lo"));
        // if_nametoindex gives 0 for an unknown name, and binding to index 0 would mean every
        // interface, so 0 counts as a failure to open. init() checks Open() before a test runs.
        m_open = m_fd >= 0 && at.sll_ifindex > 0 &&
                 ::bind(m_fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
    }
    ~Wire() { ::close(m_fd); }

    bool Open() const { return m_open; }

    // Everything broadcast since the last call. A marker broadcast now comes
    // after all of it; reading stops there (or after two seconds of silence).
    Datagrams Sent()
    {
        // The number makes each marker unique: one left over from a call that timed out doesn't
        // end a later call.
        const QByteArray marker = "marker " + QByteArray::number(++m_markers);
        m_sender.SendTo(INADDR_BROADCAST, kMarkerPort, marker);
        Datagrams sent;
        // Larger than the largest IPv4 packet (65535 bytes), so nothing is cut; static keeps it
        // off the stack.
        static char packet[70000];
        pollfd p{m_fd, POLLIN, 0};
        // Each packet, even one passed over below, starts the two seconds again, so the limit is
        // on silence and not on the whole call.
        while (::poll(&p, 1, 2000) == 1) {
            // 28 bytes are the shortest IPv4 header (20) plus the UDP header (8); anything less
            // can't be a UDP datagram.
            const ssize_t n = ::recv(m_fd, packet, sizeof packet, 0);
            if (n < 28)
                continue;
            // char may be signed; without the cast a byte of 0x80 or more would become negative
            // and spoil the shifts below.
            const auto byte = [&](int i) { return uint8_t(packet[i]); };
            // The low half of the first byte counts the header in 4-byte words: 0x45 gives 5 * 4 =
            // 20. IP options make it longer, so the UDP offsets are taken from this value.
            const int header = (byte(0) & 0x0f) * 4;
            if (n < header + 8 || byte(0) >> 4 != 4 || byte(9) != IPPROTO_UDP ||
                memcmp(packet + 16, "\xff\xff\xff\xff", 4) != 0)
                continue;
            // The destination port, high byte first: 0x3A, 0x98 gives 58 * 256 + 152 = 15000.
            const int port = byte(header + 2) << 8 | byte(header + 3);
            // The UDP length field counts its own 8-byte header, so a 60-byte record carries 68
            // there.
            const QByteArray data(packet + header + 8, (byte(header + 4) << 8 | byte(header + 5)) - 8);
            if (port == kMarkerPort && data == marker)
                return sent;
            sent << Datagram(port, data);
        }
        // This entry has no port in front, so it matches no expected datagram; a lost marker fails
        // the comparison even where nothing was expected.
        sent << "no marker";
        return sent;
    }

private:
    int m_fd;
    bool m_open = false;
    Peer m_sender;
    int m_markers = 0;
};

// The order in which the service is expected to send; Notification() and Discovery() depend on it
// because the lists are compared in order.
constexpr int kPorts[] = {15000, 14999, 15002, 15003};
// The MAC text that Start() sets, without its dashes, as the records and switch commands carry it.
const QByteArray kDigits = "001A2B3C4D5E";

// The text padded with NUL bytes, or cut, to 60 bytes.
QByteArray Record(QByteArray text)
{
    // Cutting comes first so that the padding length below can't be negative: 54 bytes of text get
    // 6 NULs, 61 bytes lose one and get none.
    text.truncate(60);
    return text + QByteArray(60 - text.size(), '\0');
}

// outputs: Power2 then Power1; inputs: Input2 then Input1.
QByteArray StatusText(const QByteArray& outputs, const QByteArray& inputs, const QByteArray& user)
{
    // The text before the user name is 48 bytes long, which leaves 12 of the 60 for the name and
    // whatever follows it. Each digit pair has the second output or input on the left, so "01"
    // means number 1 is on.
    return kDigits + ",000000" + outputs + ",2,000000" + inputs + ",2,0046133C4D5E," + user;
}

// Encodes with Qt's own base64, so the records are checked against an encoder other than
// remote::EncodeBase64. The default password is the one expected when the settings give none.
QByteArray Credential(const QByteArray& user, const QByteArray& password = "40496213")
{
    return Record(kDigits + ',' + (user + ':' + password).toBase64() + ",,,");
}

// One identical record per port. The leading "34" takes two bytes, so a user name is cut after 10
// characters instead of 12.
Datagrams Notification(const QByteArray& outputs, const QByteArray& inputs,
                       const QByteArray& user = "admin")
{
    Datagrams all;
    for (int port : kPorts)
        all << Datagram(port, Record("34" + StatusText(outputs, inputs, user)));
    return all;
}

// Eight datagrams: each port gets its status record and then its credential record before the next
// port's turn.
Datagrams Discovery(const QByteArray& outputs, const QByteArray& inputs,
                    const QByteArray& user = "admin")
{
    Datagrams all;
    for (int port : kPorts) {
        // Form A, for these two ports, ends the user name with a comma; the other two get form B
        // without it.
        const bool formA = port == 15000 || port == 14999;
        all << Datagram(port, Record(StatusText(outputs, inputs, user) + (formA ? "," : "")))
            << Datagram(port, Credential(user));
    }
    return all;
}

// With a two-character code the command is 9 + 12 + 1 + 2 = 24 bytes, the length the service acts
// on. A code of one or three characters gives the 23 and 25 bytes used as near misses.
QByteArray Switch(const QByteArray& code)
{
    return "setpower," + kDigits + ',' + code;
}

// Starts again at 'a' after 26 letters, so names longer than the alphabet, such as the one of 70,
// are possible.
QByteArray Letters(int count)
{
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += char('a' + i % 26);
    return text;
}

// Global because the handler is a plain function and can't carry a test object. It outlives a
// test, so the test that uses it clears it first.
QStringList g_boxes;  // what the bind-failure handler was given
void RecordBox(const char* text)
{
    g_boxes << QString::fromLatin1(text);
}

// One datagram of a tick's queue for the rule: its bytes, how long it waited
// (ms) and whether it is one of the service's own broadcasts.
struct Queued {
    // The defaults let the tables leave out the later fields: {"GETPOWER", 0} is a request from
    // someone else that has just arrived.
    QByteArray bytes;
    int ageMs = 0;
    bool own = false;
};
using Queue = QList<Queued>;
// Any port will do as long as it differs from the 5000 that tickRule() gives to other senders.
constexpr uint16_t kOwnPort = 40000;

// The switching as the rule gives it: "X Y" (Power2 Power1), or nothing.
QStringList Codes(const std::optional<remote::SwitchTo>& to)
{
    // An empty list stands for no switching, which keeps it apart from "00", switching both off.
    if (!to)
        return {};
    return {QString("%1%2").arg(int(to->power2)).arg(int(to->power1))};
}

} // namespace

// Makes Queue usable as a test data column. The macro has to stand outside the anonymous
// namespace.
Q_DECLARE_METATYPE(Queue)

class TestRemoteControl : public QObject, protected ControllerFixture {
    Q_OBJECT
    RecordedBoxes m_boxes;
    // Made anew by init() for each test row, so broadcasts left unread by one row don't reach the
    // next.
    std::unique_ptr<Wire> m_wire;

    // The window's start with the board on COM3; no remote-control tick yet.
    CController& Start(const QByteArray& settings = {})
    {
        // The settings file must be complete before the controller is made. The caller's text
        // follows the [Board] section and so has to open its own section.
        const QByteArray board = "[Board]\nDeviceDir=" + NodesFolder().toUtf8() + "\n";
        // qFatal and not QVERIFY, because QVERIFY leaves with a bare return, which a function
        // returning a reference can't do.
        if (!WriteFile(m_settings->FilePath(), board + settings))
            qFatal("settings file not written");
        StartSimulator();
        MakeController(m_boxes);
        m_controller->SetSyslog(&m_syslog);
        m_controller->SetMacText("00-1A-2B-3C-4D-5E");
        m_controller->RefreshTimeFields();
        m_controller->OpenBoardAndStartTimers();
        // Drops the lines logged while starting, so the tests count only those from the ticks on.
        m_messages.lines.clear();
        return *m_controller;
    }

    // Calls the timer handler directly, so a test decides exactly what has arrived before each
    // tick.
    void Tick() { m_controller->OnTimer(kRemoteControlTimer); }

    // The first tick, whose change notification the test has no interest in.
    void FirstTick()
    {
        Tick();
        m_wire->Sent();
    }

    // A request from a peer to the port the service listens on.
    bool Request(const QByteArray& data)
    {
        // Needs a tick before it, since ListeningPort() is 0 until the listener is open. The
        // sender is gone when this returns; the datagram stays queued at the receiving socket.
        return Peer().SendTo(INADDR_LOOPBACK, m_controller->Remote().ListeningPort(), data);
    }

    // Asks the simulator and not the controller, so a switch counts only when it has reached the
    // board.
    QString BoardState() { return m_sim->Command("state"); }

private slots:
    void init()
    {
        // QtTest calls init() before, and cleanup() after, every test function and every data row.
        QVERIFY(PrepareFolder("/tmp/qvrc-XXXXXX"));
        m_boxes.texts.clear();
        m_wire = std::make_unique<Wire>();
        QVERIFY2(m_wire->Open(), "no packet socket on lo: run inside the test network namespace");
    }

    void cleanup()
    {
        // The controller goes first, while the simulated board it has open still exists.
        m_controller.reset();
        m_sim.reset();
        m_wire.reset();
        // Otherwise a bind failure in a later test would still be recorded in g_boxes.
        CUdpEndpoint::SetBindFailureHandler(nullptr);
    }

    void firstTickNotifiesEveryPort()
    {
        CController& c = Start();
        QCOMPARE(c.Remote().ListeningPort(), 0);  // nothing listens before the first tick
        Tick();
        QCOMPARE(m_wire->Sent(), Notification("00", "00"));
        QCOMPARE(c.Remote().ListeningPort(), 15000);
        // Nothing changed since the first tick, so the second must stay quiet.
        Tick();
        QCOMPARE(m_wire->Sent(), Datagrams());
        QVERIFY(m_messages.lines.isEmpty());
    }

    void discovery_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("answered");
        QTest::newRow("upper case") << QByteArray("GETPOWER") << true;
        QTest::newRow("lower case") << QByteArray("getpower") << true;
        QTest::newRow("mixed case") << QByteArray("GetPower") << false;
        QTest::newRow("one letter lower") << QByteArray("GETPOWEr") << false;
        QTest::newRow("trailing space") << QByteArray("GETPOWER ") << false;
        // The length is given because the array would otherwise end at the NUL and equal the valid
        // request.
        QTest::newRow("trailing NUL") << QByteArray("GETPOWER\0", 9) << false;
        QTest::newRow("7 bytes") << QByteArray("GETPOWE") << false;
        QTest::newRow("other 8 bytes") << QByteArray("SETPOWER") << false;
    }

    void discovery()
    {
        QFETCH(QByteArray, request);
        QFETCH(bool, answered);
        Start();
        FirstTick();
        QVERIFY(Request(request));
        Tick();
        // Refused requests leave no trace at all: no broadcast, no line and no change on the
        // board.
        QCOMPARE(m_wire->Sent(), answered ? Discovery("00", "00") : Datagrams());
        QVERIFY(m_messages.lines.isEmpty());
        QCOMPARE(BoardState(), QString("Power1=0 Power2=0 Input1=off Input2=off"));
    }

    // A discovery answered in a tick in which an input changed is followed
    // by the change notification; both give the new state.
    void discoveryAndChangeInOneTick()
    {
        // The first tick has reported the input as off, so the change made next is the only news
        // for the second.
        Start();
        FirstTick();
        QCOMPARE(m_sim->Command("input 2 on"), QString("OK"));
        QVERIFY(Request("GETPOWER"));
        Tick();
        QCOMPARE(m_wire->Sent(), Discovery("00", "10") + Notification("00", "10"));
    }

    void switching_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QByteArray>("notified");  // outputs in the notification; none if empty
        QTest::addColumn<QStringList>("lines");

        const QString off = "08:05:09 --> Power%1 status: Off", on = "08:05:09 --> Power%1 status: On";
        // A 24-byte datagram that switches nothing still makes the service read both outputs back,
        // which logs these two lines.
        const QStringList none = {off.arg(1), off.arg(2)};
        QTest::newRow("01") << Switch("01") << "Power1=1 Power2=0" << QByteArray("01")
                            << QStringList{on.arg(1), off.arg(2)};
        QTest::newRow("10") << Switch("10") << "Power1=0 Power2=1" << QByteArray("10")
                            << QStringList{off.arg(1), on.arg(2)};
        QTest::newRow("11") << Switch("11") << "Power1=1 Power2=1" << QByteArray("11")
                            << QStringList{on.arg(1), on.arg(2)};
        // A valid command, but the state stays the same, so there is a read-back without a
        // notification.
        QTest::newRow("00 changes nothing") << Switch("00") << "Power1=0 Power2=0" << QByteArray()
                                            << none;
        QTest::newRow("lower-case MAC") << QByteArray("setpower,001a2b3c4d5e,11")
                                        << "Power1=0 Power2=0" << QByteArray() << none;
        QTest::newRow("other MAC") << QByteArray("setpower,001A2B3C4D5F,11") << "Power1=0 Power2=0"
                                   << QByteArray() << none;
        QTest::newRow("upper-case word") << QByteArray("SETPOWER,001A2B3C4D5E,11")
                                         << "Power1=0 Power2=0" << QByteArray() << none;
        // One bad digit voids the whole code: Power2 stays off although its digit is a valid 1.
        QTest::newRow("code 12") << Switch("12") << "Power1=0 Power2=0" << QByteArray() << none;
        // At any other length than 24 not even the read-back happens, so no lines are expected
        // here or in the next row.
        QTest::newRow("23 bytes") << Switch("1") << "Power1=0 Power2=0" << QByteArray()
                                  << QStringList();
        QTest::newRow("25 bytes") << Switch("11 ") << "Power1=0 Power2=0" << QByteArray()
                                  << QStringList();
    }

    void switching()
    {
        QFETCH(QByteArray, command);
        QFETCH(QString, state);
        QFETCH(QByteArray, notified);
        QFETCH(QStringList, lines);
        Start();
        FirstTick();
        QVERIFY(Request(command));
        Tick();
        QCOMPARE(BoardState(), state + " Input1=off Input2=off");
        // Read after a single tick: the command and the notification of the new state belong to
        // the same one.
        QCOMPARE(m_wire->Sent(), notified.isEmpty() ? Datagrams() : Notification(notified, "00"));
        QCOMPARE(m_messages.lines, lines);
    }

    // The rule a tick follows with the datagrams it took.
    void tickRule_data()
    {
        QTest::addColumn<Queue>("queue");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QStringList>("switches");  // Power2 Power1, at most one
        QTest::addColumn<bool>("readBack");
        QTest::addColumn<QList<int>>("passedOver");  // own, ignored, expired

        const QByteArray junk24(24, 'x');
        QTest::newRow("nothing") << Queue{} << false << QStringList() << false
                                 << QList<int>{0, 0, 0};
        QTest::newRow("ten discovery requests, one answer")
            << Queue(10, Queued{"GETPOWER", 0}) << true << QStringList() << false << QList<int>{0, 0, 0};
        QTest::newRow("both spellings, one answer")
            << Queue{{"getpower", 100}, {"GETPOWER", 0}} << true << QStringList() << false
            << QList<int>{0, 0, 0};
        QTest::newRow("switches in order, the last decides")
            << Queue{{Switch("01"), 1900}, {Switch("11"), 900}, {Switch("10"), 0}} << false
            << QStringList{"10"} << true << QList<int>{0, 0, 0};
        // Wrong content at the right length isn't counted as ignored; however many arrive, they
        // ask for one read-back.
        QTest::newRow("24-byte junk: one read-back")
            << Queue(300, Queued{junk24, 0}) << false << QStringList() << true << QList<int>{0, 0, 0};
        // Lengths 0, 7, 9, 23, 25 and 8192: all six count as ignored, since only 8 and 24 bytes
        // mean anything.
        QTest::newRow("other lengths do nothing")
            << Queue{{"", 0}, {"GETPOWE", 0}, {"GETPOWER ", 0}, {Switch("1"), 0}, {Switch("11 "), 0},
                     {QByteArray(8192, 'x'), 0}}
            << false << QStringList() << false << QList<int>{0, 6, 0};
        // The limit is inclusive: 2000 ms still counts, and 2001 ms in the next row doesn't.
        QTest::newRow("waited 2 s: carried out")
            << Queue{{"GETPOWER", 2000}, {Switch("11"), 2000}} << true << QStringList{"11"} << true
            << QList<int>{0, 0, 0};
        // The 4-byte "junk" has waited longest, yet counts as ignored and not as expired: length
        // is judged before age. That gives 1 ignored and 3 expired.
        QTest::newRow("waited longer: dropped")
            << Queue{{"GETPOWER", 2001}, {Switch("11"), 3000}, {junk24, 2500}, {"junk", 9000}}
            << false << QStringList() << false << QList<int>{0, 1, 3};
        // The stale command stands last in the queue. Were age not checked first, it would decide
        // and switch both outputs off.
        QTest::newRow("a stale switch does not undo a fresh one")
            << Queue{{Switch("11"), 100}, {Switch("00"), 2500}} << false << QStringList{"11"}
            << true << QList<int>{0, 0, 1};
        // The sender is checked before the content: the service's own GETPOWER gets no answer and
        // its "11" doesn't switch.
        QTest::newRow("own broadcasts are passed over")
            << Queue{{"GETPOWER", 0, true}, {Switch("11"), 0, true}, {Switch("01"), 0}} << false
            << QStringList{"01"} << true << QList<int>{2, 0, 0};
        QTest::newRow("all at once")
            << Queue{{"GETPOWER", 0}, {junk24, 0}, {Switch("01"), 10}, {"getpower", 0},
                     {Switch("10"), 0}, {"x", 0}}
            << true << QStringList{"10"} << true << QList<int>{0, 1, 0};
    }

    void tickRule()
    {
        QFETCH(Queue, queue);
        QFETCH(bool, answer);
        QFETCH(QStringList, switches);
        QFETCH(bool, readBack);
        QFETCH(QList<int>, passedOver);
        std::vector<remote::WaitingDatagram> waiting;
        for (const Queued& q : queue) {
            const uint16_t port = q.own ? kOwnPort : 5000;
            // Address and port are in network byte order, as in a socket address; the predicate
            // below therefore compares with htons(kOwnPort).
            waiting.push_back({q.bytes, std::chrono::milliseconds(q.ageMs),
                               {htonl(INADDR_LOOPBACK), htons(port)}});
        }
        const remote::TickWork work =
            remote::PlanTick(waiting, "00-1A-2B-3C-4D-5E", [](const remote::Sender& from) {
                return from.port == htons(kOwnPort);
            });
        QCOMPARE(work.answer, answer);
        QCOMPARE(Codes(work.switchTo), switches);
        QCOMPARE(work.readBack, readBack);
        QCOMPARE((QList<int>{work.ownBroadcasts, work.ignored, work.expired}), passedOver);
    }

    // Everything that waited is taken in the next tick: one answer, the
    // switch commands in order, one read-back, then the notification.
    void queuedRequestsRunInTheNextTick_data()
    {
        QTest::addColumn<QByteArrayList>("requests");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QByteArrayList>("sent");
        QTest::addColumn<int>("lines");

        QTest::newRow("ten discovery requests")
            << QByteArrayList(10, "GETPOWER") << "Power1=0 Power2=0" << Discovery("00", "00") << 0;
        // The discovery answer shows both outputs off although a switch command came before it:
        // the answer goes out before the switching. Only the last command, "10", shows in the
        // notification.
        QTest::newRow("switches, discovery between")
            << QByteArrayList{Switch("01"), Switch("11"), "getpower", Switch("10")}
            << "Power1=0 Power2=1" << Discovery("00", "00") + Notification("10", "00") << 2;
        QTest::newRow("100 junk datagrams of 24 bytes")
            << QByteArrayList(100, QByteArray(24, '#')) << "Power1=0 Power2=0" << Datagrams() << 2;
        QTest::newRow("100 junk datagrams, then a switch")
            << QByteArrayList(100, "junk") + QByteArrayList{Switch("11")} << "Power1=1 Power2=1"
            << Notification("11", "00") << 2;
    }

    void queuedRequestsRunInTheNextTick()
    {
        QFETCH(QByteArrayList, requests);
        QFETCH(QString, state);
        QFETCH(QByteArrayList, sent);
        QFETCH(int, lines);
        Start();
        FirstTick();
        // A single socket sends them all, so they queue up in the order of the list.
        const Peer peer;
        for (const QByteArray& request : requests)
            QVERIFY(peer.SendTo(INADDR_LOOPBACK, 15000, request));
        Tick();
        QCOMPARE(BoardState(), state + " Input1=off Input2=off");
        QCOMPARE(m_wire->Sent(), sent);
        QCOMPARE(m_messages.lines.size(), lines);
        // A second tick shows that the first left nothing in the queue and repeats nothing.
        Tick();
        QCOMPARE(m_wire->Sent(), Datagrams());
        QCOMPARE(m_messages.lines.size(), lines);
    }

    // Relays are mechanical: a burst of commands within one tick switches
    // each output once, to what the last one asks, with one read-back.
    void burstOfSwitchCommandsSwitchesEachOutputOnce()
    {
        Start();
        FirstTick();
        // Remembers how much the simulator had logged, so that only writes made during the burst
        // are looked at below.
        const qsizetype before = m_sim->Lines().size();
        const Peer peer;
        // The last index is 99, which is odd, so the burst ends with "11" after fifty commands of
        // each kind.
        for (int i = 0; i < 100; ++i)
            QVERIFY(peer.SendTo(INADDR_LOOPBACK, 15000, Switch(i % 2 ? "11" : "00")));
        Tick();
        QCOMPARE(BoardState(), QString("Power1=1 Power2=1 Input1=off Input2=off"));
        // The pattern covers the whole line and so picks out writes to the outputs. Exactly two
        // are allowed, Power1 first.
        QCOMPARE(m_sim->Lines().mid(before).filter(QRegularExpression("^Power[12]=[01]$")),
                 (QStringList{"Power1=1", "Power2=1"}));
        QCOMPARE(m_messages.lines.size(), 2);
        QCOMPARE(m_wire->Sent(), Notification("11", "00"));
    }

    // A LAN command and MQTT share the tick: an output the LAN switched
    // waits for the next tick before MQTT switches it again.
    void otherSurfacesWaitForTheNextTick()
    {
        CController& c = Start();
        FirstTick();
        QVERIFY(Request(Switch("11")));
        Tick();
        QCOMPARE(BoardState(), QString("Power1=1 Power2=1 Input1=off Input2=off"));
        // Asks for Power1 off right after the LAN switched it on; the board must not move until
        // the next tick.
        c.Service().SwitchRemote(SwitchRequest::One(1, false), SwitchSource::Mqtt);
        QCOMPARE(BoardState(), QString("Power1=1 Power2=1 Input1=off Input2=off"));
        Tick();
        QCOMPARE(BoardState(), QString("Power1=0 Power2=1 Input1=off Input2=off"));
    }

    // With both ports held the service tries again at every tick: the box
    // once, then one line when it listens on the port that came free.
    void listenerComesBack_data()
    {
        QTest::addColumn<int>("freed");
        QTest::newRow("15000 freed") << 15000;
        QTest::newRow("14999 freed") << 14999;
    }

    void listenerComesBack()
    {
        QFETCH(int, freed);
        g_boxes.clear();
        CUdpEndpoint::SetBindFailureHandler(RecordBox);
        // Both ports must be taken before the first tick, which is when the service tries to bind.
        auto on15000 = std::make_unique<Peer>(15000);
        auto on14999 = std::make_unique<Peer>(14999);
        QVERIFY(on15000->Bound() && on14999->Bound());
        CController& c = Start();
        for (int tick = 0; tick < 3; ++tick) {
            Tick();
            QCOMPARE(c.Remote().ListeningPort(), 0);
        }
        // Deaf meanwhile, but the change notification went out.
        QCOMPARE(m_wire->Sent(), Notification("00", "00"));
        QCOMPARE(g_boxes, QStringList{"Error\nCall to bind() failed with:\n"});
        QVERIFY(m_messages.lines.isEmpty());

        (freed == 15000 ? on15000 : on14999).reset();
        Tick();
        QCOMPARE(c.Remote().ListeningPort(), freed);
        QCOMPARE(m_messages.lines,
                 QStringList{QString("Remote control listening on port %1").arg(freed)});
        QVERIFY(Request("GETPOWER"));
        Tick();
        QCOMPARE(m_wire->Sent(), Discovery("00", "00"));
        Tick();
        // Listening again brings no second box, and further ticks don't repeat the line.
        QCOMPARE(g_boxes.size(), 1);
        QCOMPARE(m_messages.lines.size(), 1);
    }

    // A request sent before the first tick finds nobody listening.
    void nothingIsHeardBeforeTheFirstTick()
    {
        Start();
        // UDP keeps nothing for a port without a socket, so this is lost before the first tick
        // opens the listener.
        QVERIFY(Peer().SendTo(INADDR_LOOPBACK, 15000, "GETPOWER"));
        FirstTick();
        Tick();
        QCOMPARE(m_wire->Sent(), Datagrams());
    }

    void changesBetweenTicksAreNotified_data()
    {
        // A text starting with "button" is a press in the controller, its last character being the
        // output number; any other is a command sent to the simulator as it stands.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QByteArray>("outputs");
        QTest::addColumn<QByteArray>("inputs");
        QTest::newRow("Power1 button") << "button 1" << QByteArray("01") << QByteArray("00");
        QTest::newRow("Power2 button") << "button 2" << QByteArray("10") << QByteArray("00");
        QTest::newRow("input 1 on") << "input 1 on" << QByteArray("00") << QByteArray("01");
        QTest::newRow("input 2 on") << "input 2 on" << QByteArray("00") << QByteArray("10");
    }

    void changesBetweenTicksAreNotified()
    {
        QFETCH(QString, change);
        QFETCH(QByteArray, outputs);
        QFETCH(QByteArray, inputs);
        CController& c = Start();
        FirstTick();
        if (change.startsWith("button"))
            c.Manual().OnPowerButton(change.right(1).toInt());
        else
            QCOMPARE(m_sim->Command(change), QString("OK"));
        QVERIFY(m_boxes.texts.isEmpty());
        QCOMPARE(m_wire->Sent(), Datagrams());  // nothing until the tick
        Tick();
        QCOMPARE(m_wire->Sent(), Notification(outputs, inputs));
        Tick();
        QCOMPARE(m_wire->Sent(), Datagrams());
    }

    // The user name ends status records: form A has 11 bytes left for it and
    // its comma, form B and the notification without the comma 12 and 10.
    void userNameLength_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("nulInFormA");
        // Form A takes 48 bytes, the name and a comma: 10 letters make 59 and leave one NUL, 11
        // make exactly 60, and with 70 both the end of the name and the comma are cut off.
        QTest::newRow("10") << 10 << true;
        QTest::newRow("11") << 11 << false;
        QTest::newRow("70") << 70 << false;
    }

    void userNameLength()
    {
        QFETCH(int, length);
        QFETCH(bool, nulInFormA);
        const QByteArray user = Letters(length);
        Start("[GAE]\nUsername=" + user + "\n");
        Tick();
        QCOMPARE(m_wire->Sent(), Notification("00", "00", user));
        QVERIFY(Request("GETPOWER"));
        Tick();
        const Datagrams sent = m_wire->Sent();
        QCOMPARE(sent, Discovery("00", "00", user));
        // The first datagram is the status for port 15000; mid(6) removes the "15000 " in front.
        // value(0) gives an empty array if nothing was sent, so the size check fails instead of
        // the access.
        const QByteArray formA = sent.value(0).mid(6);
        QCOMPARE(formA.size(), 60);
        QCOMPARE(formA.contains('\0'), nulInFormA);
    }

    void exampleStatusRecord()
    {
        // Power1 and Input1 are on. The fields here go number 1 first, while the record puts
        // number 1 last, hence 00000001 twice.
        const remote::BoardStates states{1, 0, true, false};
        // The text is 54 bytes long; the explicit 60 takes in the six NULs that pad it.
        QCOMPARE(remote::StatusRecord("00-1A-2B-3C-4D-5E", states, "admin", remote::StatusForm::A),
                 QByteArray("001A2B3C4D5E,00000001,2,00000001,2,0046133C4D5E,admin,"
                            "\0\0\0\0\0\0", 60));
    }

    void statusRoundTrip_data()
    {
        QTest::addColumn<int>("form");  // 0 form A, 1 form B, 2 change notification
        QTest::addColumn<int>("power1");
        QTest::addColumn<int>("power2");
        QTest::addColumn<bool>("input1");
        QTest::addColumn<bool>("input2");
        QTest::addColumn<QString>("user");
        QTest::newRow("A all off") << 0 << 0 << 0 << false << false << "admin";
        QTest::newRow("A Power1 Input1") << 0 << 1 << 0 << true << false << "admin";
        // Names of 11 letters in form A, 12 in form B and 10 in the notification fill the 60 bytes
        // exactly, so the parser has to find the end without a NUL. Longer ones would be cut and
        // couldn't come back whole.
        QTest::newRow("A 11-letter name, no NUL") << 0 << 0 << 1 << false << true << "abcdefghijk";
        QTest::newRow("B Power2 Input2") << 1 << 0 << 1 << false << true << "operator";
        QTest::newRow("B empty name") << 1 << 1 << 1 << true << true << "";
        QTest::newRow("B 12-letter name") << 1 << 1 << 0 << true << true << "abcdefghijkl";
        QTest::newRow("change") << 2 << 1 << 1 << false << false << "admin";
        QTest::newRow("change 10-letter name") << 2 << 0 << 1 << true << false << "abcdefghij";
    }

    void statusRoundTrip()
    {
        QFETCH(int, form);
        QFETCH(int, power1);
        QFETCH(int, power2);
        QFETCH(bool, input1);
        QFETCH(bool, input2);
        QFETCH(QString, user);
        const QString mac = "00-1A-2B-3C-4D-5E";
        const remote::BoardStates states{power1, power2, input1, input2};
        const QByteArray record =
            form == 2 ? remote::ChangeNotification(mac, states, user)
                      : remote::StatusRecord(mac, states, user,
                                             form == 0 ? remote::StatusForm::A : remote::StatusForm::B);
        QCOMPARE(record.size(), 60);
        const std::optional<remote::StatusReport> report = remote::ParseStatus(record);
        QVERIFY(report);
        QCOMPARE(report->deviceDigits, kDigits);
        QVERIFY(report->states == states);
        QCOMPARE(report->userName, user);
        QCOMPARE(report->change, form == 2);
        // A status record must not pass as a credential record; credentialRoundTrip() checks the
        // reverse.
        QVERIFY(!remote::ParseCredential(record));
    }

    void credentialRoundTrip_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("admin") << "admin" << "40496213";
        QTest::newRow("empty") << "" << "";
        // The login comes back as one text, "bob:a:b", so a colon in the password isn't taken for
        // a separator.
        QTest::newRow("colon in password") << "bob" << "a:b";
        // With the colon the login is 33 bytes, which encode to 44; 12 + 1 + 44 + 3 = 60 fills the
        // record without padding.
        QTest::newRow("32 characters") << QString(Letters(10)) << QString(22, u'p');
    }

    void credentialRoundTrip()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        const QByteArray record = remote::CredentialRecord("00-1A-2B-3C-4D-5E", user, password);
        QCOMPARE(record, Credential(user.toUtf8(), password.toUtf8()));
        const std::optional<remote::CredentialReport> report = remote::ParseCredential(record);
        QVERIFY(report);
        QCOMPARE(report->deviceDigits, kDigits);
        QCOMPARE(report->login, user + ":" + password);
        QVERIFY(!remote::ParseStatus(record));
    }

    void parseRejectsOtherTexts_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::newRow("discovery") << QByteArray("GETPOWER");
        QTest::newRow("switch") << Switch("01");
        QTest::newRow("empty") << QByteArray(60, '\0');
        QTest::newRow("lower-case digits")
            << Record("001a2b3c4d5e,00000001,2,00000001,2,0046133c4d5e,admin,");
        // A well-formed record except for one input digit, which may only be 0 or 1.
        QTest::newRow("input 2") << Record(StatusText("00", "20", "admin"));
    }

    void parseRejectsOtherTexts()
    {
        QFETCH(QByteArray, record);
        QVERIFY(!remote::ParseStatus(record));
        QVERIFY(!remote::ParseCredential(record));
    }

    void base64_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("empty") << QByteArray("") << QByteArray("");
        // The rows from "f" to "foobar" go through each remainder modulo 3, and so through two,
        // one and no padding characters.
        QTest::newRow("f") << QByteArray("f") << QByteArray("Zg==");
        QTest::newRow("fo") << QByteArray("fo") << QByteArray("Zm8=");
        QTest::newRow("foo") << QByteArray("foo") << QByteArray("Zm9v");
        QTest::newRow("foob") << QByteArray("foob") << QByteArray("Zm9vYg==");
        QTest::newRow("fooba") << QByteArray("fooba") << QByteArray("Zm9vYmE=");
        QTest::newRow("foobar") << QByteArray("foobar") << QByteArray("Zm9vYmFy");
        QTest::newRow("login") << QByteArray("admin:40496213") << QByteArray("YWRtaW46NDA0OTYyMTM=");
        // The bits split into 62, 63, 62, 63, the last two characters of the standard alphabet.
        // Bytes above 0x7F also show up an encoder that treats them as negative.
        QTest::newRow("high bytes") << QByteArray("\xfb\xff\xbf", 3) << QByteArray("+/+/");
    }

    void base64()
    {
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, encoded);
        QCOMPARE(remote::EncodeBase64(source), encoded);
    }

    // With 15000 held by another program the service listens on 14999; what
    // it broadcasts reaches the sockets on the other ports.
    void listenerMovesBelowATakenPort()
    {
        // 14999 is left free for the service. The peers are bound before the first tick so that
        // its notification waits in their queues.
        Peer on15000(15000), on15002(15002), on15003(15003);
        QVERIFY(on15000.Bound() && on15002.Bound() && on15003.Bound());
        CController& c = Start();
        Tick();
        QCOMPARE(c.Remote().ListeningPort(), 14999);
        QVERIFY(Request("GETPOWER"));
        Tick();
        QCOMPARE(m_wire->Sent(), Notification("00", "00") + Discovery("00", "00"));
        const QByteArray change = Record("34" + StatusText("00", "00", "admin"));
        const QByteArray formA = Record(StatusText("00", "00", "admin") + ",");
        const QByteArray status = Record(StatusText("00", "00", "admin"));
        // One notification from the first tick and two records from the second. This socket is on
        // 15000 and gets form A; the two below get form B.
        QCOMPARE(on15000.Waiting(), (QByteArrayList{change, formA, Credential("admin")}));
        for (const Peer* peer : {&on15002, &on15003})
            QCOMPARE(peer->Waiting(), (QByteArrayList{change, status, Credential("admin")}));
    }
};

// Runs the tests without creating an application object. The .moc include after it is needed
// because a class with Q_OBJECT is defined in this source file.
QTEST_APPLESS_MAIN(TestRemoteControl)
#include "test_remote_control.moc"
