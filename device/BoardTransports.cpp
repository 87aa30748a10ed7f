#include "device/BoardTransport.h"

#include <deque>
#include <mutex>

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

template <typename Visit>
const BoardTransport* FindTransport(Visit accepts)
{
    {
        Added& added = AddedTransports();
        const std::lock_guard lock(added.mutex);
        for (const BoardTransport& transport : added.transports) {
            if (accepts(transport))
                return &transport;
        }
    }
    for (const BoardTransport* transport : kBuiltIn) {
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

void AddBoardTransport(const BoardTransport& transport)
{
    Added& added = AddedTransports();
    const std::lock_guard lock(added.mutex);
    added.transports.push_back(transport);
}

} // namespace quorvel
