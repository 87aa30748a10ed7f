// The remote-control service as its users meet it under load and after a
// held port: the real program (quorvel --headless) over the real simulator,
// with requests from plain UDP sockets; and the controller on the real
// window timers while a message box waits for a person.

#include "engine/Controller.h"
#include "engine/WindowTimers.h"
#include "net/RemoteRecords.h"
#include "net/UdpEndpoint.h"
#include "tests/ChildProcess.h"
#include "tests/ControllerFixture.h"
#include "tests/SimProcess.h"
#include "tests/TestSupport.h"
#include "tests/UdpPeer.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <optional>
#include <random>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs the event loop (timers, child processes' output) until done() holds,
// at most ms milliseconds.
bool WaitFor(const std::function<bool()>& done, int ms)
{
    const Clock::time_point start = Clock::now();
    while (!done()) {
        if (MsSince(start) > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ::poll(nullptr, 0, 5);
    }
    return true;
}

// A peer on the LAN that waits for what it is sent.
class Peer : public test::UdpPeer {
public:
    using UdpPeer::UdpPeer;

    // The next datagram, waiting at most ms for it while the event loop runs.
    std::optional<QByteArray> Next(int ms) const
    {
        char buffer[2048];
        ssize_t n = -1;
        WaitFor([&] { return (n = ::recv(Fd(), buffer, sizeof buffer, MSG_DONTWAIT)) >= 0; }, ms);
        return n < 0 ? std::nullopt : std::optional<QByteArray>(QByteArray(buffer, n));
    }

    void Drain() const { Waiting(); }
};

// The next record on the socket that is a status record (an answer to
// discovery, not a change notification).
std::optional<remote::StatusReport> NextAnswer(const Peer& peer, int ms)
{
    const Clock::time_point start = Clock::now();
    for (int left = ms; left >= 0; left = ms - int(MsSince(start))) {
        const std::optional<QByteArray> datagram = peer.Next(left);
        if (!datagram)
            break;
        if (const auto report = remote::ParseStatus(*datagram); report && !report->change)
            return report;
    }
    return std::nullopt;
}

QByteArray Switch(const QByteArray& digits, const QByteArray& code)
{
    return "setpower," + digits + ',' + code;
}

// Whether some socket of this namespace is bound to the UDP port.
bool PortBound(int port)
{
    return ReadFile("/proc/net/udp").contains(":" + QByteArray::number(port, 16).toUpper() + " ");
}

// quorvel --headless in a folder of its own, over the board folder given;
// what it writes to standard error is kept.
class HeadlessProgram {
public:
    ~HeadlessProgram()
    {
        Continue();  // a stopped program cannot end
        StopProcess(m_process);
    }

    bool Start(const QString& dir, const QString& nodes)
    {
        const QString ini = dir + "/MV4613.ini";
        if (!WriteFile(ini, "[Board]\nDeviceDir=" + nodes.toUtf8() + "\n"))
            return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(name);
        env.insert("HOME", dir);
        env.insert("XDG_CONFIG_HOME", dir + "/config");
        m_process.setProcessEnvironment(env);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setReadChannel(QProcess::StandardError);
        m_process.start(QUORVEL_PATH,
                        {"--headless", "--config", ini, "--data-dir", dir + "/data"});
        return m_process.waitForStarted(5000) &&
               WaitFor([this] { return Err().contains("<6>Quorvel OK !!\n"); }, 10000);
    }

    // Everything written so far: what waits in the pipe is read too.
    QString Err()
    {
        while (m_process.waitForReadyRead(0)) {
        }
        m_err += QString::fromUtf8(m_process.readAllStandardError());
        return m_err;
    }
    int Count(const QString& text) { return int(Err().count(text)); }

    void Stop() { ::kill(pid_t(m_process.processId()), SIGSTOP); }
    void Continue()
    {
        if (m_process.state() != QProcess::NotRunning)
            ::kill(pid_t(m_process.processId()), SIGCONT);
    }

private:
    QProcess m_process;
    QString m_err;
};

const QString kReadBack = QStringLiteral("Power1 status:");  // one line a read-back
const QString kBoxLine = QStringLiteral("<3>Error\n");     // the bind-failure box

// Given to the bind-failure handler: a box that stays open (an event loop of
// its own, as a message box has) while the test frees the ports and asks.
int g_boxesShown = 0;
int g_boxesClosed = 0;
std::function<void()> g_whileBoxOpen;
void BoxThatWaits(const char*)
{
    ++g_boxesShown;
    if (g_whileBoxOpen)
        g_whileBoxOpen();
    ++g_boxesClosed;
}

} // namespace

