#include "device/BoardTransport.h"

#include <deque>
#include <iterator>
#include <mutex>
#include <vector>

namespace quorvel {

// The built-in transports, one row each, each defined in a file of its own.
extern const BoardTransport kCharacterDeviceTransport;  // CharacterDevice.cpp
extern const BoardTransport kSimulatorSocketTransport;  // SimulatorSocket.cpp
extern const BoardTransport kModbusTcpTransport;        // ModbusDevice.cpp
extern const BoardTransport kModbusRtuTransport;        // ModbusDevice.cpp

namespace {

// Those known by their scheme first: no node is looked up for their texts.
const BoardTransport* const kBuiltIn[] = {
    &kModbusTcpTransport,
    &kModbusRtuTransport,
    &kCharacterDeviceTransport,
    &kSimulatorSocketTransport,
};

// Added transports live for the whole run, where they were put (a deque keeps
// its elements in place as it grows); the board watch's thread reads the list
// while the user-interface thread may add to it.
struct Added {
    std::mutex mutex;
    std::deque<BoardTransport> transports;
};

Added& AddedTransports()
{
    static Added added;
    return added;
}

// The added transports first, then the built-in ones. The rows are called
// without the lock held: one may well look up another.
template <typename Visit>
const BoardTransport* FindTransport(Visit accepts)
{
    std::vector<const BoardTransport*> rows;
    {
        Added& added = AddedTransports();
        const std::lock_guard lock(added.mutex);
        for (const BoardTransport& transport : added.transports)
            rows.push_back(&transport);
    }
    rows.insert(rows.end(), std::begin(kBuiltIn), std::end(kBuiltIn));
    for (const BoardTransport* transport : rows) {
        if (accepts(*transport))
            return transport;
    }
    return nullptr;
}

} // namespace

const BoardTransport* TransportFor(const std::string& target)
{
    return FindTransport([&](const BoardTransport& t) { return t.serves(target); });
}

std::string ValidateBoardMapping(const std::string& value)
{
    const BoardTransport* transport = FindTransport([&](const BoardTransport& t) {
        return !t.scheme.empty() && std::string_view(value).starts_with(t.scheme);
    });
    if (transport)
        return transport->validate(value);
    std::string expected;
    FindTransport([&](const BoardTransport& t) {
        if (!t.scheme.empty())
            expected += (expected.empty() ? "" : " or ") + std::string(t.scheme);
        return false;
    });
    const size_t colon = value.find(':');
    const std::string scheme = colon == std::string::npos ? "in \"" + value + "\""
                                                          : "\"" + value.substr(0, colon) + "\"";
    return "unknown scheme " + scheme + " (" + expected + " expected)";
}

bool AddBoardTransport(const BoardTransport& transport)
{
    // Every row can say what it serves, opens and tells whether it is held;
    // one with a scheme also checks the values that name it.
    if (!transport.serves || !transport.open || !transport.lockRefusal ||
        (!transport.scheme.empty() && !transport.validate))
        return false;
    Added& added = AddedTransports();
    const std::lock_guard lock(added.mutex);
    added.transports.push_back(transport);
    return true;
}

} // namespace quorvel
