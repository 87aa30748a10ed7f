/*
 * Runs the simulator as a child process and talks to its board node in two ways: through the board
 * device and driver functions, and through a raw socket for messages those would not send. The
 * console is the second view: tests set inputs or failures there and compare its state line with
 * what the board calls report. Each test gets its own directory, simulator and open board, made in
 * that order because the node has to exist before it can be opened, and released in reverse. The
 * command-line test starts a further simulator process just to see it refuse its arguments.
 */
#include "device/BoardDevice.h"
#include "device/BoardDriver.h"
#include "device/SimFraming.h"
#include "tests/SimProcess.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Builds a request: a 12-byte header of code, sequence, input size and output size, then the
// input. The sizes are written as given and not taken from the input, so a test can make the
// header claim something untrue.
QByteArray Frame(uint32_t code, uint16_t inputSize, uint16_t outputSize, const QByteArray& input)
{
    QByteArray m;
    // Lowest byte first: 0x222050 becomes 50 20 22 00. The two sizes below use the same order.
    for (int shift = 0; shift < 32; shift += 8)
        m.append(char(code >> shift));
    m.append(QByteArray(4, '\0'));  // sequence
    m.append(char(inputSize)).append(char(inputSize >> 8));
    m.append(char(outputSize)).append(char(outputSize >> 8));
    return m + input;
}

// A plain connection to the node, for messages the program would never send.
int ConnectRaw(const QString& path)
{
    // Zeroing the whole structure also ends the path, since the copy below leaves out the
    // terminating zero.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // Using >= keeps one byte for that zero: with the 108 bytes Linux gives sun_path, the longest
    // name is 107.
    if (size_t(name.size()) >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    // SOCK_SEQPACKET keeps message boundaries, so one send arrives as one message however short it
    // is.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor and closes it; -1 means there was no connection.
    return fd;
}

} // namespace

class TestSimulator : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SimProcess> m_sim;
    // Members are destroyed in reverse order of declaration, so even without cleanup() the board
    // goes before the simulator and the directory goes last.
    std::unique_ptr<IBoardDevice> m_board;

    QString NodePath() const { return m_dir->path() + "/COM3"; }

    std::unique_ptr<IBoardDevice> Open() const
    {
        return OpenBoardDevice(QFile::encodeName(NodePath()).toStdString());
    }

    int LinesEqualTo(const QString& line) { return int(m_sim->Lines().count(line)); }