class TestRemoteLoad : public QObject, protected ControllerFixture {
    Q_OBJECT
    RecordedBoxes m_boxes;
    std::unique_ptr<HeadlessProgram> m_program;
    std::unique_ptr<CWindowTimers> m_windowTimers;

    // The program over the simulator on COM3; false when either did not start.
    bool StartProgram()
    {
        StartSimulator();
        m_program = std::make_unique<HeadlessProgram>();
        return m_program->Start(m_dir->path(), NodesFolder());
    }

    // The board's digits, from the answer to a discovery request once the
    // service listens; empty when it does not answer.
    static QByteArray Discover(const Peer& answers)
    {
        if (!WaitFor([] { return PortBound(15000); }, 5000) || !Peer().SendTo(15000, "GETPOWER"))
            return {};
        const std::optional<remote::StatusReport> answer = NextAnswer(answers, 3000);
        return answer ? answer->deviceDigits : QByteArray();
    }

private slots:
    void init()
    {
        QVERIFY(PrepareFolder("/tmp/qvrl-XXXXXX"));
        m_boxes.texts.clear();
    }

    void cleanup()
    {
        m_program.reset();
        m_controller.reset();
        m_windowTimers.reset();
        CUdpEndpoint::SetBindFailureHandler(nullptr);
        g_whileBoxOpen = nullptr;
        ReleaseAll();
    }

    // A burst of junk leaves nothing behind to wait for: a discovery request
    // sent half a second after it is answered within a second, and a burst of
    // 24-byte junk costs one read-back a tick, not one a datagram.
    void answerAfterABurst_data()
    {
        QTest::addColumn<int>("shortest");
        QTest::addColumn<int>("longest");
        QTest::newRow("2000 datagrams of 0 to 120 bytes") << 0 << 120;
        QTest::newRow("2000 datagrams of 24 bytes") << 24 << 24;
    }

    void answerAfterABurst()
    {
        QFETCH(int, shortest);
        QFETCH(int, longest);
        QVERIFY(StartProgram());
        const Peer answers(15002);
        QVERIFY(answers.Bound());
        QVERIFY(!Discover(answers).isEmpty());
        const int readBacksBefore = m_program->Count(kReadBack);

        std::mt19937 random(20260305);
        std::uniform_int_distribution<int> length(shortest, longest), byte(0, 255);
        const Peer junk;
        const Clock::time_point burstStart = Clock::now();
        for (int i = 0; i < 2000; ++i) {
            QByteArray datagram(length(random), '\0');
            for (char& c : datagram)
                c = char(byte(random));
            junk.SendTo(15000, datagram);
        }
        const double burstMs = MsSince(burstStart);
        ::poll(nullptr, 0, 500);
        answers.Drain();

        const Clock::time_point sent = Clock::now();
        QVERIFY(Peer().SendTo(15000, "GETPOWER"));
        const std::optional<remote::StatusReport> answer = NextAnswer(answers, 5000);
        const double answerMs = MsSince(sent);
        QVERIFY2(answer, qPrintable("no answer within 5 s; the program said:\n" + m_program->Err().right(2000)));
        // A later tick has ended the one that answered: its lines are out.
        QVERIFY(Peer().SendTo(15000, "GETPOWER") && NextAnswer(answers, 5000));
        const int readBacks = m_program->Count(kReadBack) - readBacksBefore;
        const double spanMs = burstMs + 500 + answerMs;
        qInfo("burst sent in %.0f ms; GETPOWER answered %.0f ms after it was sent; %d read-backs",
              burstMs, answerMs, readBacks);
        QVERIFY2(answerMs <= 1000, qPrintable(QString("answered after %1 ms").arg(answerMs)));
        // At most one read-back a tick, over the ticks from the burst to the
        // answer (and the one after).
        QVERIFY2(readBacks <= int(std::ceil(spanMs / 500)) + 2,
                 qPrintable(QString("%1 read-backs").arg(readBacks)));
        if (shortest == 24)
            QVERIFY(readBacks >= 1);
        QCOMPARE(m_sim->Command("state"), QString("Power1=0 Power2=0 Input1=off Input2=off"));
    }

