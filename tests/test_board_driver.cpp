/*
 * Checks the board driver's operations at three levels: against an in-memory device that records
 * requests, against the byte layout of the simulator's messages, and against real nodes such as
 * character devices and Unix sockets. A shared table wraps the driver operations in one call
 * signature, so data rows can name an operation by index and run it against a fake, failing or
 * absent device. The framing tests compare the encoder with frames built by hand here, and feed
 * damaged frames to the decoder. The socket tests talk either to a simulator process or to a
 * scripted server thread, inside a temporary directory made anew before each test. A preset value
 * runs through many of the tests to show that a failed operation leaves the caller's variable
 * alone.
 */
#include "device/BoardDevice.h"
#include "device/BoardDriver.h"
#include "device/BoardLock.h"
#include "device/SimFraming.h"
#include "tests/SimProcess.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Makes a deep copy, so the result stays valid after the buffer behind the span is gone.
// FakeDevice relies on this when it keeps what it was handed during a request.
QByteArray Bytes(std::span<const uint8_t> bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// A view without a copy: the array must outlive the span and must not be changed while the span is
// in use.
std::span<const uint8_t> Span(const QByteArray& bytes)
{
    return {reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())};
}

struct RecordedRequest {
    uint32_t code;
    QByteArray input;
    qsizetype outputSize;
    QByteArray outputOffered;  // what the output buffer held when handed over
};

// Records every request and answers as scripted; on failure it leaves the
// output alone, as a device must.
class FakeDevice final : public IBoardDevice {
public:
    bool succeed = true;
    QByteArray reply;
    std::vector<RecordedRequest> requests;

    // The request is recorded before anything is written, so outputOffered shows the caller's
    // bytes and not the reply. The copy stops at the shorter of reply and output; with an empty
    // reply the call succeeds and leaves the output untouched, which getStateOffersCallersByte
    // depends on.
    bool Request(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) override
    {
        requests.push_back({code, Bytes(in), qsizetype(out.size()), Bytes(out)});
        if (!succeed)
            return false;
        std::copy_n(reply.begin(), std::min(size_t(reply.size()), out.size()), out.begin());
        return true;
    }
};

// Each driver operation, taking a preset value and handing back what the
// operation wrote there (operations without output leave it alone).
using Call = std::function<bool(IBoardDevice*, uint32_t*)>;

// Adapts a typed getter to the Call signature. The preset is narrowed to T before the call and
// widened afterwards, so a getter that writes nothing gives the preset back only if it fits T:
// 0xA5 survives a uint8_t, while 0x1A5 would return as 0xA5.
template <typename T, bool (*Op)(IBoardDevice*, T*)> bool Read(IBoardDevice* device, uint32_t* value)
{
    T v = T(*value);
    // Op gets the address of the local copy, and the copy is stored back on failure too. A getter
    // that wrote before failing would therefore show up in the caller's value.
    const bool ok = Op(device, &v);
    *value = v;
    return ok;
}

// The list is built once and stays constant, so an index taken while the data rows are made still
// names the same operation when the test body runs. A new entry is picked up by the tests that
// loop over the list, but requests_data needs a row of its own for it.
const std::vector<std::pair<const char*, Call>>& Calls()
{
    static const std::vector<std::pair<const char*, Call>> calls = {
        {"enable Output1", [](IBoardDevice* d, uint32_t*) { return EnableOutput1(d, 1); }},
        {"enable Output2", [](IBoardDevice* d, uint32_t*) { return EnableOutput2(d, 1); }},
        {"set Power1 on", [](IBoardDevice* d, uint32_t*) { return SetPower1State(d, 1); }},
        {"set Power1 off", [](IBoardDevice* d, uint32_t*) { return SetPower1State(d, 0); }},
        {"set Power2 on", [](IBoardDevice* d, uint32_t*) { return SetPower2State(d, 1); }},
        {"set Power2 off", [](IBoardDevice* d, uint32_t*) { return SetPower2State(d, 0); }},
        {"get Power1", Read<uint8_t, GetPower1State>},
        {"get Power2", Read<uint8_t, GetPower2State>},
        {"write check value", [](IBoardDevice* d, uint32_t*) { return WriteCheckValue(d, "BEEF"); }},
        {"read check value", Read<uint16_t, ReadCheckValue>},
        {"read inputs", Read<uint8_t, ReadInputs>},
    };
    return calls;
}

