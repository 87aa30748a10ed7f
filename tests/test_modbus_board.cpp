/*
 * Runs the board connection and the board driver against Modbus modules played by the test itself.
 * A test writes a settings file that maps COM1 to a Modbus address, lets CBoardConnection scan,
 * and compares the messages, the message boxes and the paths handed to the opener. ModbusPeer
 * answers over a pseudo-terminal or loopback TCP, and DeadPort supplies ports where no module
 * answers. WriteSettings has to come before OpenBoard, and the peer or DeadPort before both,
 * because its port or line is part of the mapping.
 */
#include "device/BoardDriver.h"
#include "engine/BoardConnection.h"
#include "tests/ControllerFixture.h"
#include "tests/ModbusPeer.h"

#include <QElapsedTimer>
#include <QtTest>

#include <pty.h>
#include <termios.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// A TCP port of 127.0.0.1 where no module answers the connection: nothing
// listens there, or a listener's queue is full so that it never accepts.
class DeadPort {
public:
    // The port number is left at zero for bind, so the system picks a free one and getsockname
    // reads it back. Without listening the socket stays bound, which keeps other programs off the
    // port while connections to it are refused.
    explicit DeadPort(bool listening)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            qFatal("no loopback port");
        m_port = ntohs(address.sin_port);
        if (!listening)
            return;
        // A backlog of 0 holds one connection; the next ones are dropped.
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The system completes this connection without an accept, so it takes the only place in
        // the queue. A later connect then gets no reply at all and ends only by the caller's own
        // time limit.
        if (::listen(m_socket, 0) != 0 ||
            ::connect(m_filler, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            qFatal("listener queue not filled");
    }
    ~DeadPort()
    {
        ::close(m_socket);
        // Still -1 when the port does not listen, as the constructor returned before making the
        // second socket.
        if (m_filler >= 0)
            ::close(m_filler);
    }
    int Port() const { return m_port; }

private:
    int m_socket = -1;
    int m_filler = -1;
    int m_port = 0;
};

QString TcpAddress(int port, const QString& settings = {})
{
    return QString("modbus-tcp://127.0.0.1:%1").arg(port) + (settings.isEmpty() ? "" : "?" + settings);
}

} // namespace

// QObject has to stay the first base class, as moc requires.
class TestModbusBoard : public QObject, public ControllerFixture {
    Q_OBJECT
    RecordedBoxes m_boxes;
    QStringList m_opened;  // what the scan handed to the opener

    // DeviceDir points at the test's own folder, so the scan finds no real ports. The board lines
    // must bring their own line ends.
    void WriteSettings(const QByteArray& boardLines)
    {
        QVERIFY(WriteFile(m_settings->FilePath(),
                          "[Board]\nDeviceDir=" + NodesFolder().toUtf8() + "\n" + boardLines));
    }

    CBoardConnection Connection()
    {
        return CBoardConnection(m_controls, m_messages, m_boxes, *m_settings,
                                [this](const std::string& path) {
                                    // Recorded before the open is tried, so m_opened also lists
                                    // paths that failed to open.
                                    m_opened << QString::fromStdString(path);
                                    return OpenBoardDevice(path);
                                });
    }

private slots:
    // Qt Test calls this before each test and each data row. One object serves them all, so lists
    // left from the previous row would spoil the comparisons.
    void init()
    {
        QVERIFY(PrepareFolder("/tmp/qvmb-XXXXXX"));
        m_boxes.texts.clear();
        m_opened.clear();
    }

    void cleanup() { ReleaseAll(); }

