/*
 * Turns the command line into a checked Options and holds the strict text readers this needs.
 * ParseOptions lets QCommandLineParser split the words, converts the options that carry values,
 * then checks the command against one of two tables: its own for the UDP commands, or the one in
 * ParseUrlCommand when --url is given. The first check that fails writes the message and ends the
 * run with false, and options may then be partly filled. With --url, the output and seconds are
 * converted to numbers here, while the arguments of the UDP commands stay text.
 */
#include "tools/quorvelctl/CtlOptions.h"

#include "core/BoardService.h"
#include "net/ApiClient.h"
#include "net/RemoteRecords.h"

#include <QCommandLineParser>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <arpa/inet.h>

namespace quorvel::ctl {
namespace {

// In seconds, one day. The error message of --timeout and its check in ParseOptions go together
// with this value.
constexpr double kLongestTimeout = 86400.0;

// Reads a port of one to five digits and leaves *port alone on failure. Leading zeros pass:
// "00080" is 80.
bool ParsePort(const std::string& text, int* port)
{
    // Five digits are at most 99999, so atoi below cannot overflow; the range check then refuses
    // 65536 to 99999.
    if (text.empty() || text.size() > 5)
        return false;
    for (const char c : text) {
        // The cast matters: isdigit is undefined for a negative char, which a byte above 127 can
        // be.
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    const int value = std::atoi(text.c_str());
    if (value < 1 || value > 65535)
        return false;
    *port = value;
    return true;
}

// Reads seconds with an optional fraction, such as "2" or "0.5", and leaves *seconds alone on
// failure.
bool ParseTimeout(const std::string& text, double* seconds)
{
    if (text.empty() || text.size() > 32)
        return false;
    for (const char c : text) {
        // strtod alone would also take signs, leading spaces, exponents, hexadecimal, "inf" and
        // "nan"; letting only digits and dots through keeps all of these out.
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.')
            return false;
    }
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The end check catches what the character check lets pass: "1.2.3" stops at the second dot,
    // and "." converts nothing. Zero is refused as well, so "0.0" is an error.
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value) || value <= 0 ||
        value > kLongestTimeout)
        return false;
    *seconds = value;
    return true;
}

// A whole number from 1 to the largest int; a larger one is refused as too
// large, never cut or wrapped.
bool ParseCount(const std::string& text, int* count, std::string* error)
{
    // Checked before from_chars, which would accept a minus sign and would stop quietly at the
    // first other character, reading "12x" as 12.
    const bool digits =
        !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        });
    int value = 0;
    // Text that is not all digits gets the same error code from_chars gives for no number, so both
    // cases end in the second message. "2147483648" is all digits but one above the largest int,
    // and comes back as result_out_of_range.
    const auto [end, result] =
        digits ? std::from_chars(text.data(), text.data() + text.size(), value)
               : std::from_chars_result{text.data(), std::errc::invalid_argument};
    if (result == std::errc::result_out_of_range) {
        // A very long run of digits is shortened in the message to its first 40 characters.
        const std::string shown = text.size() > 40 ? text.substr(0, 40) + "..." : text;
        *error = "--count " + shown + " is too large: quorvelctl counts to at most " +
                 std::to_string(std::numeric_limits<int>::max());
        return false;
    }
    // "0" parses well and is refused only by the last condition. ParseOptions relies on that: a
    // count of 0 means there that --count was not given.
    if (result != std::errc() || end != text.data() + text.size() || value < 1) {
        *error = "--count needs a whole number above 0, not \"" + text + "\"";
        return false;
    }
    *count = value;
    return true;
}

// A whole number of plain digits from least to most.
std::optional<int> ReadWhole(const std::string& text, int least, int most)
{
    // Nine digits are at most 999999999, below the largest int, so atoi cannot overflow whatever
    // the caller's limits are.
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
        return std::nullopt;
    const int value = std::atoi(text.c_str());
    if (value < least || value > most)
        return std::nullopt;
    return value;
}