// Looks the operation up by its exact text. An unknown name ends the program through qFatal, so a
// mistyped row name cannot quietly test something else.
int CallIndex(const char* name)
{
    const auto& calls = Calls();
    for (size_t i = 0; i < calls.size(); ++i) {
        if (std::strcmp(calls[i].first, name) == 0)
            return int(i);
    }
    qFatal("no call %s", name);
}

// Fits in one byte, so it passes through Read unchanged for both uint8_t and uint16_t. It also
// differs from the values the getters return in requests_data, so a result cannot be mistaken for
// an untouched preset.
constexpr uint32_t kPreset = 0xA5;

// Lowest byte first: 0x222050 becomes 50 20 22 00. The shifts fix the order whatever the byte
// order of the machine.
QByteArray U32(uint32_t v)
{
    QByteArray m;
    for (int shift = 0; shift < 32; shift += 8)
        m.append(char(v >> shift));
    return m;
}

// Builds by hand the layout that sim::EncodeRequest is compared with: code and sequence of four
// bytes each, then two sizes of two bytes each, twelve bytes in all, followed by the input. The
// declared input size is a separate argument, not taken from the input, so that malformed frames
// can make the two disagree.
QByteArray RequestFrame(uint32_t code, uint16_t inputSize, uint16_t outputSize,
                        const QByteArray& input, uint32_t sequence = 7)
{
    QByteArray m = U32(code) + U32(sequence);
    m.append(char(inputSize)).append(char(inputSize >> 8));
    m.append(char(outputSize)).append(char(outputSize >> 8));
    return m + input;
}

// Replies answer the device's first request (sequence 1) unless told otherwise.
QByteArray ReplyFrame(uint8_t status, uint16_t size, const QByteArray& output, uint32_t sequence = 1)
{
    // The header is seven bytes: one of status, four of sequence, two of output size with the low
    // byte first. As in RequestFrame, the declared size is independent of the bytes that follow.
    return QByteArray(1, char(status)) + U32(sequence) + char(size) + char(size >> 8) + output;
}

// Fails when the encoded path does not fit, leaving the address without a name.
bool MakeAddress(const QString& path, sockaddr_un* address)
{
    *address = {};
    address->sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // Equality is refused as well, because one byte must remain for the terminating zero. That
    // zero comes from clearing the structure above, as the copy below does not include it.
    if (size_t(name.size()) >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, name.constData(), size_t(name.size()));
    return true;
}

