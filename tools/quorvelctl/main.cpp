// quorvelctl: finds, reads and switches Quorvel boards on the local network
// through the remote-control service of the Quorvel program, and prints the
// change notifications the service broadcasts.
//
//   quorvelctl [OPTIONS] discover | status MAC | set MAC P1 P2 | watch [MAC]
//   quorvelctl --url URL [--token TOKEN] on N | off N | toggle N | pulse N SECONDS | status
//
// The service answers only by broadcast (to ports 15000, 14999, 15002 and
// 15003), so the client reads its answers on a port of its own choosing
// (--listen-port, default 15002) that it shares with other clients. With
// --url it speaks the program's JSON API instead, with a token.

#include "tools/quorvelctl/CtlApi.h"
#include "tools/quorvelctl/CtlOptions.h"
#include "tools/quorvelctl/CtlOutput.h"
#include "tools/quorvelctl/CtlProgress.h"
#include "tools/quorvelctl/CtlSocket.h"
#include "net/RemoteRecords.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>

#include <csignal>
#include <cstdio>
#include <map>

using namespace quorvel;
using namespace quorvel::ctl;

namespace {

const QByteArray kDiscoveryRequest = QByteArrayLiteral("GETPOWER");
// watch keeps what it read of at most this many boards.
constexpr size_t kMostBoards = 4096;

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

// One request to every port requests go to.
bool Ask(CCtlSocket& socket, const Options& o, const QByteArray& request, std::string* error)
{
    for (const int port : RequestPorts(o)) {
        if (!socket.Send(o.target, port, request, error))
            return false;
    }
    return true;
}

std::string PortsText(const Options& o)
{
    const std::vector<int> ports = RequestPorts(o);
    std::string text = ports.size() > 1 ? "ports " : "port ";
    for (size_t i = 0; i < ports.size(); ++i)
        text += (i == 0 ? "" : i + 1 == ports.size() ? " and " : ", ") + std::to_string(ports[i]);
    return text;
}

// A status record or change notification as read on the listening port.
std::optional<remote::StatusFields> ReadStatus(const QByteArray& datagram, const Options& o)
{
    return remote::ReadStatusFields(datagram, remote::FormForPort(o.listenPort));
}

// The board's view after one more of its records.
void Note(std::optional<BoardView>& view, const remote::StatusFields& fields)
{
    const BoardView read = ViewOf(fields);
    view = view ? Merged(*view, read) : read;
}

int Discover(const Options& o)
{
    CCtlSocket socket;
    std::string error;
    if (!Open(socket, o, &error) || !Ask(socket, o, kDiscoveryRequest, &error))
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
        if (const auto status = ReadStatus(datagram, o)) {
            const QByteArray& digits = status->report.deviceDigits;
            const auto found = boards.find(digits);
            // Boards that answered; a change notification of one of them
            // shows its newer states.
            if (found != boards.end())
                found->second = Merged(found->second, ViewOf(*status));
            else if (!status->report.change)
                boards.emplace(digits, ViewOf(*status));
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
                                       o.targetText + " " + PortsText(o) +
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

    std::optional<BoardView> board;  // what its records said
    bool answered = false;           // a status record among them
    std::optional<QString> login;
    const Clock::time_point deadline = After(o.timeout);
    // Asked again every second while the board is silent: a datagram can be
    // lost, and the service passes over requests older than 2 s.
    Clock::time_point askAt = Clock::now();
    for (;;) {
        if (!answered && Clock::now() >= askAt) {
            if (!Ask(socket, o, kDiscoveryRequest, &error))
                return Fail(kExitSocket, error);
            askAt = After(1.0);
        }
        QByteArray datagram;
        const Clock::time_point until = answered ? deadline : std::min(deadline, askAt);
        const CCtlSocket::Wait wait = socket.Receive(until, nullptr, &datagram, &error);
        if (wait == CCtlSocket::Wait::Failed)
            return Fail(kExitSocket, error);
        if (wait == CCtlSocket::Wait::TimedOut) {
            if (Clock::now() >= deadline)
                break;
            continue;
        }
        if (const auto status = ReadStatus(datagram, o)) {
            if (status->report.deviceDigits == digits) {
                Note(board, *status);
                answered = answered || !status->report.change;
            }
        } else if (o.showLogin) {
            if (const auto credential = remote::ParseCredential(datagram);
                credential && credential->deviceDigits == digits)
                login = credential->login;
        }
        if (answered && (!o.showLogin || login))
            break;
    }
    if (!answered)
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
    const QByteArray command = remote::SwitchCommand(*mac, *power1, *power2);
    const QString wanted = OutputsText(*power1, *power2);

    CCtlSocket socket;
    if (!Open(socket, o, &error) || !Ask(socket, o, command, &error))
        return Fail(kExitSocket, error);

    // A switch that changes an output is followed by a change notification.
    // One that changes nothing is followed by nothing: the board is asked for
    // its status after a second (half the timeout when that is shorter), and
    // every second after. When its answer shows other states, the switch
    // command goes out again before the next request (it may have been lost);
    // so the requests never pile up in the service faster than it answers.
    CSetProgress progress(*power1, *power2);
    std::optional<BoardView> board;  // what its records said
    std::optional<BoardView> other;  // the last answer with other states
    const Clock::time_point deadline = After(o.timeout);
    Clock::time_point askAt = After(std::min(1.0, o.timeout / 2));
    bool asked = false;
    bool otherSinceAsked = false;
    for (;;) {
        if (Clock::now() >= askAt) {
            if ((otherSinceAsked && !Ask(socket, o, command, &error)) ||
                !Ask(socket, o, kDiscoveryRequest, &error))
                return Fail(kExitSocket, error);
            asked = true;
            otherSinceAsked = false;
            askAt = After(1.0);
        }
        QByteArray datagram;
        const CCtlSocket::Wait wait =
            socket.Receive(std::min(deadline, askAt), nullptr, &datagram, &error);
        if (wait == CCtlSocket::Wait::Failed)
            return Fail(kExitSocket, error);
        if (wait == CCtlSocket::Wait::TimedOut) {
            if (Clock::now() >= deadline)
                break;
            continue;
        }
        const auto status = ReadStatus(datagram, o);
        if (!status || status->report.deviceDigits != digits)
            continue;
        Note(board, *status);
        const CSetProgress::Step step = progress.Take(status->report, asked);
        if (step == CSetProgress::Step::Other) {
            other = board;
            otherSinceAsked = otherSinceAsked || !status->report.change;
        }
        if (step == CSetProgress::Step::Confirmed) {
            if (o.json) {
                QJsonObject object = JsonOf(*board, false);
                object.insert("confirmedBy", status->report.change ? "notification" : "status");
                PrintJson(object);
            } else {
                PrintLine(PlainLine(*board, false));
            }
            return kExitOk;
        }
    }
    const int code = progress.ExitAtDeadline();
    if (code == kExitNotReached)
        return Fail(code, "board " + mac->toStdString() + " answered but shows " +
                              OutputsText(other->states.power1 != 0, other->states.power2 != 0)
                                  .toStdString() +
                              ", not " + wanted.toStdString());
    return Fail(code, "board " + mac->toStdString() + " did not answer, nor take the switch "
                                                      "command, within " +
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

    // Status records that other clients ask for hold more of a user name
    // than change notifications: the longer name is kept for each board.
    std::map<QByteArray, std::optional<BoardView>> boards;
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
            const int code = WatchExitAtDeadline(printed, o.count);
            if (code != kExitOk)
                return Fail(code, std::to_string(printed) +
                                      (o.count != 0 ? " of " + std::to_string(o.count) : "") +
                                      " change notifications within " + Seconds(o.timeout));
            return code;
        }
        const auto status = ReadStatus(datagram, o);
        if (!status || (only && status->report.deviceDigits != *only))
            continue;
        // Records from the network name any board: the book is bounded.
        if (boards.size() >= kMostBoards && !boards.count(status->report.deviceDigits))
            boards.clear();
        std::optional<BoardView>& board = boards[status->report.deviceDigits];
        Note(board, *status);
        if (!status->report.change)
            continue;
        const QDateTime now = QDateTime::currentDateTime();
        if (o.json) {
            QJsonObject object = JsonOf(*board, false);
            object.insert("time", now.toString(Qt::ISODateWithMs));
            PrintJson(object);
        } else {
            PrintLine(now.toString(QStringLiteral("HH:mm:ss  ")) + PlainLine(*board, false));
        }
        ++printed;
        if (o.count != 0 && printed >= o.count)
            return kExitOk;
    }
}

} // namespace

// One call of the JSON API; prints the state it answered with.
int CallApi(int argc, char** argv, const Options& o)
{
    QCoreApplication application(argc, argv);
    CApiClient client(QUrl(QString::fromStdString(o.url)), QString::fromStdString(o.token));
    if (o.timeoutGiven)
        client.SetTimeout(std::chrono::milliseconds(qint64(o.timeout * 1000.0)));
    ApiAnswer answer;
    if (o.command == "on" || o.command == "off")
        answer = client.Switch(o.output, o.command == "on");
    else if (o.command == "toggle")
        answer = client.Toggle(o.output);
    else if (o.command == "pulse")
        answer = client.Pulse(o.output, o.seconds);
    else
        answer = client.Status();
    if (!answer.ok())
        return Fail(ExitCodeOf(answer), answer.error.toStdString());
    if (o.json) {
        PrintJson(answer.state);
    } else {
        for (const QString& line : ApiStateLines(answer.state))
            PrintLine(line);
    }
    return kExitOk;
}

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
    if (!options.url.empty())
        return CallApi(argc, argv, options);
    if (options.command == "discover")
        return Discover(options);
    if (options.command == "status")
        return Status(options);
    if (options.command == "set")
        return Set(options);
    return Watch(options);
}
