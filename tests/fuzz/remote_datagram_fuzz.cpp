// Fuzz target of the remote-control datagram handling: one datagram as the
// listener takes it (at most 8192 bytes of up to 65507), matched as a request,
// read as a peer's record, and (its first bytes) used as the user name and
// password of the records the service sends.
//
// The same input, cut at every line feed, is also one tick's queue: the
// datagrams that waited in the listener, each with an age and a sender drawn
// from the input.
//
// Properties checked (any failure aborts):
// - a discovery request is recognised exactly for "GETPOWER" and "getpower";
// - the board is switched only by the four exact switch commands of its MAC,
//   and each gives the states its code says (X Power2, Y Power1);
// - every record is exactly 60 bytes: the text, cut at 60, then NUL bytes;
// - a status or credential record whose text fits is read back whole;
// - a tick answers at most once, and exactly when a discovery request that
//   waited no longer than 2 s is in its queue; it reads back at most once,
//   exactly when such a 24-byte datagram is; it carries out exactly the
//   exact switch commands that waited no longer than 2 s, in their order, so
//   that the last one decides; the service's own broadcasts and anything
//   older than 2 s do nothing; every datagram is counted once.

#include "net/RemoteQueue.h"
#include "net/RemoteRecords.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace quorvel::remote;

constexpr char kMac[] = "00-1A-2B-3C-4D-5E";
constexpr char kDigits[] = "001A2B3C4D5E";
constexpr size_t kReceiveBuffer = 8192;
// The login comes from the settings file, whose values are cut at 49
// characters; a few times that covers every name the service can hold.
constexpr qsizetype kLongestLogin = 256;

[[noreturn]] void Fail(const char* what, const QByteArray& input)
{
    std::fprintf(stderr, "property violated: %s (input of %lld bytes: %s)\n", what,
                 static_cast<long long>(input.size()), input.left(80).toHex().constData());
    std::abort();
}

void Check(bool ok, const char* what, const QByteArray& input)
{
    if (!ok)
        Fail(what, input);
}

// The record a text gives: cut at 60 bytes, NUL bytes after it.
QByteArray Expected(const QByteArray& text)
{
    QByteArray record = text.left(kRecordSize);
    return record + QByteArray(kRecordSize - record.size(), '\0');
}

QByteArray Base64(const QByteArray& in)
{
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); i += 3) {
        const qsizetype n = qMin<qsizetype>(3, in.size() - i);
        uint32_t group = uint32_t(uint8_t(in[i])) << 16;
        if (n > 1)
            group |= uint32_t(uint8_t(in[i + 1])) << 8;
        if (n > 2)
            group |= uint8_t(in[i + 2]);
        for (int k = 0; k < 4; ++k)
            out += k <= n ? alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return out;
}

// The exact switch command of code 0 to 3 (X Y: X Power2, Y Power1), or -1.
int ExactCode(const QByteArray& datagram)
{
    for (int code = 0; code < 4; ++code) {
        const QByteArray command = QByteArray("setpower,") + kDigits + ',' +
                                   char('0' + (code >> 1)) + char('0' + (code & 1));
        if (datagram == command)
            return code;
    }
    return -1;
}

constexpr uint16_t kOwnPort = 40000;

bool IsOwn(const Sender& from)
{
    return from.port == htons(kOwnPort) && from.address == htonl(INADDR_LOOPBACK);
}

// The queue a tick would take: the input cut at line feeds, with ages from
// 0 to 4 s (the edges of the 2 s limit more often than by chance) and now
// and then the service's own sending port.
std::vector<WaitingDatagram> Queue(const QByteArray& input)
{
    uint64_t mix = 0x9E3779B97F4A7C15u ^ uint64_t(input.size());
    for (qsizetype i = 0; i < qMin<qsizetype>(input.size(), 64); ++i)
        mix = (mix ^ uint8_t(input[i])) * 0x100000001B3u;
    std::vector<WaitingDatagram> queue;
    qsizetype start = 0;
    while (start <= input.size()) {
        qsizetype end = input.indexOf('\n', start);
        if (end < 0)
            end = input.size();
        mix = mix * 6364136223846793005u + 1442695040888963407u;
        const uint64_t r = mix >> 16;
        std::chrono::nanoseconds age = std::chrono::milliseconds(r % 4001);
        if (r % 7 == 0)
            age = kLongestWait;
        else if (r % 7 == 1)
            age = kLongestWait + std::chrono::nanoseconds(1);
        const bool own = (r >> 20) % 6 == 0;
        const Sender from{htonl(own || (r >> 24) % 2 ? INADDR_LOOPBACK : 0x0A000002u),
                          htons(own || (r >> 26) % 3 == 0 ? kOwnPort : uint16_t(1024 + r % 60000))};
        queue.push_back({input.mid(start, end - start), age, from});
        start = end + 1;
        if (queue.size() >= 64)  // a long input is a few datagrams, not thousands
            break;
    }
    return queue;
}