// A socket bound at path; it listens only when asked.
int BindSocket(const QString& path, int type, bool listen)
{
    sockaddr_un address;
    if (!MakeAddress(path, &address))
        return -1;
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    // The checks run left to right and stop at the first failure, so bind and listen never see an
    // invalid descriptor. The socket may already exist when a later step fails, which is why it is
    // closed below.
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        (listen && ::listen(fd, 4) != 0)) {
        // Closing does not remove a name that bind has already created; it stays until the test's
        // directory is deleted.
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// A stand-in for the simulator whose answers a test writes: it accepts one
// connection and hands it to a script running on its own thread.
class ScriptedServer {
public:
    // The thread is joined before the listener is closed because it may still be waiting in accept
    // on that descriptor. The join also guarantees that the script is done with whatever it
    // captured by reference, provided those objects were declared before the server.
    ~ScriptedServer()
    {
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }

    // The socket is already listening when this returns, so a client may connect at once, even
    // before the thread reaches accept. The thread captures this, so the server must stay where it
    // is until it is destroyed.
    bool Start(const QString& path, std::function<void(int fd)> script)
    {
        m_listener = BindSocket(path, SOCK_SEQPACKET, true);
        if (m_listener < 0)
            return false;
        // A stuck script or a client that never comes must not hang the test.
        const timeval bound{5, 0};
        ::setsockopt(m_listener, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        // The receive timeout on the listener also bounds accept, so the thread ends after about
        // five seconds if nobody connects. The accepted socket does not take over that limit, so
        // it gets its own.
        m_thread = std::thread([this, script = std::move(script)] {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            const timeval bound{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
            // The connection is closed as soon as the script returns, so a script that wants the
            // client to see a reply and not a hang-up has to keep waiting on fd.
            script(fd);
            ::close(fd);
        });
        return true;
    }

private:
    int m_listener = -1;
    std::thread m_thread;
};

// Takes one message and drops its content. False covers a closed connection, an error and the five
// second timeout alike. The largest request is 12 + 64 = 76 bytes, so the buffer holds a whole
// one.
bool ReceiveRequest(int fd)
{
    char buffer[128];
    return ::recv(fd, buffer, sizeof buffer, 0) > 0;
}

// MSG_NOSIGNAL turns a send to a client that has already gone into an ordinary error; without it
// SIGPIPE would end the test program. The result is ignored, as the client's side of the test
// shows whether the message arrived.
void SendMessage(int fd, const QByteArray& message)
{
    ::send(fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL);
}

} // namespace

// Qt Test runs the private slots in order and pairs a slot with the one of the same name ending in
// _data, which supplies its rows. A failed QVERIFY or QCOMPARE returns from the slot at once, so
// cleanup has to sit in destructors or scope guards to be sure to run.
class TestBoardDriver : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;

    QString Node(const char* name) const { return m_dir->path() + '/' + name; }
    std::unique_ptr<IBoardDevice> OpenNode(const char* name) const
    {
        return OpenBoardDevice(QFile::encodeName(Node(name)).toStdString());
    }

private slots:
    // Runs before each test function and each data row. Replacing the pointer deletes the previous
    // directory with its nodes, so names such as COM1 and COM3 can be used again without a clash
    // in bind.
    void init()
    {
        // Socket paths are limited to 107 bytes, so stay short and under /tmp.
        m_dir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/qbd-XXXXXX"));
        QVERIFY(m_dir->isValid());
    }

    // --- requests as the driver sees them --------------------------------

    void requests_data()
    {
        QTest::addColumn<int>("call");
        QTest::addColumn<uint>("code");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("outputSize");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<uint>("value");  // what the caller holds afterwards

        // The row's name is also the key for CallIndex, so it must match an entry in Calls()
        // letter for letter.
        const auto row = [](const char* call, uint code, QByteArray input, int outputSize,
                            QByteArray reply, uint value) {
            QTest::newRow(call) << CallIndex(call) << code << input << outputSize << reply << value;
        };
        row("enable Output1", 0x222050, QByteArray("\x01", 1), 0, {}, kPreset);
        row("enable Output2", 0x222054, QByteArray("\x01", 1), 0, {}, kPreset);
        row("set Power1 on", 0x222058, QByteArray("\x01", 1), 0, {}, kPreset);
        // The length is given because the byte is zero; built from the literal alone, the array
        // would end before it and be empty.
        row("set Power1 off", 0x222058, QByteArray("\x00", 1), 0, {}, kPreset);
        row("set Power2 on", 0x22205C, QByteArray("\x01", 1), 0, {}, kPreset);
        row("set Power2 off", 0x22205C, QByteArray("\x00", 1), 0, {}, kPreset);
        row("get Power1", 0x222060, {}, 1, QByteArray("\x00", 1), 0);
        // 0x80 shows that the state byte is handed on as it came and not reduced to 0 or 1.
        row("get Power2", 0x222064, {}, 1, QByteArray("\x80", 1), 0x80);
        // The text "BEEF" is the number 0xBEEF, sent low byte first as EF BE. The row below checks
        // the same order in the other direction: 34 12 reads as 0x1234.
        row("write check value", 0x22208C, QByteArray("\xEF\xBE", 2), 0, {}, kPreset);
        row("read check value", 0x222090, {}, 2, QByteArray("\x34\x12", 2), 0x1234);
        // Four bytes go out and four come back, yet the caller ends up with one. The reply's other
        // bytes are 07 so that they would be noticed if they leaked into the result 0x01.
        row("read inputs", 0x222098, QByteArray("\x8D\x00\x00\x00", 4), 4,
            QByteArray("\x01\x07\x07\x07", 4), 0x01);
    }

    void requests()
    {
        QFETCH(int, call);
        QFETCH(uint, code);
        QFETCH(QByteArray, input);
        QFETCH(int, outputSize);
        QFETCH(QByteArray, reply);
        QFETCH(uint, value);

        FakeDevice device;
        device.reply = reply;
        uint32_t held = kPreset;
        QVERIFY(Calls()[call].second(&device, &held));
        // One operation must make exactly one request, and this check also has to pass before the
        // first record can be indexed.
        QCOMPARE(device.requests.size(), size_t(1));
        QCOMPARE(device.requests[0].code, uint32_t(code));
        QCOMPARE(device.requests[0].input, input);
        QCOMPARE(device.requests[0].outputSize, qsizetype(outputSize));
        QCOMPARE(held, value);
    }

    void failuresLeaveValues_data()
    {
        QTest::addColumn<int>("call");
        QTest::addColumn<bool>("noDevice");
        for (size_t i = 0; i < Calls().size(); ++i) {
            const char* name = Calls()[i].first;
            QTest::addRow("%s, device fails", name) << int(i) << false;
            QTest::addRow("%s, no device", name) << int(i) << true;
        }
    }

    // With a null device the operation must return false without touching the pointer. With a
    // failing device it must have asked exactly once, so a silent retry would fail the test too.
    void failuresLeaveValues()
    {
        QFETCH(int, call);
        QFETCH(bool, noDevice);

        FakeDevice device;
        device.succeed = false;
        uint32_t held = kPreset;
        QVERIFY(!Calls()[call].second(noDevice ? nullptr : &device, &held));
        QCOMPARE(held, kPreset);
        QCOMPARE(device.requests.size(), size_t(noDevice ? 0 : 1));
    }

    // The caller's byte is the output buffer, so a driver that answers
    // without writing it leaves the preset.
    void getStateOffersCallersByte_data()
    {
        QTest::addColumn<int>("call");
        QTest::newRow("Power1") << CallIndex("get Power1");
        QTest::newRow("Power2") << CallIndex("get Power2");
    }

    void getStateOffersCallersByte()
    {
        QFETCH(int, call);
        // The reply stays empty, so the fake reports success without writing. The byte 0x5A must
        // then show up both in the buffer it was offered and in the caller's value.
        FakeDevice device;
        uint32_t held = 0x5A;
        QVERIFY(Calls()[call].second(&device, &held));
        QCOMPARE(held, 0x5Au);
        QCOMPARE(device.requests.at(0).outputOffered, QByteArray("\x5A", 1));
    }

    // --- the check value's text ------------------------------------------

    void checkValueText_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<uint>("number");
        QTest::newRow("one digit") << QByteArray("6") << 0x6u;
        QTest::newRow("letter digit") << QByteArray("f") << 0xFu;
        QTest::newRow("blanks and 0x") << QByteArray(" 0x1F") << 0x1Fu;
        QTest::newRow("tab and 0X") << QByteArray("\t0X1f") << 0x1Fu;
        QTest::newRow("plus sign") << QByteArray("+a") << 0xAu;
        // A minus sign wraps the number within 32 bits, so -1 becomes 0xFFFFFFFF and goes to the
        // device as FF FF.
        QTest::newRow("minus one") << QByteArray("-1") << 0xFFFFFFFFu;
        QTest::newRow("minus with 0x") << QByteArray("-0x10") << 0xFFFFFFF0u;
        // The parsed number keeps all its digits, but the device gets only the low 16 bits:
        // 0x12345 is sent as 45 23.
        QTest::newRow("above 16 bits") << QByteArray("12345") << 0x12345u;
        QTest::newRow("stops at non-digit") << QByteArray("1g") << 0x1u;
        QTest::newRow("stops at blank") << QByteArray("ab cd") << 0xABu;
        QTest::newRow("empty") << QByteArray("") << 0u;
        QTest::newRow("no digits") << QByteArray("zz") << 0u;
        QTest::newRow("0x alone") << QByteArray("0x") << 0u;
        QTest::newRow("0x then no digit") << QByteArray("0xg") << 0u;
    }

    void checkValueText()
    {
        QFETCH(QByteArray, text);
        QFETCH(uint, number);
        // The view carries its own length, so the parser is told where the text ends and need not
        // look for a terminating zero.
        const std::string_view view(text.constData(), size_t(text.size()));
        QCOMPARE(ReadHexNumber(view), uint32_t(number));

        FakeDevice device;
        QVERIFY(WriteCheckValue(&device, view));
        // The expected bytes are worked out from the full number, low byte first, so the cut to 16
        // bits is checked apart from the parsing.
        const char low[2] = {char(number & 0xFF), char((number >> 8) & 0xFF)};
        QCOMPARE(device.requests.at(0).input, QByteArray(low, 2));
    }

    // --- the simulator's framing -----------------------------------------

    void framingRoundTrip_data()
    {
        QTest::addColumn<uint>("code");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("outputSize");
        QTest::newRow("no input") << 0x222090u << QByteArray() << 2;
        QTest::newRow("read inputs") << 0x222098u << QByteArray("\x8D\0\0\0", 4) << 4;
        // 64 bytes is the largest payload accepted in either direction; the malformed rows use 65.
        // The code with all bits set shows that none of its 32 bits is lost.
        QTest::newRow("largest payloads") << 0xFFFFFFFFu << QByteArray(64, '\xAB') << 64;
    }

    void framingRoundTrip()
    {
        QFETCH(uint, code);
        QFETCH(QByteArray, input);
        QFETCH(int, outputSize);

        const std::vector<uint8_t> message =
            sim::EncodeRequest(code, 7, Span(input), uint16_t(outputSize));
        // Comparing with the frame built by hand pins down the byte layout. Encoding and decoding
        // alone would still agree if both sides changed in the same way.
        QCOMPARE(Bytes(message), RequestFrame(code, uint16_t(input.size()), uint16_t(outputSize), input));
        const std::optional<sim::Request> request = sim::DecodeRequest(message);
        QVERIFY(request);
        QCOMPARE(request->code, uint32_t(code));
        QCOMPARE(request->sequence, 7u);
        QCOMPARE(Bytes(request->input), input);
        QCOMPARE(request->outputSize, uint16_t(outputSize));

        // Reuses the input as reply data, cut to the output size: nothing, four bytes and 64 bytes
        // for the three rows.
        const QByteArray output = input.left(outputSize);
        const std::vector<uint8_t> success =
            sim::EncodeReply({true, std::vector<uint8_t>(output.begin(), output.end()), 1});
        QCOMPARE(Bytes(success), ReplyFrame(1, uint16_t(output.size()), output));
        const std::optional<sim::Reply> reply = sim::DecodeReply(success);
        QVERIFY(reply && reply->ok);
        QCOMPARE(reply->sequence, 1u);
        QCOMPARE(Bytes(reply->output), output);

        // A failure carries no output, whatever was left in the reply.
        const std::vector<uint8_t> failure =
            sim::EncodeReply({false, std::vector<uint8_t>(output.begin(), output.end()), 1});
        QCOMPARE(Bytes(failure), ReplyFrame(0, 0, {}));
        const std::optional<sim::Reply> failed = sim::DecodeReply(failure);
        QVERIFY(failed && !failed->ok && failed->output.empty());
    }

    void malformedRequests_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("empty") << QByteArray();
        // One byte short of the twelve byte header.
        QTest::newRow("short header") << RequestFrame(0x222050, 0, 0, {}).left(11);
        // All 65 bytes are present and declared, so the limit is the one thing wrong with this
        // frame.
        QTest::newRow("input over the limit") << RequestFrame(0x222050, 65, 0, QByteArray(65, 1));
        QTest::newRow("output over the limit") << RequestFrame(0x222060, 0, 65, {});
        QTest::newRow("output 65535") << RequestFrame(0x222060, 0, 0xFFFF, {});
        // The declared 60 is within the limit, so the refusal must come from comparing it with the
        // two bytes actually there. The next row does the same with one byte too many.
        QTest::newRow("input shorter than declared") << RequestFrame(0x222050, 60, 0, "\x01\x01");
        QTest::newRow("input longer than declared") << RequestFrame(0x222050, 1, 0, "\x01\x01");
    }

    void malformedRequests()
    {
        QFETCH(QByteArray, message);
        QVERIFY(!sim::DecodeRequest(Span(message)));
    }

    void malformedReplies_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("empty") << QByteArray();
        // One byte short of the seven byte header.
        QTest::newRow("short header") << ReplyFrame(1, 0, {}).left(6);
        // Only 0 and 1 are valid as status; other values must not be read as true.
        QTest::newRow("status 2") << ReplyFrame(2, 0, {});
        QTest::newRow("status 255") << ReplyFrame(255, 1, "\x01");
        QTest::newRow("output over the limit") << ReplyFrame(1, 65, QByteArray(65, 1));
        QTest::newRow("output shorter than declared") << ReplyFrame(1, 2, "\x01");
        QTest::newRow("output longer than declared") << ReplyFrame(1, 1, "\x01\x02");
    }

    void malformedReplies()
    {
        QFETCH(QByteArray, message);
        QVERIFY(!sim::DecodeReply(Span(message)));
    }

    // --- opening real nodes ------------------------------------------------

    void openGivesNothing_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char* kind : {"missing", "plain file", "directory", "fifo", "stale socket",
                                 "socket not listening", "stream socket"})
            QTest::newRow(kind) << QString(kind);
    }

    void openGivesNothing()
    {
        QFETCH(QString, kind);
        const QString path = Node("COM1");
        int fd = -1;  // kept open while the node is tried
        if (kind == "plain file") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("not a board") > 0);
        } else if (kind == "directory") {
            QVERIFY(QDir().mkdir(path));
        } else if (kind == "fifo") {
            // Nobody holds the other end, so an open that waits for a partner would hang the test
            // here.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == "stale socket") {
            // The name outlives the descriptor, so a socket file remains with nobody behind it.
            const int stale = BindSocket(path, SOCK_SEQPACKET, false);
            QVERIFY(stale >= 0);
            ::close(stale);
        } else if (kind == "socket not listening") {
            fd = BindSocket(path, SOCK_SEQPACKET, false);
            QVERIFY(fd >= 0);
        } else if (kind == "stream socket") {
            // This one does listen, so the refusal has to come from the socket type: the
            // simulator's connection is SOCK_SEQPACKET, which keeps message boundaries, and a
            // stream does not.
            fd = BindSocket(path, SOCK_STREAM, true);
            QVERIFY(fd >= 0);
        }
        QVERIFY(!OpenBoardDevice(QFile::encodeName(path).toStdString()));
        if (fd >= 0)
            ::close(fd);
    }

    // A node of the test's own where it can make one: an open device is
    // locked against every other program, and /dev/zero (not /dev/null,
    // which the board connection's tests open) is the fallback.
    void characterDeviceRejectingRequests_data()
    {
        QTest::addColumn<int>("call");
        for (size_t i = 0; i < Calls().size(); ++i)
            QTest::newRow(Calls()[i].first) << int(i);
    }

    // Opening must succeed here, since the node is a character device. It is the requests that
    // fail, and a failing one must leave the preset in place.
    void characterDeviceRejectingRequests()
    {
        QFETCH(int, call);
        const QString node = OwnDeviceNode(m_dir->path(), "/dev/zero");
        const std::unique_ptr<IBoardDevice> device = OpenBoardDevice(QFile::encodeName(node).toStdString());
        QVERIFY(device);
        uint32_t held = kPreset;
        QVERIFY(!Calls()[call].second(device.get(), &held));
        QCOMPARE(held, kPreset);
    }

    // One program at a time, whatever the transport: a node's lock is taken
    // on open and given back on close, and a second open is refused meanwhile.
    void boardServesOneAtATime_data()
    {
        QTest::addColumn<bool>("simulator");
        QTest::newRow("character device") << false;
        QTest::newRow("simulator socket") << true;
    }

    void boardServesOneAtATime()
    {
        QFETCH(bool, simulator);
        // Declared before the device so that it is destroyed after it and the connection closes
        // while the simulator still runs.
        SimProcess sim;
        if (simulator)
            QVERIFY(sim.Start(m_dir->path(), "COM3"));
        const std::string path = QFile::encodeName(
            simulator ? Node("COM3") : OwnDeviceNode(m_dir->path(), "/dev/zero")).toStdString();
        QVERIFY(!BoardNodeHeld(path));
        std::unique_ptr<IBoardDevice> first = OpenBoardDevice(path);
        QVERIFY(first);
        QVERIFY(BoardNodeHeld(path));
        QVERIFY(!OpenBoardDevice(path));
        // Destroying the device is what gives the lock back. The open at the end then shows that
        // the node can be used again, and its temporary device is closed at once.
        first.reset();
        QVERIFY(!BoardNodeHeld(path));
        QVERIFY(OpenBoardDevice(path));
    }

    // Anything but a regular file at a lock file's path (another user may put
    // one there) is refused at once, without waiting and without following
    // it; the board opens once it is gone.
    void lockFileMustBeARegularFile_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to a file") << "link";
        QTest::newRow("folder") << "folder";
    }

    void lockFileMustBeARegularFile()
    {
        QFETCH(QString, planted);
        // Declared before the guard below, so the environment variable is put back before this
        // directory is deleted, also when a check returns early.
        const QTemporaryDir locks;
        const QByteArray lockDir = qgetenv("QUORVEL_LOCK_DIR");
        const auto restore = qScopeGuard([&] { qputenv("QUORVEL_LOCK_DIR", lockDir); });
        qputenv("QUORVEL_LOCK_DIR", QFile::encodeName(locks.path()));
        SimProcess sim;
        QVERIFY(sim.Start(m_dir->path(), "COM3"));
        const std::string node = QFile::encodeName(Node("COM3")).toStdString();
        const QByteArray lockFile = QByteArray::fromStdString(CBoardLock::FileOf(node));
        // Makes sure the lock path follows the variable before anything is planted there;
        // otherwise the test would put its FIFO, link or folder into the shared lock directory.
        QVERIFY(lockFile.startsWith(QFile::encodeName(locks.path())));
        const QByteArray target = QFile::encodeName(locks.filePath("elsewhere"));
        // Gives the link a real file to point to. An open that followed the link would succeed, so
        // the refusal below proves that it was not followed.
        QFile file(QFile::decodeName(target));
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (planted == "fifo")
            QCOMPARE(::mkfifo(lockFile.constData(), 0666), 0);
        else if (planted == "link")
            QCOMPARE(::symlink(target.constData(), lockFile.constData()), 0);
        else
            QCOMPARE(::mkdir(lockFile.constData(), 0755), 0);

        QVERIFY(!OpenBoardDevice(node));
        // Something in the way of the lock file must not be reported as another program holding
        // the board.
        QVERIFY(!BoardNodeHeld(node));
        // QFile::remove deals with the FIFO and takes away the link itself, not its target; it
        // fails on a folder, which rmdir then removes.
        QVERIFY(QFile::remove(QFile::decodeName(lockFile)) ||
                QDir().rmdir(QFile::decodeName(lockFile)));
        QVERIFY(OpenBoardDevice(node));
    }

    // --- the simulator's socket ------------------------------------------

    void simulatorNodeServes()
    {
        SimProcess sim;
        QVERIFY(sim.Start(m_dir->path(), "COM3"));
        const std::unique_ptr<IBoardDevice> device = OpenNode("COM3");
        QVERIFY(device);
        QVERIFY(EnableOutput1(device.get(), 1));
        uint32_t bits = kPreset;
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's argument.
        QVERIFY((Read<uint8_t, ReadInputs>(device.get(), &bits)));
        QCOMPARE(bits, 0x03u);
    }

    // The simulator accepts the connection but does not answer, so opening succeeds and the
    // requests have to give up by themselves. The second one shows that an earlier failure does
    // not make a later request pass.
    void muteSimulatorFailsEveryRequest()
    {
        SimProcess sim;
        QVERIFY(sim.Start(m_dir->path(), "COM3", {"--mute"}));
        const std::unique_ptr<IBoardDevice> device = OpenNode("COM3");
        QVERIFY(device);
        uint16_t value = 0x5A5A;
        QVERIFY(!ReadCheckValue(device.get(), &value));
        QVERIFY(!EnableOutput1(device.get(), 1));
        QCOMPARE(value, uint16_t(0x5A5A));
    }

    void killedSimulatorFailsRequests()
    {
        SimProcess sim;
        QVERIFY(sim.Start(m_dir->path(), "COM3"));
        const std::unique_ptr<IBoardDevice> device = OpenNode("COM3");
        QVERIFY(device);
        QVERIFY(EnableOutput1(device.get(), 1));
        sim.Kill();
        // The device was opened and used before the kill, so this checks a connection that breaks
        // in use, not a failed open.
        QVERIFY(!EnableOutput1(device.get(), 1));
        uint8_t state = 7;
        QVERIFY(!GetPower1State(device.get(), &state));
        QCOMPARE(state, uint8_t(7));
    }

    void unpluggedSimulatorFailsUntilReopened()
    {
        SimProcess sim;
        QVERIFY(sim.Start(m_dir->path(), "COM3"));
        const std::string path = QFile::encodeName(Node("COM3")).toStdString();
        std::unique_ptr<IBoardDevice> device = OpenBoardDevice(path);
        QVERIFY(device);
        QVERIFY(EnableOutput1(device.get(), 1));

        QCOMPARE(sim.Command("unplug"), QString("OK"));
        QVERIFY(!EnableOutput1(device.get(), 1));
        QVERIFY(!QFileInfo::exists(Node("COM3")));
        QVERIFY(!OpenBoardDevice(path));

        QCOMPARE(sim.Command("plug"), QString("OK"));
        QVERIFY(!EnableOutput1(device.get(), 1));  // that connection is gone for good
        QVERIFY(!OpenBoardDevice(path));            // and holds the board until closed
        // The old device must go first: it still holds the board's lock, and opening a new one
        // before this would be refused.
        device.reset();
        const std::unique_ptr<IBoardDevice> again = OpenBoardDevice(path);
        QVERIFY(again);
        QVERIFY(EnableOutput1(again.get(), 1));
    }

    // Replies that do not fit the request count as failure.
    void repliesChecked_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("ok");
        // ReadCheckValue asks for two bytes, so exactly two are needed for success. The frames
        // carry sequence 1, the number of the device's first request, so the rows are judged by
        // status and size and not by sequence.
        QTest::newRow("fitting") << ReplyFrame(1, 2, "\x34\x12") << true;
        QTest::newRow("failure") << ReplyFrame(0, 0, {}) << false;
        QTest::newRow("too little output") << ReplyFrame(1, 1, "\x34") << false;
        QTest::newRow("too much output") << ReplyFrame(1, 3, QByteArray("\x34\x12\x00", 3)) << false;
        QTest::newRow("status 2") << ReplyFrame(2, 2, "\x34\x12") << false;
        QTest::newRow("size disagrees") << ReplyFrame(1, 4, "\x34\x12") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void repliesChecked()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, ok);
        // Declared before the device, so the device is destroyed first. That closes the
        // connection, ends the script's last wait and lets the server's destructor join without
        // sitting out the timeout.
        ScriptedServer server;
        QVERIFY(server.Start(Node("COM1"), [reply](int fd) {
            if (ReceiveRequest(fd))
                SendMessage(fd, reply);
            ReceiveRequest(fd);  // holds the connection until the client closes it
        }));
        const std::unique_ptr<IBoardDevice> device = OpenNode("COM1");
        QVERIFY(device);
        uint16_t value = 0x5A5A;
        QCOMPARE(ReadCheckValue(device.get(), &value), ok);
        QCOMPARE(value, ok ? uint16_t(0x1234) : uint16_t(0x5A5A));
    }

    // A reply that comes after its request gave up must not be taken as the
    // answer to the next request.
    void lateReplyIsDiscarded()
    {
        // The promises and the future are declared before the server because its thread uses them
        // by reference until the destructor has joined it.
        std::promise<void> gaveUp;
        std::promise<void> lateSent;
        std::future<void> gaveUpSeen = gaveUp.get_future();
        ScriptedServer server;
        QVERIFY(server.Start(Node("COM1"), [&](int fd) {
            // The server holds back its answer until the client reports that it gave up. The
            // device's own timeout has to be shorter than these five seconds, or the script ends
            // without sending anything.
            if (!ReceiveRequest(fd) ||
                gaveUpSeen.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
                return;
            SendMessage(fd, ReplyFrame(1, 2, "\x11\x11"));
            lateSent.set_value();
            // The second answer carries sequence 2. The late one still carries 1, and that is how
            // the device can tell them apart.
            if (ReceiveRequest(fd))
                SendMessage(fd, ReplyFrame(1, 2, "\x22\x22", 2));
            ReceiveRequest(fd);
        }));
        const std::unique_ptr<IBoardDevice> device = OpenNode("COM1");
        QVERIFY(device);
        uint16_t value = 0;
        QVERIFY(!ReadCheckValue(device.get(), &value));
        std::future<void> lateSeen = lateSent.get_future();
        gaveUp.set_value();
        // Waits until the late reply has been sent, so it is already queued when the second
        // request starts. Without this the second read might never meet it and the test would
        // prove nothing.
        QVERIFY(lateSeen.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
        QVERIFY(ReadCheckValue(device.get(), &value));
        // 0x1111 here would mean that the late answer was taken for the new one.
        QCOMPARE(value, uint16_t(0x2222));
    }
};

// Starts a QCoreApplication without a GUI, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestBoardDriver)
#include "test_board_driver.moc"
