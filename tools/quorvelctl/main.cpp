// quorvelctl: finds, reads and switches Quorvel boards on the local network
// through the remote-control service of the Quorvel program, and prints the
// change notifications the service broadcasts.
//
//   quorvelctl [OPTIONS] discover | status MAC | set MAC P1 P2 | watch [MAC]
//
// The service answers only by broadcast (to ports 15000, 14999, 15002 and
// 15003), so the client reads its answers on a port of its own choosing
// (--listen-port, default 15002) that it shares with other clients.

#include "tools/quorvelctl/CtlOptions.h"
#include "tools/quorvelctl/CtlOutput.h"
#include "tools/quorvelctl/CtlSocket.h"
#include "net/RemoteRecords.h"

#include <QDateTime>
#include <QJsonArray>

#include <csignal>
#include <cstdio>
#include <map>

using namespace quorvel;
using namespace quorvel::ctl;

namespace {

const QByteArray kDiscoveryRequest = QByteArrayLiteral("GETPOWER");

volatile bool g_stop = false;

void OnStopSignal(int)
{
    g_stop = true;
}

int Fail(int code, const std::string& message)
{
    std::fprintf(stderr, "quorvelctl: %s\n", message.c_str());
    return code;
}

std::string Seconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

Clock::time_point After(double seconds)
{
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

std::optional<QString> MacArgument(const std::string& text, std::string* error)
{
    std::optional<QString> mac = NormaliseMac(text);
    if (!mac)
        *error = "malformed MAC \"" + text +
                 "\": give six hex pairs like 00-1A-2B-3C-4D-5E or 12 hex digits";
    return mac;
}

// The listening socket first, so that no answer comes before it is bound.
bool Open(CCtlSocket& socket, const Options& o, std::string* error)
{
    return socket.Listen(o.listenPort, error);
}

int Discover(const Options& o)
{
    CCtlSocket socket;
    std::string error;
    if (!Open(socket, o, &error) || !socket.Send(o.target, o.port, kDiscoveryRequest, &error))
        return Fail(kExitSocket, error);

    std::map<QByteArray, BoardView> boards;  // by device digits: sorted output
    std::map<QByteArray, QString> logins;
    const Clock::time_point deadline = After(o.timeout);
    for (;;) {
        QByteArray datagram;
        const CCtlSocket::Wait wait = socket.Receive(deadline, nullptr, &datagram, &error);
        if (wait == CCtlSocket::Wait::Failed)
            return Fail(kExitSocket, error);
        if (wait != CCtlSocket::Wait::Datagram)
            break;
        if (const auto status = remote::ParseStatus(datagram)) {
            auto found = boards.find(status->deviceDigits);
            if (!status->change) {
                boards[status->deviceDigits] = ViewOf(*status);
            } else if (found != boards.end()) {
                // A board that answered and changed since: show the newer states.
                found->second.states = status->states;
                found->second.userName = status->userName;
            }
        } else if (o.showLogin) {
            if (const auto credential = remote::ParseCredential(datagram))
                logins[credential->deviceDigits] = credential->login;
        }
    }

    QJsonArray list;
    for (auto& [digits, board] : boards) {
        if (const auto login = logins.find(digits); login != logins.end())
            board.login = login->second;
        if (o.json)
            list.append(JsonOf(board, o.showLogin));
        else
            PrintLine(PlainLine(board, o.showLogin));
    }
    if (o.json)
        PrintJson(QJsonObject{{"boards", list}});
    if (boards.empty())
        return Fail(kExitNoAnswer, "no board answered within " + Seconds(o.timeout) + " (asked " +
                                       o.targetText + " port " + std::to_string(o.port) +
                                       ", listened on port " + std::to_string(o.listenPort) + ")");
    return kExitOk;
}

int Status(const Options& o)
{
    std::string error;
    const std::optional<QString> mac = MacArgument(o.args[0], &error);
    if (!mac)
        return Fail(kExitUsage, error);
    const QByteArray digits = remote::DeviceDigits(*mac);

    CCtlSocket socket;
    if (!Open(socket, o, &error))
        return Fail(kExitSocket, error);

    std::optional<BoardView> board;
    std::optional<QString> login;
    const Clock::time_point deadline = After(o.timeout);
    // Asked again every second while the board is silent: a datagram can be
    // lost, and the service takes one request per tick.
    Clock::time_point askAt = Clock::now();
    for (;;) {
        if (!board && Clock::now() >= askAt) {
            if (!socket.Send(o.target, o.port, kDiscoveryRequest, &error))
                return Fail(kExitSocket, error);
            askAt = After(1.0);
        }
        QByteArray datagram;
        const Clock::time_point until = board ? deadline : std::min(deadline, askAt);
        const CCtlSocket::Wait wait = socket.Receive(until, nullptr, &datagram, &error);
        if (wait == CCtlSocket::Wait::Failed)
            return Fail(kExitSocket, error);
        if (wait == CCtlSocket::Wait::TimedOut) {
            if (Clock::now() >= deadline)
                break;
            continue;
        }
        if (const auto status = remote::ParseStatus(datagram)) {
            if (!status->change && status->deviceDigits == digits)
                board = ViewOf(*status);
        } else if (o.showLogin) {
            if (const auto credential = remote::ParseCredential(datagram);
                credential && credential->deviceDigits == digits)
                login = credential->login;
        }
        if (board && (!o.showLogin || login))
            break;
    }
    if (!board)
        return Fail(kExitNoAnswer,
                    "board " + mac->toStdString() + " did not answer within " + Seconds(o.timeout));
    board->login = login;
    if (o.json)
        PrintJson(JsonOf(*board, o.showLogin));
    else
        PrintLine(PlainLine(*board, o.showLogin));
    return kExitOk;
}

int Set(const Options& o)
{
    std::string error;
    const std::optional<QString> mac = MacArgument(o.args[0], &error);
    if (!mac)
        return Fail(kExitUsage, error);
    const std::optional<bool> power1 = ParseStateWord(o.args[1]);
    const std::optional<bool> power2 = ParseStateWord(o.args[2]);
    if (!power1 || !power2)
        return Fail(kExitUsage, "bad state word \"" + o.args[power1 ? 2 : 1] +
                                    "\": use on, off, 1 or 0");
    const QByteArray digits = remote::DeviceDigits(*mac);
    const QString wanted = OutputsText(*power1, *power2);

    CCtlSocket socket;
    if (!Open(socket, o, &error) ||
        !socket.Send(o.target, o.port, remote::SwitchCommand(*mac, *power1, *power2), &error))
        return Fail(kExitSocket, error);

    // A switch that changes an output is followed by a change notification.
    // One that changes nothing is followed by nothing: after half the time
    // the board is asked for its status instead.
    const Clock::time_point deadline = After(o.timeout);
    const Clock::time_point askAt = After(o.timeout / 2);
    bool asked = false;
    std::optional<BoardView> seen;
    for (;;) {
        if (!asked && Clock::now() >= askAt) {
            if (!socket.Send(o.target, o.port, kDiscoveryRequest, &error))
                return Fail(kExitSocket, error);
            asked = true;
        }
        QByteArray datagram;
        const CCtlSocket::Wait wait =
            socket.Receive(asked ? deadline : askAt, nullptr, &datagram, &error);
        if (wait == CCtlSocket::Wait::Failed)
            return Fail(kExitSocket, error);
        if (wait == CCtlSocket::Wait::TimedOut) {
            if (asked)
                break;
            continue;
        }
        const auto status = remote::ParseStatus(datagram);
        if (!status || status->deviceDigits != digits)
            continue;
        const BoardView board = ViewOf(*status);
        seen = board;
        const bool reached = (status->states.power1 != 0) == *power1 &&
                             (status->states.power2 != 0) == *power2;
        if (reached && (status->change || asked)) {
            if (o.json) {
                QJsonObject object = JsonOf(board, false);
                object.insert("confirmedBy", status->change ? "notification" : "status");
                PrintJson(object);
            } else {
                PrintLine(PlainLine(board, false));
            }
            return kExitOk;
        }
    }
    if (seen)
        return Fail(kExitNotReached,
                    "board " + mac->toStdString() + " answered but shows " +
                        OutputsText(seen->states.power1 != 0, seen->states.power2 != 0)
                            .toStdString() +
                        ", not " + wanted.toStdString());
    return Fail(kExitNoAnswer, "board " + mac->toStdString() + " did not answer within " +
                                   Seconds(o.timeout));
}

int Watch(const Options& o)
{
    std::string error;
    std::optional<QByteArray> only;
    if (!o.args.empty()) {
        const std::optional<QString> mac = MacArgument(o.args[0], &error);
        if (!mac)
            return Fail(kExitUsage, error);
        only = remote::DeviceDigits(*mac);
    }

    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: the wait ends at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    CCtlSocket socket;
    if (!Open(socket, o, &error))
        return Fail(kExitSocket, error);

    const Clock::time_point deadline =
        o.timeoutGiven ? After(o.timeout) : Clock::time_point::max();
    int printed = 0;
    for (;;) {
        QByteArray datagram;
        const CCtlSocket::Wait wait = socket.Receive(deadline, &g_stop, &datagram, &error);
        if (wait == CCtlSocket::Wait::Failed)
            return Fail(kExitSocket, error);
        if (wait == CCtlSocket::Wait::Interrupted)
            return kExitOk;
        if (wait == CCtlSocket::Wait::TimedOut) {
            if (o.count != 0 && printed < o.count)
                return Fail(kExitNoAnswer, std::to_string(printed) + " of " +
                                               std::to_string(o.count) +
                                               " change notifications within " +
                                               Seconds(o.timeout));
            return kExitOk;
        }
        const auto status = remote::ParseStatus(datagram);
        if (!status || !status->change || (only && status->deviceDigits != *only))
            continue;
        const QDateTime now = QDateTime::currentDateTime();
        const BoardView board = ViewOf(*status);
        if (o.json) {
            QJsonObject object = JsonOf(board, false);
            object.insert("time", now.toString(Qt::ISODateWithMs));
            PrintJson(object);
        } else {
            PrintLine(now.toString(QStringLiteral("HH:mm:ss  ")) + PlainLine(board, false));
        }
        if (o.count != 0 && ++printed >= o.count)
            return kExitOk;
    }
}

} // namespace

int main(int argc, char* argv[])
{
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "quorvelctl: %s\n", error.c_str());
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(UsageText(), stdout);
        return kExitOk;
    }
    if (options.version) {
        std::printf("quorvelctl %s\n", QUORVEL_VERSION);
        return kExitOk;
    }
    if (options.command == "discover")
        return Discover(options);
    if (options.command == "status")
        return Status(options);
    if (options.command == "set")
        return Set(options);
    return Watch(options);
}