    // The far end of a pseudo-terminal stands for the RS-485 adapter.
    void rtuModuleIsCheckedSwitchedAndRead()
    {
        int master = -1, slave = -1;
        termios raw{};
        ::cfmakeraw(&raw);
        // Raw mode keeps the terminal from echoing or translating bytes, which would corrupt the
        // binary frames.
        QVERIFY(::openpty(&master, &slave, nullptr, &raw, nullptr) == 0);
        const QString line = QString::fromLocal8Bit(::ttyname(slave));
        WriteSettings("COM1=modbus-rtu:" + line.toUtf8() +
                      "?baud=19200&parity=E&unit=3&coil=4&input=2\n");
        CBoardConnection connection = Connection();
        {
            // The 3 must match unit=3 in the mapping. The peer lives only in this block, so it is
            // gone before the master end is closed.
            std::unique_ptr<ModbusPeer> module = ModbusPeer::Rtu(master, 3, 8, 8);
            connection.OpenBoard();
            QCOMPARE(m_messages.lines, (QStringList{"OPEN COM1 port Successfully", "Quorvel OK !!"}));
            QVERIFY(m_boxes.texts.isEmpty());
            IBoardDevice* board = connection.Board();
            QVERIFY(board);

            // With coil=4, power 1 is coil 4 and power 2 is coil 5. Switching power 2 first shows
            // that each output reaches its own coil and leaves the other alone.
            QVERIFY(SetPower2State(board, 1));
            QVERIFY(!module->Coil(4) && module->Coil(5));
            QVERIFY(SetPower1State(board, 1));
            QVERIFY(SetPower2State(board, 0));
            QVERIFY(module->Coil(4) && !module->Coil(5));
            // 7 is neither off nor on, so a read that succeeds without storing a state would be
            // noticed.
            uint8_t power1 = 7, power2 = 7;
            QVERIFY(GetPower1State(board, &power1) && GetPower2State(board, &power2));
            QCOMPARE(int(power1), 1);
            QCOMPARE(int(power2), 0);

            // A set input clears its bit: input 2 is bit 0 and input 3 is bit 1. Both off gives
            // 0x03, input 2 on gives 0x02, both on gives 0x00. Starting from 0xFF shows that the
            // upper bits are cleared.
            uint8_t inputs = 0xFF;
            QVERIFY(ReadInputs(board, &inputs));
            QCOMPARE(int(inputs), 0x03);  // both off
            module->SetInput(2, true);
            QVERIFY(ReadInputs(board, &inputs));
            QCOMPARE(int(inputs), 0x02);  // Input1 on
            module->SetInput(3, true);
            QVERIFY(ReadInputs(board, &inputs));
            QCOMPARE(int(inputs), 0x00);
        }
        // The adapter pulled out: the line hangs up.
        ::close(master);
        uint8_t state = 0;
        QVERIFY(!GetPower1State(connection.Board(), &state));
        // A hang-up must be told apart from a module that merely fails to answer, so the outcome
        // is asked for after the failed request.
        QCOMPARE(OutcomeOf(*connection.Board(), false), RequestOutcome::Gone);
        connection.ReleaseBoard();
        ::close(slave);
    }

