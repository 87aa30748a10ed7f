/*
 * Answers driver requests for a board held in memory: two outputs, two inputs and a check value.
 * Handle compares each request's input and output sizes exactly before it reads or changes that
 * state; a wrong size or an unknown code gets a failure reply and changes nothing. Output changes,
 * whether from requests or coil writes, go through SetOutput, which reports them.
 */
#include "tools/sim/SimBoard.h"

#include "device/DriverCodes.h"

namespace quorvel::sim {
namespace {

Reply Fail() { return {}; }
Reply Done(std::vector<uint8_t> output = {}) { return {true, std::move(output)}; }

} // namespace

Reply SimBoard::Handle(const Request& request)
{
    const size_t in = request.input.size();
    const size_t out = request.outputSize;
    switch (request.code) {
    case kEnableOutput1:
    case kEnableOutput2:
        if (in != 1 || out != 0)
            return Fail();
        // Only the permission changes: an output that is on stays on when disabled, but refuses
        // state requests until enabled again.
        m_enabled[request.code == kEnableOutput1 ? 0 : 1] = request.input[0] != 0;
        return Done();
    case kSetPower1State:
    case kSetPower2State: {
        const int n = request.code == kSetPower1State ? 1 : 2;
        if (in != 1 || out != 0 || !m_enabled[n - 1])
            return Fail();
        SetOutput(n, request.input[0] != 0);
        return Done();
    }
    case kGetPower1State:
    case kGetPower2State:
        if (in != 0 || out != 1 || m_getFails)
            return Fail();
        return Done({uint8_t(m_output[request.code == kGetPower1State ? 0 : 1] ? 1 : 0)});
    case kWriteCheckValue:
        if (in != 2 || out != 0)
            return Fail();
        // Low byte first: 0x34, 0x12 is stored as 0x1234.
        m_checkValue = uint16_t(request.input[0] | (request.input[1] << 8));
        return Done();
    case kReadCheckValue:
        if (in != 0 || out != 2)
            return Fail();
        return Done({uint8_t(m_checkValue), uint8_t(m_checkValue >> 8)});
    case kReadInputs: {
        if (in != 4 || out != 4)
            return Fail();
        // A set bit means the input is off.
        const uint8_t bits = uint8_t((m_inputOn[0] ? 0 : kInput1Bit) | (m_inputOn[1] ? 0 : kInput2Bit));
        return Done({bits, request.input[1], request.input[2], request.input[3]});
    }
    default:
        return Fail();
    }
}

void SimBoard::SetOutput(int n, bool on)
{
    // The Modbus server writes both coils back after a reply, so an unchanged state must not be
    // reported.
    if (m_output[n - 1] == on)
        return;
    // Stored before the call, so a callback that reads Output sees the new state.
    m_output[n - 1] = on;
    if (onOutputChanged)
        onOutputChanged(n, on);
}

std::string SimBoard::StateLine() const
{
    auto onOff = [](bool on) { return on ? "on" : "off"; };
    return "Power1=" + std::to_string(m_output[0]) + " Power2=" + std::to_string(m_output[1]) +
           " Input1=" + onOff(m_inputOn[0]) + " Input2=" + onOff(m_inputOn[1]);
}

} // namespace quorvel::sim
