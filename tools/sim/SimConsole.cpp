/*
 * Turns one line of text into a call on the board or the server and returns the answer. The line
 * is split at whitespace and compared with each command's pattern in turn; the first match acts
 * and returns. Whatever matches none, such as a wrong word count or "input 3 on", ends at the
 * error answer, which quotes the line.
 */
#include "tools/sim/SimConsole.h"

#include "tools/sim/SimBoard.h"
#include "tools/sim/PluggableServer.h"

#include <sstream>
#include <vector>

namespace quorvel::sim {

std::string RunCommand(const std::string& line, SimBoard& board, PluggableServer& server, bool* quit)
{
    std::istringstream stream(line);
    std::vector<std::string> words;
    for (std::string word; stream >> word;)
        words.push_back(word);
    // An empty string in the pattern accepts any word, so the caller checks that word itself. The
    // count is compared first, which makes words[1] and words[2] valid to read after a match.
    const auto is = [&words](std::initializer_list<const char*> expected) {
        if (words.size() != expected.size())
            return false;
        size_t i = 0;
        for (const char* w : expected) {
            if (*w && words[i] != w)
                return false;
            ++i;
        }
        return true;
    };
    const auto onOff = [](const std::string& word, bool* on) {
        *on = word == "on";
        return word == "on" || word == "off";
    };

    bool on = false;
    if (is({"input", "", ""}) && (words[1] == "1" || words[1] == "2") && onOff(words[2], &on)) {
        board.SetInput(words[1] == "1" ? 1 : 2, on);
        return "OK";
    }
    if (is({"output", "", ""}) && (words[1] == "1" || words[1] == "2") && onOff(words[2], &on)) {
        // Skips the enable check that driver requests must pass.
        board.WriteCoil(words[1] == "1" ? 1 : 2, on);
        return "OK";
    }
    if (is({"state"}))
        return board.StateLine();
    if (is({"fail", "get", ""}) && onOff(words[2], &on)) {
        board.SetGetStateFails(on);
        return "OK";
    }
    if (is({"unplug"})) {
        server.Unplug();
        return "OK";
    }
    if (is({"plug"})) {
        std::string error;
        return server.Plug(&error) ? "OK" : "ERROR " + error;
    }
    if (is({"quit"})) {
        *quit = true;
        return "OK";
    }
    return "ERROR unknown command: " + line;
}

} // namespace quorvel::sim