// The commands of --url, after the options were read.
bool ParseUrlCommand(Options* options, std::string* error)
{
    QString why;
    if (!CApiClient::ValidBase(QUrl(QString::fromStdString(options->url)), &why)) {
        *error = "--url " + options->url + ": " + why.toStdString();
        return false;
    }
    // One command with the exact number of arguments it takes. The counts also steer the
    // conversion below: a command with one argument takes the output, one with two takes the
    // output and then the seconds.
    struct Form {
        const char* command;
        size_t count;
        const char* usage;
    };
    static const Form forms[] = {{"on", 1, "on N"},
                                 {"off", 1, "off N"},
                                 {"toggle", 1, "toggle N"},
                                 {"pulse", 2, "pulse N SECONDS"},
                                 {"status", 0, "status"}};
    const Form* form = nullptr;
    for (const Form& f : forms) {
        if (options->command == f.command)
            form = &f;
    }
    if (!form) {
        *error = "unknown command with --url: " + options->command + " (on, off, toggle, pulse or status)";
        return false;
    }
    // Must come before the conversions, which index args[0] and args[1] without a check of their
    // own.
    if (options->args.size() != form->count) {
        *error = std::string("wrong number of arguments; usage: quorvelctl --url URL ") + form->usage;
        return false;
    }
    if (form->count > 0) {
        const std::optional<int> output = ReadWhole(options->args[0], 1, 2);
        if (!output) {
            *error = "the output is 1 or 2, not \"" + options->args[0] + "\"";
            return false;
        }
        options->output = *output;
    }
    if (form->count > 1) {
        const std::optional<int> seconds = ReadWhole(options->args[1], kMinPulseSeconds, kMaxPulseSeconds);
        if (!seconds) {
            *error = "a pulse lasts a whole number of seconds from " + std::to_string(kMinPulseSeconds) +
                     " to " + std::to_string(kMaxPulseSeconds) + ", not \"" + options->args[1] + "\"";
            return false;
        }
        options->seconds = *seconds;
    }
    // Comes last, so a mistyped command is reported even when no token is set. The token may have
    // come from the environment, so this tests the text and not the option.
    if (options->token.empty()) {
        *error = std::string("--url needs a token: --token TOKEN or ") + kApiTokenVariable +
                 " (make one with quorvel --web-token NAME)";
        return false;
    }
    return true;
}

bool IsHex(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

} // namespace

// The defaults, limits and exit codes are written out as plain text here. A change to the defaults
// in Options, to ExitCode or to the limits of the readers above needs the same change in this
// text.
const char* UsageText()
{
    return "usage: quorvelctl [OPTIONS] COMMAND [ARGS]\n"
           "\n"
           "Finds, reads and switches Quorvel boards on the local network through\n"
           "the remote-control service of the Quorvel program.\n"
           "\n"
           "commands:\n"
           "  discover            list every board that answers within the timeout\n"
           "  status MAC          outputs, inputs and user name of one board\n"
           "  set MAC P1 P2       switch Power1 and Power2 (on|off|1|0) and wait up\n"
           "                      to the timeout until the board shows the states\n"
           "  watch [MAC]         print change notifications as they come\n"
           "\n"
           "With --url, through the program's JSON API (web page login) instead:\n"
           "  on N | off N        switch output N (1 or 2) alone\n"
           "  toggle N            switch output N the other way\n"
           "  pulse N SECONDS     switch output N on for SECONDS (1 to 86400), then off\n"
           "  status              outputs with their names, running pulses, inputs and\n"
           "                      board\n"
           "\n"
           "A user name longer than a record holds is shown cut, with a trailing \"…\"\n"
           "(--json: \"userCut\": true).\n"
           "\n"
           "MAC: 00-1A-2B-3C-4D-5E, 00:1A:2B:3C:4D:5E or 001A2B3C4D5E (any case)\n"
           "\n"
           "options:\n"
           "  --target ADDR       where requests go (IPv4; default 255.255.255.255)\n"
           "  --port N            UDP port requests go to (default: 15000 and 14999,\n"
           "                      where a second program on a machine listens)\n"
           "  --listen-port N     UDP port answers are read on (default 15002; the\n"
           "                      service broadcasts to 15000, 14999, 15002, 15003)\n"
           "  --timeout SECONDS   how long to wait for answers (default 2); for\n"
           "                      watch, how long to watch (default: until stopped)\n"
           "  --count N           watch: stop after N notifications (at most 2147483647)\n"
           "  --show-login        discover, status: decode the login the board hands\n"
           "                      out (user:password)\n"
           "  --json              machine-readable output (watch: one object a line;\n"
           "                      --url: the state as the API gives it)\n"
           "  --url URL           the program's web address, e.g. http://127.0.0.1:8080\n"
           "  --token TOKEN       an API token (quorvel --web-token NAME); without it,\n"
           "                      the environment variable QUORVEL_TOKEN\n"
           "  -h, --help          this text\n"
           "  --version           the program's version\n"
           "\n"
           "exit codes: 0 ok, 1 usage error, 2 no answer within the timeout (set: the\n"
           "board neither answered nor took the command; watch: nothing, or fewer than\n"
           "--count, seen), 3 socket error, 4 set: the board answered with other states,\n"
           "5 --url: the token or the request was refused\n";
}

