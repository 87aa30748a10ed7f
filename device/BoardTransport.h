#pragma once

#include "device/BoardDevice.h"

#include <memory>
#include <string>
#include <string_view>

namespace quorvel {

// One way of reaching a board. A board is named by a target text: the path of
// a node in the device folder, or the value a port's key in section [Board]
// of the settings file maps it to ("modbus-tcp://...").
struct BoardTransport {
    // For messages and tests: "Modbus TCP".
    std::string_view name;
    // The prefix of the targets it serves when it is named in the settings
    // file; empty for a kind of node in the device folder.
    std::string_view scheme;
    // Whether the target is one of its own: a text with its scheme, or a
    // node of its kind.
    bool (*serves)(const std::string& target);
    // For a target with its scheme: empty when it is well formed, else what is
    // wrong with it. Nothing is reached.
    std::string (*validate)(const std::string& target);
    // Opens the board and takes its lock (device/BoardLock.h); nothing when
    // the target cannot be opened or its lock is refused.
    std::unique_ptr<IBoardDevice> (*open)(const std::string& target);
    // What keeps the board's lock from this program (another program holds
    // it, a lock file that is not one); not refused when nothing does.
    LockRefusal (*lockRefusal)(const std::string& target);
};

// The transport that serves target, the added ones first; nothing when none
// does.
const BoardTransport* TransportFor(const std::string& target);

// What is wrong with the value of a port's key in section [Board]: empty when
// a transport with a scheme takes it as well formed.
std::string ValidateBoardMapping(const std::string& value);

// Adds a transport that is not built in (a test's own, say). It is tried
// before the built-in ones, for the rest of the run. A row that lacks a
// function it needs (validate, for one with a scheme) is refused: false.
bool AddBoardTransport(const BoardTransport& transport);

} // namespace quorvel