    void refusedCheckSaysWhy_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("why");
        // The peer is created with 2 and 2, so the pair starting at coil 10 lies outside it and is
        // answered with an exception.
        QTest::newRow("exception 2") << false << "coil=10"
            << "reading coils 10-11: Modbus exception 2, Illegal data address";
        QTest::newRow("no answer") << true << "unit=5"
            << "reading coils 0-1: no answer within 500 ms";
    }

    void refusedCheckSaysWhy()
    {
        QFETCH(bool, silent);
        QFETCH(QString, settings);
        QFETCH(QString, why);
        const std::unique_ptr<ModbusPeer> module =
            ModbusPeer::Tcp(2, 2, silent ? ModbusPeer::Mode::Silent : ModbusPeer::Mode::Answer);
        WriteSettings("COM1=" + TcpAddress(module->Port(), settings).toUtf8() + "\n");
        CBoardConnection connection = Connection();
        connection.OpenBoard();
        // The first row sets no unit, so the message shows the default 1.
        const QString unit = silent ? "5" : "1";
        QCOMPARE(m_messages.lines,
                 (QStringList{QString("Board on COM1 failed the check: %1 (unit %2 at 127.0.0.1:%3)")
                                  .arg(why, unit)
                                  .arg(module->Port()),
                              "No Device or Not Support Quorvel !!"}));
        QCOMPARE(m_boxes.texts, QStringList{"Check Quorvel !!"});
        QVERIFY(!connection.Board());
        // A refused check is final for this scan: one request and no retry.
        QCOMPARE(module->Requests(), 1);
    }

    void oneProgramDrivesAModule()
    {
        const std::unique_ptr<ModbusPeer> module = ModbusPeer::Tcp(2, 2);
        const std::string address = TcpAddress(module->Port()).toStdString();
        QVERIFY(!BoardHeldByOther(address));
        std::unique_ptr<IBoardDevice> first = OpenBoardDevice(address);
        QVERIFY(first);
        QVERIFY(BoardHeldByOther(address));
        // The lock holds within one program as well, so a second open fails while the first device
        // exists.
        QVERIFY(!OpenBoardDevice(address));
        first.reset();
        QVERIFY(!BoardHeldByOther(address));
        // The check just before must not have kept the lock itself, or this open would fail.
        QVERIFY(OpenBoardDevice(address));
    }

    void unreachableModuleFailsWithinTheBound_data()
    {
        QTest::addColumn<bool>("listening");
        // Here the connection is refused at once; in the next row it stays unanswered, so only the
        // time limit ends it.
        QTest::newRow("nothing listens") << false;
        QTest::newRow("never accepted") << true;
    }

    void unreachableModuleFailsWithinTheBound()
    {
        QFETCH(bool, listening);
        // Built before the clock starts, so its setup is not measured.
        const DeadPort dead(listening);
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(!OpenBoardDevice(TcpAddress(dead.Port()).toStdString()));
        // Far above the bound, far below a hang.
        QVERIFY2(elapsed.elapsed() < 4 * kSimulatorReplyTimeoutMs,
                 qPrintable(QString::number(elapsed.elapsed())));
    }

    void windowGoesOnWithoutTheModule()
    {
        const DeadPort dead(true);
        WriteSettings("COM1=" + TcpAddress(dead.Port()).toUtf8() + "\n");
        CController& controller = MakeController(m_boxes);
        controller.RefreshTimeFields();
        controller.OpenBoardAndStartTimers();
        // No line about a failed check appears, because the port never opened and nothing could be
        // checked.
        QCOMPARE(m_messages.lines, QStringList{"No Device or Not Support Quorvel !!"});
        QCOMPARE(m_boxes.texts, QStringList{"Check Quorvel !!"});
        // A click on an unknown output checks again, and comes back.
        controller.Manual().OnPowerButton(1);
        QCOMPARE(m_boxes.texts, (QStringList{"Check Quorvel !!", "Check Quorvel !!"}));
        // The looks for the board run beside the window, which keeps serving
        // its events meanwhile.
        QTRY_VERIFY(controller.Watch().Looks() >= 1);
        // The queue is still full, so a finished look has found no board either.
        QVERIFY(!controller.Connection().Board());
    }

    void malformedMappingIsToldOnceAndPassedOver_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("problem");
        QTest::newRow("unknown scheme") << "modbus-udp://192.0.2.10:502"
            << "unknown scheme \"modbus-udp\" (modbus-tcp:// or modbus-rtu: expected)";
        QTest::newRow("port 0") << "modbus-tcp://192.0.2.10:0" << "port 0 is out of range 1-65535";
        QTest::newRow("port 70000") << "modbus-tcp://192.0.2.10:70000"
                                    << "port 70000 is out of range 1-65535";
        QTest::newRow("unit 300") << "modbus-tcp://192.0.2.10:502?unit=300"
                                  << "unit 300 is out of range 1-255";
        QTest::newRow("baud fast") << "modbus-rtu:/dev/ttyUSB0?baud=fast"
                                   << "baud rate \"fast\" is not a number";
        QTest::newRow("missing device path") << "modbus-rtu:?baud=9600&unit=1"
                                             << "missing device path";
    }

    // The simulator answers on COM3. The parser's error is carried into the message, so port 0
    // reads "Board setting COM1: port 0 is out of range 1-65535 (COM1 is passed over)".
    void malformedMappingIsToldOnceAndPassedOver()
    {
        QFETCH(QString, value);
        QFETCH(QString, problem);
        StartSimulator();
        WriteSettings("COM1=" + value.toUtf8() + "\n");
        CBoardConnection connection = Connection();
        connection.OpenBoard();
        const QString told = QString("Board setting COM1: %1 (COM1 is passed over)").arg(problem);
        QCOMPARE(m_messages.lines,
                 (QStringList{told, "OPEN COM3 port Successfully", "Quorvel OK !!"}));
        // COM1 is absent: a malformed mapping never reaches the opener, nor does the scan fall
        // back to a COM1 node in the folder.
        QCOMPARE(m_opened, (QStringList{NodesFolder() + "/COM2", NodesFolder() + "/COM3"}));

        // Scanned again, the port is passed over without a word.
        connection.CloseBoard();
        // Back to the first entry, so that the second scan meets COM1 again.
        m_controls.SelectItem(IDC_PORT_LIST, 0);
        connection.OpenBoard();
        QCOMPARE(m_messages.lines.count(told), 1);
        QCOMPARE(connection.PortName(), QString("COM3"));
    }
};

// Timers and QTRY_VERIFY need an event loop, so an application object is created here.
QTEST_MAIN(TestModbusBoard)
#include "test_modbus_board.moc"
