// The syslog notifier: the message text, the server address and port texts,
// and the datagrams a running controller sends, received by a real rsyslogd
// and by a plain UDP socket.

#include "tests/ChildProcess.h"
#include "tests/ControllerFixture.h"
#include "tests/FakeClockDisplay.h"
#include "tests/FakeControls.h"
#include "schedule/ScheduleStore.h"
#include "settings/Settings.h"
#include "tests/SimProcess.h"
#include "net/SyslogNotifier.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

constexpr char kMac[] = "00-1A-2B-3C-4D-5E";

// What a message looks like on the wire at the test's clock time (5 March,
// 09:07:03) from the host kMac.
QByteArray Wire(int priority, int tag, const QByteArray& text)
{
    return "<" + QByteArray::number(priority) + "> Mar 5 9:7:3 " + kMac + " " +
           QByteArray::number(tag) + ": " + text;
}

// rsyslogd's output line for such a message: the priority it parsed, a tab,
// the raw datagram.
QString ServerLine(int priority, int tag, const QByteArray& text)
{
    return QString::number(priority) + '\t' + QString::fromUtf8(Wire(priority, tag, text));
}

// A UDP socket bound to the loopback or any address; it owns its descriptor.
class UdpSocket {
public:
    explicit UdpSocket(uint32_t address, int port = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(address);
        a.sin_port = htons(uint16_t(port));
        socklen_t length = sizeof a;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            Close();
            return;
        }
        m_port = ntohs(a.sin_port);
    }
    ~UdpSocket() { Close(); }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    int Port() const { return m_port; }
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // The next datagram whole, waiting at most waitMs; nothing when none came.
    std::optional<QByteArray> Next(int waitMs)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (m_fd < 0 || ::poll(&p, 1, waitMs) != 1)
            return std::nullopt;
        QByteArray buffer(70000, '\0');
        const ssize_t n = ::recv(m_fd, buffer.data(), size_t(buffer.size()), MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0)
            return std::nullopt;
        buffer.truncate(n);
        return buffer;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A free UDP port of the loopback (the test runs in a private namespace).
int FreePort()
{
    return UdpSocket(INADDR_LOOPBACK).Port();
}

// A real rsyslogd with a private configuration, listening on the loopback
// and writing every datagram it receives, raw, to one file.
class SyslogServer {
public:
    static QString Program()
    {
        return QStandardPaths::findExecutable(
            "rsyslogd", QStringList{"/usr/sbin", "/sbin", "/usr/local/sbin"});
    }

    bool Start(const QString& dir, int port)
    {
        m_port = port;
        m_output = dir + "/received.log";
        const QString work = dir + "/work";
        const QString conf = dir + "/rsyslog.conf";
        QDir().mkpath(work);
        const QString text =
            QString("global(workDirectory=\"%1\")\n"
                    "module(load=\"imudp\")\n"
                    "template(name=\"quorvelRaw\" type=\"string\" string=\"%PRI%\\t%rawmsg%\\n\")\n"
                    "ruleset(name=\"quorvelIn\") {\n"
                    "  action(type=\"omfile\" file=\"%2\" template=\"quorvelRaw\")\n"
                    "}\n"
                    "input(type=\"imudp\" address=\"127.0.0.1\" port=\"%3\" ruleset=\"quorvelIn\")\n")
                .arg(work, m_output)
                .arg(port);
        if (!WriteFile(conf, text.toUtf8()))
            return false;
        m_process.setProgram(Program());
        m_process.setArguments({"-n", "-f", conf, "-i", dir + "/rsyslogd.pid"});
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        // Bounded wait until its socket is bound.
        const QByteArray local = QByteArray("0100007F:") +
                                 QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
        for (int i = 0; i < 100; ++i) {
            if (m_process.state() != QProcess::Running)
                return false;
            if (ReadFile("/proc/net/udp").contains(" " + local + " "))
                return true;
            m_process.waitForFinished(50);
        }
        return false;
    }

    ~SyslogServer() { Stop(); }

    void Stop() { StopProcess(m_process); }

    QString Diagnostics() { return QString::fromUtf8(m_process.readAll()); }

    // The output lines once at least count are there (bounded wait), after
    // the server has stopped, so that nothing more arrives.
    QStringList Lines(int count)
    {
        for (int i = 0; i < 100 && Read().size() < count; ++i)
            QThread::msleep(50);
        Stop();
        return Read();
    }

private:
    QStringList Read() const
    {
        QStringList lines = QString::fromUtf8(ReadFile(m_output)).split('\n');
        lines.removeAll(QString());
        return lines;
    }