std::vector<int> RequestPorts(const Options& options)
{
    // portGiven decides and not the value: --port 15000 sends to that port alone, while the same
    // number as a default goes to both ports.
    if (options.portGiven)
        return {options.port};
    return {remote::kListenPort, remote::kListenPort - 1};
}

// Brings the accepted forms down to twelve digits, turns them into six bytes and lets MacText
// write them, so the same address gives the same text however it was typed.
std::optional<QString> NormaliseMac(const std::string& text)
{
    std::string digits;
    if (text.size() == 12) {
        digits = text;
    } else if (text.size() == 17) {
        // The first separator sets the one for the whole text; a mix of dashes and colons is
        // refused.
        const char separator = text[2];
        if (separator != '-' && separator != ':')
            return std::nullopt;
        for (size_t i = 0; i < text.size(); ++i) {
            // In the 17 characters, the separators stand at indexes 2, 5, 8, 11 and 14, each of
            // which leaves 2 when divided by 3. The other twelve are digits.
            if (i % 3 == 2) {
                if (text[i] != separator)
                    return std::nullopt;
            } else {
                digits += text[i];
            }
        }
    } else {
        return std::nullopt;
    }
    unsigned char bytes[6];
    // Has to run before stoi, which throws on text that holds no number and accepts a sign or a
    // leading space.
    for (size_t i = 0; i < 12; ++i) {
        if (!IsHex(digits[i]))
            return std::nullopt;
    }
    // Two digits make a byte: in "001A2B3C4D5E", i = 1 takes "1A" at index 2, which is 26.
    for (int i = 0; i < 6; ++i)
        bytes[i] = static_cast<unsigned char>(std::stoi(digits.substr(size_t(i) * 2, 2), nullptr, 16));
    return remote::MacText(bytes);
}

std::optional<bool> ParseStateWord(const std::string& word)
{
    std::string lower;
    for (const char c : word)
        lower += char(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "on" || lower == "1")
        return true;
    if (lower == "off" || lower == "0")
        return false;
    return std::nullopt;
}

