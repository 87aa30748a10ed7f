#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace quorvel {

// An open board: every driver request goes through it. A request is
// synchronous: when it returns true, out holds the driver's answer; on false,
// out is left as it was.
class IBoardDevice {
public:
    virtual ~IBoardDevice() = default;
    virtual bool Request(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) = 0;
};

// How long a request to the simulator may take before it counts as failed.
inline constexpr int kSimulatorReplyTimeoutMs = 500;

// Opens the board node at path, by what the path is: a character device
// (requests are ioctl calls) or the simulator's socket. Anything else, or a
// node that cannot be opened, gives nothing. A device held open by another
// program is refused, as the board serves one program at a time.
std::unique_ptr<IBoardDevice> OpenBoardDevice(const std::string& path);

} // namespace quorvel
