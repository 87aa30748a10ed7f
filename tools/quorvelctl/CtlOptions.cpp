#include "CtlOptions.h"

#include "RemoteRecords.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <arpa/inet.h>

namespace quorvel::ctl {
namespace {

constexpr double kLongestTimeout = 86400.0;

bool ParsePort(const std::string& text, int* port)
{
    if (text.empty() || text.size() > 5)
        return false;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    const int value = std::atoi(text.c_str());
    if (value < 1 || value > 65535)
        return false;
    *port = value;
    return true;
}

bool ParseTimeout(const std::string& text, double* seconds)
{
    if (text.empty() || text.size() > 32)
        return false;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.')
            return false;
    }
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value) || value <= 0 ||
        value > kLongestTimeout)
        return false;
    *seconds = value;
    return true;
}

bool ParseCount(const std::string& text, int* count)
{
    if (text.empty() || text.size() > 9)
        return false;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    const int value = std::atoi(text.c_str());
    if (value < 1)
        return false;
    *count = value;
    return true;
}

bool IsHex(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

} // namespace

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
           "  set MAC P1 P2       switch Power1 and Power2 (on|off|1|0) and wait\n"
           "                      until the board shows the new states\n"
           "  watch [MAC]         print change notifications as they come\n"
           "\n"
           "MAC: 00-1A-2B-3C-4D-5E, 00:1A:2B:3C:4D:5E or 001A2B3C4D5E (any case)\n"
           "\n"
           "options:\n"
           "  --target ADDR       where requests go (IPv4; default 255.255.255.255)\n"
           "  --port N            UDP port requests go to (default 15000)\n"
           "  --listen-port N     UDP port answers are read on (default 15002; the\n"
           "                      service broadcasts to 15000, 14999, 15002, 15003)\n"
           "  --timeout SECONDS   how long to wait for answers (default 2); for\n"
           "                      watch, how long to watch (default: until stopped)\n"
           "  --count N           watch: stop after N notifications\n"
           "  --show-login        discover, status: decode the login the board hands\n"
           "                      out (user:password)\n"
           "  --json              machine-readable output (watch: one object a line)\n"
           "  --help              this text\n"
           "\n"
           "exit codes: 0 ok, 1 usage error, 2 no answer within the timeout,\n"
           "3 socket error, 4 the board answered but did not reach the states asked for\n";
}

std::optional<QString> NormaliseMac(const std::string& text)
{
    std::string digits;
    if (text.size() == 12) {
        digits = text;
    } else if (text.size() == 17) {
        const char separator = text[2];
        if (separator != '-' && separator != ':')
            return std::nullopt;
        for (size_t i = 0; i < text.size(); ++i) {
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
    for (size_t i = 0; i < 12; ++i) {
        if (!IsHex(digits[i]))
            return std::nullopt;
    }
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

bool ParseOptions(int argc, char** argv, Options* options, std::string* error)
{
    bool optionsEnded = false;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
                *error = "unknown option: " + arg;
                return false;
            }
            words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // --name=value or --name value
        std::string name = arg;
        std::optional<std::string> value;
        if (const size_t equals = arg.find('='); equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        }
        const bool takesValue = name == "--target" || name == "--port" ||
                                name == "--listen-port" || name == "--timeout" ||
                                name == "--count";
        const bool isFlag = name == "--json" || name == "--show-login" || name == "--help";
        if (!takesValue && !isFlag) {
            *error = "unknown option: " + name;
            return false;
        }
        if (isFlag) {
            if (value) {
                *error = "option " + name + " takes no value";
                return false;
            }
            if (name == "--json")
                options->json = true;
            else if (name == "--show-login")
                options->showLogin = true;
            else
                options->help = true;
            continue;
        }
        if (!value) {
            if (i + 1 >= argc) {
                *error = "option " + name + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        if (name == "--target") {
            in_addr address{};
            if (inet_pton(AF_INET, value->c_str(), &address) != 1) {
                *error = "--target needs an IPv4 address like 192.168.1.255, not \"" + *value +
                         "\"";
                return false;
            }
            options->target = address.s_addr;
            options->targetText = *value;
        } else if (name == "--port" || name == "--listen-port") {
            if (!ParsePort(*value, name == "--port" ? &options->port : &options->listenPort)) {
                *error = name + " needs a port number from 1 to 65535, not \"" + *value + "\"";
                return false;
            }
        } else if (name == "--timeout") {
            if (!ParseTimeout(*value, &options->timeout)) {
                *error = "--timeout needs a number of seconds above 0 and at most 86400, not \"" +
                         *value + "\"";
                return false;
            }
            options->timeoutGiven = true;
        } else if (name == "--count") {
            if (!ParseCount(*value, &options->count)) {
                *error = "--count needs a whole number above 0, not \"" + *value + "\"";
                return false;
            }
        }
    }
    if (options->help)
        return true;
    if (words.empty()) {
        *error = "no command given (discover, status, set or watch; --help for more)";
        return false;
    }
    options->command = words.front();
    options->args.assign(words.begin() + 1, words.end());

    const std::string& command = options->command;
    size_t least = 0;
    size_t most = 0;
    if (command == "discover") {
        least = most = 0;
    } else if (command == "status") {
        least = most = 1;
    } else if (command == "set") {
        least = most = 3;
    } else if (command == "watch") {
        least = 0;
        most = 1;
    } else {
        *error = "unknown command: " + command + " (discover, status, set or watch)";
        return false;
    }
    if (options->args.size() < least || options->args.size() > most) {
        static const char* const forms[] = {"discover", "status MAC", "set MAC P1 P2",
                                            "watch [MAC]"};
        const char* form = command == "discover" ? forms[0]
                           : command == "status" ? forms[1]
                           : command == "set"    ? forms[2]
                                                 : forms[3];
        *error = std::string("wrong number of arguments; usage: quorvelctl ") + form;
        return false;
    }
    if (options->showLogin && command != "discover" && command != "status") {
        *error = "--show-login applies only to discover and status";
        return false;
    }
    if (options->count != 0 && command != "watch") {
        *error = "--count applies only to watch";
        return false;
    }
    return true;
}

} // namespace quorvel::ctl
