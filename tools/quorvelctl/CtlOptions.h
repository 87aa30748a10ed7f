#pragma once

// quorvelctl's command line: the command, its arguments and the options, and
// the checks of a MAC text and a state word.

#include <QString>

#include <optional>
#include <string>
#include <vector>

#include <netinet/in.h>

namespace quorvel::ctl {

// Exit codes of quorvelctl.
enum ExitCode {
    kExitOk = 0,
    kExitUsage = 1,       // malformed command line
    kExitNoAnswer = 2,    // nothing answered (set: nor took the command) within the timeout
    kExitSocket = 3,      // a socket could not be opened, bound or used
    kExitNotReached = 4,  // set: the board answered but shows other states
    kExitRefused = 5,     // --url: the program refused the token or the request
};

struct Options {
    // discover, status, set, watch; with --url: on, off, toggle, pulse,
    // status. Empty with --help.
    std::string command;
    std::vector<std::string> args;  // the command's arguments
    in_addr_t target = INADDR_BROADCAST;  // network byte order
    std::string targetText = "255.255.255.255";
    int port = 15000;
    bool portGiven = false;  // --port: requests go there only
    int listenPort = 15002;
    double timeout = 2.0;  // seconds
    bool timeoutGiven = false;
    bool json = false;
    bool showLogin = false;
    int count = 0;  // watch: stop after this many notifications; 0 never
    bool help = false;
    bool version = false;
    // --url: the program's JSON API at this base URL, with the token of
    // --token or of the environment variable QUORVEL_TOKEN.
    std::string url;
    std::string token;
    int output = 0;   // --url on, off, toggle, pulse: 1 or 2
    int seconds = 0;  // --url pulse
};

// Fills options from argv; on a usage error answers false with a one-line
// message in error.
bool ParseOptions(int argc, char** argv, Options* options, std::string* error);

// The ports requests go to: --port, or 15000 and 14999 (where a second
// program on the same machine listens, 15000 being taken).
std::vector<int> RequestPorts(const Options& options);

// "00-1A-2B-3C-4D-5E", "00:1a:2b:3c:4d:5e" or "001a2b3c4d5e" as the MAC text
// in upper case with dashes; nothing when the text is none of these.
std::optional<QString> NormaliseMac(const std::string& text);

// on|off|1|0 (any letter case); nothing for any other word.
std::optional<bool> ParseStateWord(const std::string& word);

// The usage text.
const char* UsageText();

} // namespace quorvel::ctl
