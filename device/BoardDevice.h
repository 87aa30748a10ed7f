#pragma once

#include "device/LockRefusal.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace quorvel {

// How a request ended: answered (Ok), answered no or not understood
// (Failed), no answer in time (TimedOut), or the board went away: the
// connection closed, the device node vanished (Gone).
enum class RequestOutcome { Ok, Failed, TimedOut, Gone };

// An open board: every driver request goes through it. A request is
// synchronous: when it returns true, out holds the driver's answer; on false,
// out is left as it was.
class IBoardDevice {
public:
    virtual ~IBoardDevice() = default;
    virtual bool Request(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) = 0;
    // How the last request ended, for a device that can tell more than its
    // result; nothing from one that cannot (see OutcomeOf).
    virtual std::optional<RequestOutcome> LastOutcome() const { return std::nullopt; }
    // What went wrong with the last request, in words, for a device that can
    // say more than its outcome (a Modbus module's exception); else empty.
    virtual std::string LastError() const { return {}; }
};

// The outcome of a request that returned result: the device's own account
// when it gives one, else Ok or Failed by the result.
RequestOutcome OutcomeOf(const IBoardDevice& device, bool result);

// How long a request to the simulator may take before it counts as failed.
inline constexpr int kSimulatorReplyTimeoutMs = 500;

// Opens the board that target names, through the transport that serves it
// (device/BoardTransport.h): a character device, the simulator's socket, a
// Modbus module's address. Anything else, or a board that cannot be opened,
// gives nothing; so does a board whose lock another program holds
// (device/BoardLock.h), as a board serves one program at a time.
std::unique_ptr<IBoardDevice> OpenBoardDevice(const std::string& target);

// Whether another program holds the board that target names.
bool BoardHeldByOther(const std::string& target);

// What keeps the lock of the board that target names from this program.
LockRefusal BoardLockRefusal(const std::string& target);

} // namespace quorvel