    QProcess m_process;
    QString m_output;
    int m_port = 0;
};

} // namespace

class TestSyslog : public QObject, protected ControllerFixture {
    Q_OBJECT
    RecordedBoxes m_boxes;

    // The settings file with the given [Syslog] keys and the board folder.
    void WriteSettings(const QByteArray& flag, const QByteArray& address, const QByteArray& port)
    {
        QVERIFY(WriteFile(m_settings->FilePath(),
                          "[Syslog]\nsyslog_flag=" + flag + "\nsyslog_IP=" + address +
                              "\nsyslog_Port=" + port + "\n[Board]\nDeviceDir=" +
                              NodesFolder().toUtf8() + "\n"));
    }

    // A controller started as the window starts it (MAC text, syslog start
    // step, board scan) with its own syslog notifier, and the simulator on
    // COM3 when asked.
    CController& Start(bool withBoard)
    {
        if (withBoard)
            StartSimulator();
        MakeController(m_boxes);
        m_controller->SetMacText(kMac);
        m_controller->RefreshTimeFields();
        m_controller->StartSyslog();
        m_controller->OpenBoardAndStartTimers();
        return *m_controller;
    }

    // Starts the server on a free port and turns syslog on towards it; false
    // when the test cannot go on (skipped or failed).
    bool StartServer(SyslogServer& server)
    {
        if (SyslogServer::Program().isEmpty()) {
            QTest::qSkip("rsyslogd is not installed", __FILE__, __LINE__);
            return false;
        }
        const int port = FreePort();
        if (port <= 0 || !server.Start(m_dir->filePath("rsyslog"), port)) {
            QTest::qFail(qPrintable("rsyslogd did not start: " + server.Diagnostics()), __FILE__,
                         __LINE__);
            return false;
        }
        WriteSettings("1", "127.0.0.1", QByteArray::number(port));
        return true;
    }

private slots:
    void init()
    {
        QVERIFY(PrepareFolder("/tmp/qvsl-XXXXXX"));
        m_boxes.texts.clear();
        m_clock.now = QDateTime(QDate(2026, 3, 5), QTime(9, 7, 3));
    }

    void cleanup() { ReleaseAll(); }

    // ---- the message text and the two settings texts ----

