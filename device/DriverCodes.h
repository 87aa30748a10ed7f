#pragma once

#include <cstdint>

namespace quorvel {

// The board driver's request codes: device type 0x22, buffered, any access,
// functions 0x814-0x819, 0x823, 0x824 and 0x826.
constexpr uint32_t DriverCode(uint32_t function)
{
    return (0x22u << 16) | (function << 2);
}

enum DriverRequest : uint32_t {
    kEnableOutput1 = DriverCode(0x814),    // in: 1 byte (1)
    kEnableOutput2 = DriverCode(0x815),    // in: 1 byte (1)
    kSetPower1State = DriverCode(0x816),   // in: 1 byte, 1 on / 0 off
    kSetPower2State = DriverCode(0x817),   // in: 1 byte
    kGetPower1State = DriverCode(0x818),   // out: 1 byte, nonzero on
    kGetPower2State = DriverCode(0x819),   // out: 1 byte
    kWriteCheckValue = DriverCode(0x823),  // in: 2 bytes, little-endian
    kReadCheckValue = DriverCode(0x824),   // out: 2 bytes
    kReadInputs = DriverCode(0x826),       // in: 4 bytes 0x8D 0 0 0; out: 4 bytes
};

static_assert(kEnableOutput1 == 0x222050 && kSetPower2State == 0x22205C &&
              kGetPower2State == 0x222064 && kWriteCheckValue == 0x22208C &&
              kReadCheckValue == 0x222090 && kReadInputs == 0x222098);

// Bits of the read-inputs reply's first byte; a clear bit means the input is on.
constexpr uint8_t kInput1Bit = 0x01;
constexpr uint8_t kInput2Bit = 0x02;
constexpr uint8_t kReadInputsMarker = 0x8D;

} // namespace quorvel