void CheckTick(const QByteArray& input)
{
    const std::vector<WaitingDatagram> queue = Queue(input);
    const TickWork work = PlanTick(queue, QString::fromLatin1(kMac), IsOwn);

    bool answer = false;
    bool readBack = false;
    std::vector<int> codes;
    int own = 0;
    int ignored = 0;
    int expired = 0;
    for (const WaitingDatagram& d : queue) {
        const bool discovery = d.bytes == "GETPOWER" || d.bytes == "getpower";
        const bool request = discovery || d.bytes.size() == kSwitchLength;
        Check(IsRequest(d.bytes) == request, "what the service keeps for its tick", input);
        if (IsOwn(d.sender))
            ++own;
        else if (!request)
            ++ignored;
        else if (d.age > std::chrono::seconds(2))
            ++expired;
        else {
            answer = answer || discovery;
            readBack = readBack || d.bytes.size() == kSwitchLength;
            if (const int code = ExactCode(d.bytes); code >= 0)
                codes.push_back(code);
        }
    }
    Check(work.answer == answer, "one answer, to a fresh discovery request only", input);
    Check(work.readBack == readBack, "one read-back, for a fresh 24-byte datagram only", input);
    Check(work.switchTo.has_value() == !codes.empty(), "a switching for a fresh switch command only",
          input);
    if (!codes.empty()) {
        Check(work.switchTo->power1 == bool(codes.back() & 1) &&
                  work.switchTo->power2 == bool(codes.back() >> 1),
              "the last switch command decides", input);
        Check(work.readBack, "a switch is read back", input);
    }
    Check(work.ownBroadcasts == own && work.ignored == ignored && work.expired == expired,
          "every datagram passed over counted once, with its reason", input);
}

void CheckRequests(const QByteArray& datagram, const QByteArray& input)
{
    const bool discovery = datagram == "GETPOWER" || datagram == "getpower";
    const RequestAction action = ReadRequest(datagram, QString::fromLatin1(kMac));
    Check(action.discovery == discovery, "discovery request", input);
    Check(action.readBack == (datagram.size() == kSwitchLength), "read-back on 24 bytes", input);

    // The four exact commands: code X Y, X the new Power2, Y the new Power1.
    const int exact = ExactCode(datagram);
    Check(action.to.has_value() == (exact >= 0), "switched only by an exact command", input);
    if (action.to)
        Check(action.to->power2 == bool(exact >> 1) && action.to->power1 == bool(exact & 1),
              "switch code", input);
}

void CheckRecords(const QByteArray& datagram)
{
    const QByteArray input = datagram.left(kLongestLogin);
    const uint8_t b = input.isEmpty() ? 0 : uint8_t(input[0]);
    BoardStates states;
    states.power1 = b & 1 ? (b >> 4) : 0;  // now and then a state of two digits
    states.power2 = (b >> 1) & 1;
    states.input1On = b & 4;
    states.input2On = b & 8;
    const QString mac = QString::fromLatin1(kMac);
    const QString user = QString::fromUtf8(input);
    const QString firstHalf = QString::fromUtf8(input.left(input.size() / 2));
    const QString secondHalf = QString::fromUtf8(input.mid(input.size() / 2));

    const QByteArray status = QByteArray(kDigits) + ",000000" + QByteArray::number(states.power2) +
                              QByteArray::number(states.power1) + ",2,000000" +
                              char('0' + states.input2On) + char('0' + states.input1On) +
                              ",2,004613" + QByteArray(kDigits).right(6) + "," + user.toUtf8();

    const QByteArray formA = StatusRecord(mac, states, user, StatusForm::A);
    const QByteArray formB = StatusRecord(mac, states, user, StatusForm::B);
    const QByteArray change = ChangeNotification(mac, states, user);
    const QByteArray credential = CredentialRecord(mac, firstHalf, secondHalf);
    for (const QByteArray* record : {&formA, &formB, &change, &credential})
        Check(record->size() == kRecordSize, "record of 60 bytes", input);
    Check(formA == Expected(status + ','), "status record, form A", input);
    Check(formB == Expected(status), "status record, form B", input);
    Check(change == Expected("34" + status), "change notification", input);
    const QByteArray login = Base64(firstHalf.toUtf8() + ':' + secondHalf.toUtf8());
    Check(credential == Expected(QByteArray(kDigits) + ',' + login + ",,,"), "credential record",
          input);

    // Read back by a peer, when the text fits, the states have one digit each
    // (more digits shift the fields and cannot be told apart) and the user
    // name has neither a comma nor a NUL (which end its field).
    const QByteArray userBytes = user.toUtf8();
    if (states.power1 < 10 && !userBytes.contains(',') && !userBytes.contains('\0')) {
        const struct {
            const QByteArray& record;
            qsizetype length;
            bool change;
        } readable[] = {{formA, status.size() + 1, false},
                        {formB, status.size(), false},
                        {change, status.size() + 2, true}};
        for (const auto& r : readable) {
            if (r.length > kRecordSize)
                continue;
            const std::optional<StatusReport> report = ParseStatus(r.record);
            Check(report.has_value(), "status read back", input);
            Check(report->deviceDigits == kDigits && report->states == states &&
                      report->userName == user && report->change == r.change,
                  "status read back whole", input);
        }
    }
    if (13 + login.size() + 3 <= kRecordSize) {
        const std::optional<CredentialReport> report = ParseCredential(credential);
        Check(report.has_value(), "credential read back", input);
        Check(report->deviceDigits == kDigits && report->login == firstHalf + ':' + secondHalf,
              "credential read back whole", input);
    }

    // Whatever a peer sends, reading it must not break; what it reads must
    // hold twelve upper-case digits.
    if (const std::optional<StatusReport> report = ParseStatus(datagram))
        Check(report->deviceDigits.size() == 12, "status device digits", datagram);
    if (const std::optional<CredentialReport> report = ParseCredential(datagram))
        Check(report->deviceDigits.size() == 12, "credential device digits", datagram);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65507)  // the largest UDP payload over IPv4
        return 0;
    const QByteArray input =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    // What the listener takes: at most the receive buffer's size.
    const QByteArray datagram = input.left(qsizetype(kReceiveBuffer));
    CheckRequests(datagram, input);
    if (datagram.size() != input.size())
        CheckRequests(input, input);
    CheckRecords(input);
    CheckTick(datagram);
    return 0;
}