    void syslogText_data()
    {
        QTest::addColumn<int>("facility");
        QTest::addColumn<int>("severity");
        QTest::addColumn<int>("tag");
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("input change, unpadded time")
            << 14 << 6 << 2 << QDateTime(QDate(2026, 3, 5), QTime(9, 7, 3)) << "Input 1 status: On"
            << QByteArray("<118> Mar 5 9:7:3 00-1A-2B-3C-4D-5E 2: Input 1 status: On");
        QTest::newRow("start, 1 January")
            << 3 << 5 << 1 << QDateTime(QDate(2027, 1, 1), QTime(8, 5, 9))
            << "Quorvel AP Start !!"
            << QByteArray("<29> Jan 1 8:5:9 00-1A-2B-3C-4D-5E 1: Quorvel AP Start !!");
        QTest::newRow("61 bytes")
            << 14 << 6 << 2 << QDateTime(QDate(2026, 10, 10), QTime(10, 10, 10))
            << "Input 1 status: On"
            << QByteArray("<118> Oct 10 10:10:10 00-1A-2B-3C-4D-5E 2: Input 1 status: On");
        QTest::newRow("error, leading space kept")
            << 3 << 3 << 3 << QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59)) << " x"
            << QByteArray("<27> Dec 31 23:59:59 00-1A-2B-3C-4D-5E 3:  x");
        QTest::newRow("midnight, empty text")
            << 3 << 5 << 0 << QDateTime(QDate(2026, 2, 28), QTime(0, 0, 0)) << ""
            << QByteArray("<29> Feb 28 0:0:0 00-1A-2B-3C-4D-5E 0: ");
    }

    void syslogText()
    {
        QFETCH(int, facility);
        QFETCH(int, severity);
        QFETCH(int, tag);
        QFETCH(QDateTime, time);
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        const QByteArray line =
            SyslogText(facility, severity, tag, CurrentTimeFields::From(time), kMac, text);
        QCOMPARE(line, expected);
        QCOMPARE(qstrlen(line.constData()), size_t(line.size()));  // no NUL inside
        if (QTest::currentDataTag() == QByteArray("61 bytes"))
            QCOMPARE(line.size(), 61);
    }

    void longTextIsCutToTheBuffer()
    {
        const CurrentTimeFields now = CurrentTimeFields::From(m_clock.now);
        const QString text(3000, u'x');
        const QByteArray line = SyslogText(14, 6, 2, now, kMac, text);
        const QByteArray head = Wire(118, 2, {});
        QCOMPARE(line.size(), CSyslogNotifier::kBufferSize - 1);  // room for the C string's end
        QVERIFY(line.startsWith(head));
        QCOMPARE(line.mid(head.size()), QByteArray(line.size() - head.size(), 'x'));
        // A text that just fits is whole.
        const QString fits(CSyslogNotifier::kBufferSize - 1 - head.size(), u'y');
        QCOMPARE(SyslogText(14, 6, 2, now, kMac, fits), head + fits.toLatin1());
    }

    void syslogAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint32>("address");  // host order
        QTest::newRow("dotted") << "192.168.1.20" << 0xC0A80114u;
        QTest::newRow("loopback") << "127.0.0.1" << 0x7F000001u;
        QTest::newRow("default") << "0.0.0.0" << 0u;
        QTest::newRow("two parts") << "10.1" << 0x0A000001u;
        QTest::newRow("three parts") << "10.1.2" << 0x0A010002u;
        QTest::newRow("one number") << "167772161" << 0x0A000001u;
        QTest::newRow("hex part") << "0x7f.1" << 0x7F000001u;
        QTest::newRow("octal part") << "010.0.0.1" << 0x08000001u;
        QTest::newRow("all ones") << "255.255.255.255" << 0xFFFFFFFFu;
        QTest::newRow("garbage") << "syslog.example" << 0xFFFFFFFFu;
        QTest::newRow("empty") << "" << 0xFFFFFFFFu;
        QTest::newRow("part too big") << "256.1.1.1" << 0xFFFFFFFFu;
        QTest::newRow("five parts") << "1.2.3.4.5" << 0xFFFFFFFFu;
        QTest::newRow("trailing dot") << "1.2.3." << 0xFFFFFFFFu;
        QTest::newRow("not Latin-1") << QString::fromUtf8("１.２.３.４") << 0xFFFFFFFFu;
    }

    void syslogAddress()
    {
        QFETCH(QString, text);
        QFETCH(quint32, address);
        QCOMPARE(SyslogAddress(text), htonl(address));
    }

    void syslogPort_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("port");
        QTest::newRow("514") << "514" << 514;
        QTest::newRow("65535") << "65535" << 65535;
        QTest::newRow("65536") << "65536" << 0;
        QTest::newRow("70000") << "70000" << 4464;
        QTest::newRow("huge") << "99999999999" << 59391;  // 99999999999 mod 65536
        QTest::newRow("digits then letters") << "12ab" << 12;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("letters") << "abc" << 0;
        QTest::newRow("leading zeros") << "00514" << 514;
    }

    void syslogPort()
    {
        QFETCH(QString, text);
        QFETCH(int, port);
        QCOMPARE(SyslogPort(text), port);
    }

    // ---- a real syslog server ----

    void realServerReceivesTheEventsInOrder()
    {
        SyslogServer server;
        if (!StartServer(server))
            return;

        CController& c = Start(true);
        QVERIFY(c.SyslogEnabled());
        QCOMPARE(m_sim->Command("input 1 on"), QString("OK"));
        c.OnTimer(kInputTimer);
        c.Release();

        const QStringList expected{
            ServerLine(29, 1, "Quorvel AP Start !!"),
            ServerLine(29, 2, "OPEN COM3 port Successfully"),
            ServerLine(29, 2, "Quorvel OK !!"),
            ServerLine(118, 2, " Power1 status: Off"),
            ServerLine(118, 2, " Power2 status: Off"),
            // Nothing was reported yet, so both inputs are.
            ServerLine(118, 2, "Input 1 status: On"),
            ServerLine(118, 2, "Input 2 status: Off"),
            ServerLine(29, 0, "Quorvel AP Exit !!"),
        };
        QCOMPARE(server.Lines(int(expected.size())), expected);
    }

    void realServerHearsAMissingBoardAsAnError()
    {
        SyslogServer server;
        if (!StartServer(server))
            return;

        Start(false);
        const QStringList expected{ServerLine(29, 1, "Quorvel AP Start !!"),
                                   ServerLine(27, 3, "No Device or Not Support Quorvel !!")};
        QCOMPARE(server.Lines(int(expected.size())), expected);
    }

    // ---- the raw datagrams ----

    void datagramIsTheTextAlone_data()
    {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<bool>("broadcast");      // sent to 255.255.255.255
        QTest::addColumn<bool>("portPlus65536");  // the port text is 65536 higher
        QTest::newRow("dotted") << QByteArray("127.0.0.1") << false << false;
        QTest::newRow("short form, port above 65535") << QByteArray("127.1") << false << true;
        QTest::newRow("unparsable: all-ones address") << QByteArray("no.such.host") << true << false;
    }

    void datagramIsTheTextAlone()
    {
        QFETCH(QByteArray, address);
        QFETCH(bool, broadcast);
        QFETCH(bool, portPlus65536);
        // A broadcast reaches only a socket bound to any address.
        UdpSocket receiver(broadcast ? INADDR_ANY : INADDR_LOOPBACK);
        QVERIFY(receiver.Port() > 0);
        WriteSettings("1", address, QByteArray::number(receiver.Port() + (portPlus65536 ? 65536 : 0)));

        Start(false);
        const QByteArray expected[] = {Wire(29, 1, "Quorvel AP Start !!"),
                                       Wire(27, 3, "No Device or Not Support Quorvel !!")};
        for (const QByteArray& text : expected) {
            const std::optional<QByteArray> datagram = receiver.Next(2000);
            QVERIFY2(datagram, text.constData());
            QCOMPARE(*datagram, text);
            QCOMPARE(datagram->size(), text.size());  // no NUL, no line end
        }
        QVERIFY(!receiver.Next(0));
    }

    // 0.0.0.0 names no server: nothing goes out, where the system would
    // hand the datagram to this host.
    void zeroAddressSendsNothing_data()
    {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<quint32>("bound");  // where the listening socket is bound
        QTest::newRow("0.0.0.0, heard on 127.0.0.1") << QByteArray("0.0.0.0") << quint32(INADDR_LOOPBACK);
        QTest::newRow("0.0.0.0, heard on any address") << QByteArray("0.0.0.0") << quint32(INADDR_ANY);
        QTest::newRow("0, short form") << QByteArray("0") << quint32(INADDR_ANY);
    }

    void zeroAddressSendsNothing()
    {
        QFETCH(QByteArray, address);
        QFETCH(quint32, bound);
        UdpSocket receiver(bound);
        QVERIFY(receiver.Port() > 0);
        WriteSettings("1", address, QByteArray::number(receiver.Port()));
        CController& c = Start(false);  // start and no-board messages
        c.Release();                     // exit message
        // A marker sent after them is the first thing the socket hears.
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(uint16_t(receiver.Port()));
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        QVERIFY(::sendto(fd, "marker", 6, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 6);
        ::close(fd);
        const std::optional<QByteArray> first = receiver.Next(2000);
        QVERIFY(first);
        QCOMPARE(*first, QByteArray("marker"));
    }

    void switchingOnSendsNothingByItself()
    {
        UdpSocket receiver(INADDR_LOOPBACK);
        WriteSettings("", "127.0.0.1", QByteArray::number(receiver.Port()));
        CController& c = Start(false);
        QVERIFY(!c.SyslogEnabled());
        QVERIFY(!m_controls.Enabled(IDC_SYSLOG_ADDRESS));
        c.ToggleSyslog();
        QVERIFY(c.SyslogEnabled());
        QVERIFY(m_controls.state[IDC_SYSLOG_ON].checked);
        QVERIFY(m_controls.Enabled(IDC_SYSLOG_PORT));
        QVERIFY(ReadFile(m_settings->FilePath()).contains("syslog_flag=1"));
        QVERIFY(!receiver.Next(200));

        // The next event is sent.
        c.Release();
        const std::optional<QByteArray> datagram = receiver.Next(2000);
        QVERIFY(datagram);
        QCOMPARE(*datagram, Wire(29, 0, "Quorvel AP Exit !!"));
    }
};

QTEST_APPLESS_MAIN(TestSyslog)
#include "test_syslog.moc"
