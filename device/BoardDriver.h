#pragma once

#include "device/BoardDevice.h"

#include <cstdint>
#include <string_view>

namespace quorvel {

// The nine driver requests, each answering only success or failure. A null
// device (no board open) fails every request.
bool EnableOutput1(IBoardDevice* device, uint8_t flag);
bool EnableOutput2(IBoardDevice* device, uint8_t flag);
bool SetPower1State(IBoardDevice* device, uint8_t state);
bool SetPower2State(IBoardDevice* device, uint8_t state);
// The state is written only on success, so callers preset it.
bool GetPower1State(IBoardDevice* device, uint8_t* state);
bool GetPower2State(IBoardDevice* device, uint8_t* state);
// Sends the low 16 bits of the hexadecimal number in text.
bool WriteCheckValue(IBoardDevice* device, std::string_view text);
bool ReadCheckValue(IBoardDevice* device, uint16_t* value);
// The first reply byte: bit 0 Input1, bit 1 Input2, a clear bit meaning on.
bool ReadInputs(IBoardDevice* device, uint8_t* bits);

// A hexadecimal number as text: leading blanks, a sign and "0x" are skipped,
// reading stops at the first other character, no digits gives 0.
uint32_t ReadHexNumber(std::string_view text);

} // namespace quorvel