private slots:
    void init()
    {
        // Socket paths are limited to 107 bytes, so stay short and under /tmp.
        m_dir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/qsim-XXXXXX"));
        QVERIFY(m_dir->isValid());
        m_sim = std::make_unique<SimProcess>();
        // The port name has to match the file name in NodePath(), or Open() looks for a node that
        // is not there.
        QVERIFY(m_sim->Start(m_dir->path(), "COM3"));
        m_board = Open();
        QVERIFY(m_board);
    }

    void cleanup()
    {
        m_board.reset();
        m_sim.reset();
        m_dir.reset();
    }

    void outputsFollowSetStateOnlyAfterEnable_data()
    {
        QTest::addColumn<int>("output");
        QTest::newRow("Power1") << 1;
        QTest::newRow("Power2") << 2;
    }

    // Takes one output through refused, on and off. After each step the driver's answer, the
    // console state and the number of change lines have to agree.
    void outputsFollowSetStateOnlyAfterEnable()
    {
        QFETCH(int, output);
        const auto enable = output == 1 ? EnableOutput1 : EnableOutput2;
        const auto set = output == 1 ? SetPower1State : SetPower2State;
        const auto get = output == 1 ? GetPower1State : GetPower2State;
        const QString on = QString("Power%1=1").arg(output);
        const QString off = QString("Power%1=0").arg(output);
        const QString offLine = "Power1=0 Power2=0 Input1=off Input2=off";
        const QString onLine = output == 1 ? "Power1=1 Power2=0 Input1=off Input2=off"
                                           : "Power1=0 Power2=1 Input1=off Input2=off";
        IBoardDevice* board = m_board.get();

        // The filler proves that the getter wrote the 0. Reading needs no enable, unlike the set
        // that is refused below.
        uint8_t state = 0x77;
        QVERIFY(get(board, &state));
        QCOMPARE(state, uint8_t(0));
        QVERIFY(!set(board, 1));
        QCOMPARE(m_sim->Command("state"), offLine);
        QCOMPARE(LinesEqualTo(on), 0);

        QVERIFY(enable(board, 1));
        QVERIFY(set(board, 1));
        QVERIFY(set(board, 1));  // no change, so no second line
        QCOMPARE(m_sim->Command("state"), onLine);
        QCOMPARE(LinesEqualTo(on), 1);
        // Cleared first so that an old value cannot pass. On is only required to be nonzero, not a
        // particular number.
        state = 0;
        QVERIFY(get(board, &state));
        QVERIFY(state != 0);

        QVERIFY(set(board, 0));
        QCOMPARE(m_sim->Command("state"), offLine);
        QCOMPARE(LinesEqualTo(off), 1);
        state = 0x77;
        QVERIFY(get(board, &state));
        QCOMPARE(state, uint8_t(0));
    }

    void getStateFailsOnCommand()
    {
        // Power2 is switched on first, so its 0 at the end can only come from the set made while
        // reads were failing.
        QVERIFY(EnableOutput2(m_board.get(), 1));
        QVERIFY(SetPower2State(m_board.get(), 1));
        QCOMPARE(m_sim->Command("fail get on"), QString("OK"));
        uint8_t state1 = 0x77, state2 = 0x77;
        QVERIFY(!GetPower1State(m_board.get(), &state1));
        QVERIFY(!GetPower2State(m_board.get(), &state2));
        // A failed read must leave the caller's byte as it was, hence the filler is expected back.
        QCOMPARE(state1, uint8_t(0x77));
        QCOMPARE(state2, uint8_t(0x77));
        QVERIFY(SetPower2State(m_board.get(), 0));  // only get-state is broken

        QCOMPARE(m_sim->Command("fail get off"), QString("OK"));
        QVERIFY(GetPower1State(m_board.get(), &state1));
        QVERIFY(GetPower2State(m_board.get(), &state2));
        QCOMPARE(state1, uint8_t(0));
        QCOMPARE(state2, uint8_t(0));
    }

    void checkValueRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<uint>("value");
        QTest::newRow("one digit") << QByteArray("6") << 0x6u;
        QTest::newRow("full 16 bits") << QByteArray("0xBEEF") << 0xBEEFu;
        QTest::newRow("minus one") << QByteArray("-1") << 0xFFFFu;
        // The text is read as hexadecimal even without 0x, and the low 16 bits are kept: 0x12345
        // becomes 0x2345. In the same way -1 becomes 0xFFFF.
        QTest::newRow("above 16 bits") << QByteArray("12345") << 0x2345u;
    }

    void checkValueRoundTrip()
    {
        QFETCH(QByteArray, text);
        QFETCH(uint, value);
        QVERIFY(WriteCheckValue(m_board.get(), text.toStdString()));
        uint16_t read = 0;
        QVERIFY(ReadCheckValue(m_board.get(), &read));
        QCOMPARE(uint(read), value);
    }

    void readInputs_data()
    {
        QTest::addColumn<bool>("input1");
        QTest::addColumn<bool>("input2");
        QTest::addColumn<int>("bits");  // a clear bit means the input is on
        QTest::newRow("both off") << false << false << 0x03;
        QTest::newRow("both on") << true << true << 0x00;
        // Input1 is bit 0 and Input2 is bit 1. With only Input2 on, bit 1 is clear and bit 0 stays
        // set, which gives 0x01.
        QTest::newRow("Input2 on") << false << true << 0x01;
        QTest::newRow("Input1 on") << true << false << 0x02;
    }

    void readInputs()
    {
        QFETCH(bool, input1);
        QFETCH(bool, input2);
        QFETCH(int, bits);
        const auto onOff = [](bool on) { return QString(on ? "on" : "off"); };
        QCOMPARE(m_sim->Command("input 1 " + onOff(input1)), QString("OK"));
        QCOMPARE(m_sim->Command("input 2 " + onOff(input2)), QString("OK"));
        QCOMPARE(m_sim->Command("state"),
                 QString("Power1=0 Power2=0 Input1=%1 Input2=%2").arg(onOff(input1), onOff(input2)));
        uint8_t read = 0xEE;
        QVERIFY(ReadInputs(m_board.get(), &read));
        // The whole byte is compared, so the six upper bits have to be 0 as well.
        QCOMPARE(int(read), bits);
    }

    void malformedFramesNeverSucceed_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("empty") << QByteArray();
        // Shorter than the header; even the four-byte code is incomplete.
        QTest::newRow("3 bytes") << QByteArray("\x50\x20\x22", 3);
        QTest::newRow("claims 60 input bytes, carries 2")
            << Frame(0x222050, 60, 0, QByteArray("\x01\x01", 2));
        QTest::newRow("output size 65535") << Frame(0x222060, 0, 0xFFFF, {});
        // The header and the input agree on 192 bytes, so the message is consistent in itself and
        // it is the size that must be refused.
        QTest::newRow("200 bytes") << Frame(0x22208C, 192, 0, QByteArray(192, '\x01'));
        QTest::newRow("unknown code") << Frame(0x222000, 0, 0, {});
        QTest::newRow("wrong input size") << Frame(0x22208C, 1, 0, QByteArray("\x01", 1));
        // The explicit length keeps the zero bytes; without it QByteArray would stop after the
        // first byte.
        QTest::newRow("wrong output size") << Frame(0x222098, 4, 2, QByteArray("\x8D\0\0\0", 4));
    }

    // Sends one bad message over a connection of its own. The simulator may answer with a failure
    // or hang up, but it must not report success, change an output or stop serving the board.
    void malformedFramesNeverSucceed()
    {
        QFETCH(QByteArray, message);
        const int fd = ConnectRaw(NodePath());
        QVERIFY(fd >= 0);
        // A failing QCOMPARE or QVERIFY returns from the function at once, and the guard closes
        // the socket on that path too.
        const auto closeFd = qScopeGuard([fd] { ::close(fd); });
        // MSG_NOSIGNAL turns a connection that is already closed into an error result; otherwise
        // SIGPIPE would end the test program.
        QCOMPARE(::send(fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL),
                 ssize_t(message.size()));

        // poll reports a hang-up even though only POLLIN is asked for, so it returns 1 in both
        // accepted cases and 0 after 5 s of silence.
        pollfd pfd{fd, POLLIN, 0};
        QCOMPARE(::poll(&pfd, 1, 5000), 1);  // an answer or a hang-up, not silence
        uint8_t buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            const std::optional<sim::Reply> reply =
                sim::DecodeReply(std::span<const uint8_t>(buffer, size_t(n)));
            QVERIFY2(reply, "the answer is not a reply");
            QVERIFY2(!reply->ok, "a malformed request succeeded");
        }  // otherwise the simulator dropped the connection

        QCOMPARE(m_sim->Command("state"), QString("Power1=0 Power2=0 Input1=off Input2=off"));
        // The connection it had still works, and so does a new one (a board
        // serves one program: the first is closed before).
        QVERIFY(EnableOutput1(m_board.get(), 1));
        // The reset cannot be left to the assignment below, which would run Open() while the old
        // connection is still held.
        m_board.reset();
        m_board = Open();
        QVERIFY(m_board);
        QVERIFY(EnableOutput1(m_board.get(), 1));
    }

    // A wrong argument is named in one line, not answered with the usage.
    void wrongArgument_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unknown") << QStringList{"--bogus"} << "unknown argument \"--bogus\"";
        QTest::newRow("no value") << QStringList{"--dir"} << "--dir needs a value";
        // COM16 is the first number past the accepted range.
        QTest::newRow("port") << QStringList{"--port", "COM16"} << "--port must be COM1 to COM15, not \"COM16\"";
        QTest::newRow("modbus") << QStringList{"--modbus-tcp", "nowhere"}
                                << "--modbus-tcp needs HOST:PORT, e.g. 127.0.0.1:1502, not \"nowhere\"";
    }
    // Starts the program directly, because it is expected to end by itself with exit code 2. The
    // error text is compared in full, so a usage text or an extra line would fail the test.
    void wrongArgument()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, reason);
        QProcess sim;
        sim.start(QStringLiteral(QUORVEL_SIM_PATH), arguments);
        QVERIFY(sim.waitForFinished(10000));
        QCOMPARE(sim.exitCode(), 2);
        QCOMPARE(QString::fromUtf8(sim.readAllStandardError()),
                 QStringLiteral("quorvel-sim: %1\nTry 'quorvel-sim --help'.\n").arg(reason));
        QCOMPARE(sim.readAllStandardOutput(), QByteArray());
    }

    void unknownConsoleCommand_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("unknown word") << "jump";
        QTest::newRow("no such input") << "input 3 on";
        QTest::newRow("bad input state") << "input 1 maybe";
        QTest::newRow("fail without state") << "fail get";
        // A valid command followed by an extra word is refused; the word is not ignored.
        QTest::newRow("extra word") << "state now";
    }

    void unknownConsoleCommand()
    {
        QFETCH(QString, command);
        QVERIFY(m_sim->Command(command).startsWith("ERROR "));
        // Some rows begin like valid commands, such as "input 1 maybe", so this checks that
        // nothing was applied before the refusal.
        QCOMPARE(m_sim->Command("state"), QString("Power1=0 Power2=0 Input1=off Input2=off"));
    }
};

QTEST_GUILESS_MAIN(TestSimulator)
#include "test_simulator.moc"