    // A switch command that waited more than 2 s (the program was stopped)
    // is dropped; one that did not is carried out in the next tick.
    void switchIsCarriedOutPromptlyOrNever()
    {
        QVERIFY(StartProgram());
        const Peer answers(15002);
        const QByteArray digits = Discover(answers);
        QVERIFY(!digits.isEmpty());
        const int readBacksBefore = m_program->Count(kReadBack);
        const Peer client;

        m_program->Stop();
        QVERIFY(client.SendTo(15000, Switch(digits, "11")));
        ::poll(nullptr, 0, 3000);
        m_program->Continue();
        // Two answers: the first tick after the stop took the command with
        // the request, and has ended when the second answers.
        for (int i = 0; i < 2; ++i) {
            QVERIFY(client.SendTo(15000, "GETPOWER"));
            QVERIFY(NextAnswer(answers, 5000));
        }
        QCOMPARE(m_sim->Command("state"), QString("Power1=0 Power2=0 Input1=off Input2=off"));
        QCOMPARE(m_program->Count(kReadBack), readBacksBefore);

        answers.Drain();
        const Clock::time_point sent = Clock::now();
        QVERIFY(client.SendTo(15000, Switch(digits, "11")));
        std::optional<remote::StatusReport> change;
        WaitFor([&] {
            const std::optional<QByteArray> datagram = answers.Next(0);
            if (datagram)
                change = remote::ParseStatus(*datagram);
            return change && change->change;
        }, 5000);
        const double ms = MsSince(sent);
        qInfo("a switch command sent normally was carried out and notified after %.0f ms", ms);
        QVERIFY2(change && change->change, "no change notification");
        QCOMPARE(change->states.power1, 1);
        QCOMPARE(change->states.power2, 1);
        QCOMPARE(m_sim->Command("state"), QString("Power1=1 Power2=1 Input1=off Input2=off"));
        // One tick is 500 ms; the rest is room for a busy machine.
        QVERIFY2(ms <= 1000, qPrintable(QString("carried out after %1 ms").arg(ms)));
    }

    // Both ports held at the start and freed a few seconds later: the box
    // once, then the service listens again and answers.
    void listenerComesBackAfterHeldPorts()
    {
        auto on15000 = std::make_unique<Peer>(15000);
        auto on14999 = std::make_unique<Peer>(14999);
        QVERIFY(on15000->Bound() && on14999->Bound());
        QVERIFY(StartProgram());
        QVERIFY(WaitFor([this] { return m_program->Count(kBoxLine) >= 1; }, 5000));
        ::poll(nullptr, 0, 2500);  // five ticks or so, each trying again
        on15000.reset();
        on14999.reset();
        QVERIFY(WaitFor(
            [this] {
                return m_program->Err().contains("<6>Remote control listening on port 15000\n");
            },
            5000));
        const Peer answers(15002);
        QVERIFY(Peer().SendTo(15000, "GETPOWER"));
        QVERIFY(NextAnswer(answers, 5000));
        QCOMPARE(m_program->Count(kBoxLine), 1);
        QCOMPARE(m_program->Count("Remote control listening"), 1);
    }

    // The window's box waits for a person in an event loop of its own; the
    // service goes on trying meanwhile, and answers once a port is free.
    void retriesGoOnWhileTheBoxIsOpen()
    {
        auto on15000 = std::make_unique<Peer>(15000);
        auto on14999 = std::make_unique<Peer>(14999);
        QVERIFY(on15000->Bound() && on14999->Bound());
        QVERIFY(WriteFile(m_settings->FilePath(),
                          "[Board]\nDeviceDir=" + NodesFolder().toUtf8() + "\n"));
        StartSimulator();
        m_windowTimers = std::make_unique<CWindowTimers>([this](int id) { m_controller->OnTimer(id); });
        m_controller = std::make_unique<CController>(
            CController::Window{m_controls, m_messages, m_boxes, *m_windowTimers, m_date, m_time},
            *m_settings, *m_store, m_clock);
        m_controller->SetMacText("00-1A-2B-3C-4D-5E");
        m_controller->RefreshTimeFields();
        m_controller->OpenBoardAndStartTimers();
        m_messages.lines.clear();

        g_boxesShown = g_boxesClosed = 0;
        int deafWhileOpen = -1;
        bool listenedWhileOpen = false;
        bool answeredWhileOpen = false;
        CRemoteControl& remote = m_controller->Remote();
        g_whileBoxOpen = [&] {
            WaitFor([] { return false; }, 1500);  // a person reads the box
            deafWhileOpen = remote.ListeningPort();
            on15000.reset();
            on14999.reset();
            listenedWhileOpen = WaitFor([&] { return remote.ListeningPort() == 15000; }, 5000);
            const Peer answers(15002);
            answeredWhileOpen = Peer().SendTo(15000, "GETPOWER") && NextAnswer(answers, 5000);
        };
        CUdpEndpoint::SetBindFailureHandler(BoxThatWaits);

        QVERIFY(WaitFor([] { return g_boxesClosed == 1; }, 20000));
        QCOMPARE(deafWhileOpen, 0);
        QVERIFY(listenedWhileOpen);
        QVERIFY(answeredWhileOpen);
        QCOMPARE(g_boxesShown, 1);
        QCOMPARE(m_messages.lines.count("Remote control listening on port 15000"), 1);
    }
};

QTEST_GUILESS_MAIN(TestRemoteLoad)
#include "test_remote_load.moc"
