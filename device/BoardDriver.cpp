/*
 * Turns each board call into one synchronous request on the device. Inputs are packed into small
 * byte buffers, and a reply reaches the caller's variable only after the request succeeds. The
 * calls share no state, and a null device is caught in Send, so the functions above it need no
 * check of their own.
 */
#include "device/BoardDriver.h"

#include "device/DriverCodes.h"

#include <array>
#include <cctype>

namespace quorvel {
namespace {

bool Send(IBoardDevice* device, uint32_t code, std::span<const uint8_t> in,
          std::span<uint8_t> out = {})
{
    return device && device->Request(code, in, out);
}

bool SendByte(IBoardDevice* device, uint32_t code, uint8_t value)
{
    const uint8_t in[1] = {value};
    return Send(device, code, in);
}

bool GetByte(IBoardDevice* device, uint32_t code, uint8_t* value)
{
    // Starts from the caller's value, so a device that returns true without writing the byte
    // leaves the preset in place.
    uint8_t out[1] = {*value};
    if (!Send(device, code, {}, out))
        return false;
    *value = out[0];
    return true;
}

} // namespace

bool EnableOutput1(IBoardDevice* device, uint8_t flag) { return SendByte(device, kEnableOutput1, flag); }
bool EnableOutput2(IBoardDevice* device, uint8_t flag) { return SendByte(device, kEnableOutput2, flag); }
bool SetPower1State(IBoardDevice* device, uint8_t state) { return SendByte(device, kSetPower1State, state); }
bool SetPower2State(IBoardDevice* device, uint8_t state) { return SendByte(device, kSetPower2State, state); }
bool GetPower1State(IBoardDevice* device, uint8_t* state) { return GetByte(device, kGetPower1State, state); }
bool GetPower2State(IBoardDevice* device, uint8_t* state) { return GetByte(device, kGetPower2State, state); }

uint32_t ReadHexNumber(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    // A bare "0x" is skipped whole and gives 0; a lone "0" is read as a digit.
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X'))
        i += 2;
    uint32_t value = 0;
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        // The unsigned value wraps, so past eight digits only the last eight count: "123456789"
        // gives 0x23456789.
        value = value * 16 + uint32_t(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    // Negated modulo 2^32: "-1" gives 0xFFFFFFFF, which WriteCheckValue sends as FF FF.
    return negative ? 0u - value : value;
}

bool WriteCheckValue(IBoardDevice* device, std::string_view text)
{
    const uint32_t value = ReadHexNumber(text);
    // Low byte first, the order ReadCheckValue expects back: "12345" is sent as 45 23.
    const uint8_t in[2] = {uint8_t(value), uint8_t(value >> 8)};
    return Send(device, kWriteCheckValue, in);
}

bool ReadCheckValue(IBoardDevice* device, uint16_t* value)
{
    uint8_t out[2] = {};
    if (!Send(device, kReadCheckValue, {}, out))
        return false;
    *value = uint16_t(out[0] | (out[1] << 8));
    return true;
}

bool ReadInputs(IBoardDevice* device, uint8_t* bits)
{
    const uint8_t in[4] = {kReadInputsMarker, 0, 0, 0};
    uint8_t out[4] = {};
    if (!Send(device, kReadInputs, in, out))
        return false;
    *bits = out[0];
    return true;
}

} // namespace quorvel