// Fills options in steps: flags, options with values, rules on which options go together, then the
// command. The arguments are appended to args, so options should come in newly made.
bool ParseOptions(int argc, char** argv, Options* options, std::string* error)
{
    const QCommandLineOption target(QStringLiteral("target"), {}, QStringLiteral("ADDR"));
    const QCommandLineOption port(QStringLiteral("port"), {}, QStringLiteral("N"));
    const QCommandLineOption listenPort(QStringLiteral("listen-port"), {}, QStringLiteral("N"));
    const QCommandLineOption timeout(QStringLiteral("timeout"), {}, QStringLiteral("SECONDS"));
    const QCommandLineOption count(QStringLiteral("count"), {}, QStringLiteral("N"));
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption showLogin(QStringLiteral("show-login"));
    // Declared as a plain option, so that --help only sets a flag and the caller decides what to
    // print; --version is handled alike.
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption url(QStringLiteral("url"), {}, QStringLiteral("URL"));
    const QCommandLineOption token(QStringLiteral("token"), {}, QStringLiteral("TOKEN"));
    QCommandLineParser parser;
    // A single dash before a word then means the long option: "-json" is "--json" and not a row of
    // one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions({target, port, listenPort, timeout, count, json, showLogin, help, version, url, token});

    QStringList arguments;
    // argv[0] is included because parse() takes the first entry for the program's name and skips
    // it.
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // parse() hands errors back, where process() would print them and end the program.
    if (!parser.parse(arguments)) {
        *error = parser.errorText().toStdString();
        return false;
    }
    const auto value = [&](const QCommandLineOption& option) {
        return parser.value(option).toStdString();
    };

    options->json = parser.isSet(json);
    options->showLogin = parser.isSet(showLogin);
    options->help = parser.isSet(help);
    options->version = parser.isSet(version);
    if (parser.isSet(target)) {
        in_addr address{};
        // inet_pton takes the full dotted form only, so host names and short forms such as "127.1"
        // are refused. The result is already in network byte order, as options->target wants it.
        if (inet_pton(AF_INET, value(target).c_str(), &address) != 1) {
            *error = "--target needs an IPv4 address like 192.168.1.255, not \"" + value(target) +
                     "\"";
            return false;
        }
        options->target = address.s_addr;
        options->targetText = value(target);
    }
    // Both ports share one check and one message; each option is paired with the field it fills.
    // An option not given leaves the field at its default.
    for (const auto& [option, field] : {std::pair{&port, &options->port},
                                        std::pair{&listenPort, &options->listenPort}}) {
        if (parser.isSet(*option) && !ParsePort(value(*option), field)) {
            *error = "--" + option->names().front().toStdString() +
                     " needs a port number from 1 to 65535, not \"" + value(*option) + "\"";
            return false;
        }
    }
    if (parser.isSet(timeout)) {
        if (!ParseTimeout(value(timeout), &options->timeout)) {
            *error = "--timeout needs a number of seconds above 0 and at most 86400, not \"" +
                     value(timeout) + "\"";
            return false;
        }
        // Kept apart from the value because --timeout 2 and the default 2 are the same number,
        // while watch without a timeout runs until it is stopped.
        options->timeoutGiven = true;
    }
    if (parser.isSet(count) && !ParseCount(value(count), &options->count, error))
        return false;
    options->portGiven = parser.isSet(port);
    options->url = value(url);
    // --token wins over the environment. An empty --token does not fall back to the variable; it
    // stays empty and ParseUrlCommand refuses it.
    if (parser.isSet(token)) {
        options->token = value(token);
    } else if (const char* fromEnvironment = std::getenv(kApiTokenVariable)) {
        options->token = fromEnvironment;
    }
    // Tests the option alone: the variable may stay set in the environment while UDP commands are
    // used.
    if (parser.isSet(token) && !parser.isSet(url)) {
        *error = "--token goes with --url";
        return false;
    }
    if (parser.isSet(url)) {
        // Options that have a meaning only for the UDP service are refused instead of ignored.
        // --timeout and --json are not in the list and go with both ways.
        for (const QCommandLineOption* udpOnly : {&target, &port, &listenPort, &count, &showLogin}) {
            if (parser.isSet(*udpOnly)) {
                *error = "--" + udpOnly->names().front().toStdString() + " does not go with --url";
                return false;
            }
        }
    }
    // Help and version need no command, so this comes before the command is looked for. The option
    // values were checked by then: "--help --port 0" is still a usage error.
    if (options->help || options->version)
        return true;

    const QStringList words = parser.positionalArguments();
    if (words.isEmpty()) {
        *error = "no command given (discover, status, set or watch; --help for more)";
        return false;
    }
    options->command = words.front().toStdString();
    for (qsizetype i = 1; i < words.size(); ++i)
        options->args.push_back(words[i].toStdString());
    // Has to branch off before the table below, as "status" is in both tables: with --url it takes
    // no argument, without it a MAC.
    if (parser.isSet(url))
        return ParseUrlCommand(options, error);

    // A UDP command with the least and the most arguments it takes; watch is the one where they
    // differ, its MAC being optional.
    struct Form {
        const char* command;
        size_t least;
        size_t most;
        const char* usage;
    };
    static const Form forms[] = {{"discover", 0, 0, "discover"},
                                 {"status", 1, 1, "status MAC"},
                                 {"set", 3, 3, "set MAC P1 P2"},
                                 {"watch", 0, 1, "watch [MAC]"}};
    const Form* form = nullptr;
    for (const Form& f : forms) {
        if (options->command == f.command)
            form = &f;
    }
    if (!form) {
        *error = "unknown command: " + options->command + " (discover, status, set or watch)";
        return false;
    }
    // Only the number of arguments is checked. MAC texts and state words stay as typed, for
    // NormaliseMac and ParseStateWord to read.
    if (options->args.size() < form->least || options->args.size() > form->most) {
        *error = std::string("wrong number of arguments; usage: quorvelctl ") + form->usage;
        return false;
    }
    if (options->showLogin && options->command != "discover" && options->command != "status") {
        *error = "--show-login applies only to discover and status";
        return false;
    }
    // 0 stands for "not given" here, which holds because ParseCount refuses 0.
    if (options->count != 0 && options->command != "watch") {
        *error = "--count applies only to watch";
        return false;
    }
    return true;
}

} // namespace quorvel::ctl
