/*
 * Translates the board driver's request codes into the few operations a module implements. Request
 * announces itself through RequestStarts, runs Exchange and keeps the outcome for LastOutcome.
 * Exchange checks the buffer sizes before it calls the module, so a set-state request without its
 * byte moves no relay, and it fills out only when the outcome is Ok.
 */
#include "device/RelayModule.h"

#include "device/DriverCodes.h"

#include <algorithm>

namespace quorvel {

bool CRelayModule::Request(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out)
{
    RequestStarts();
    m_outcome = Exchange(code, in, out);
    return m_outcome == RequestOutcome::Ok;
}

RequestOutcome CRelayModule::Exchange(uint32_t code, std::span<const uint8_t> in,
                                      std::span<uint8_t> out)
{
    switch (code) {
    case kEnableOutput1:
    case kEnableOutput2:
        return RequestOutcome::Ok;
    case kSetPower1State:
    case kSetPower2State:
        if (in.empty())
            return RequestOutcome::Failed;
        // The comparison serves as the output index: false is 0 for Power1, true is 1 for Power2.
        return SetOutput(code == kSetPower2State, in[0] != 0);
    case kGetPower1State:
    case kGetPower2State: {
        if (out.empty())
            return RequestOutcome::Failed;
        bool on = false;
        const RequestOutcome outcome = GetOutput(code == kGetPower2State, &on);
        if (outcome == RequestOutcome::Ok)
            out[0] = on ? 1 : 0;
        return outcome;
    }
    case kWriteCheckValue:
        if (in.size() < 2)
            return RequestOutcome::Failed;
        // Low byte first: 0x34 0x12 is kept as 0x1234.
        m_checkValue = uint16_t(in[0] | (in[1] << 8));
        return RequestOutcome::Ok;
    case kReadCheckValue: {
        if (out.size() < 2)
            return RequestOutcome::Failed;
        const RequestOutcome outcome = Probe();
        if (outcome == RequestOutcome::Ok) {
            out[0] = uint8_t(m_checkValue);
            out[1] = uint8_t(m_checkValue >> 8);
        }
        return outcome;
    }
    case kReadInputs: {
        if (out.empty())
            return RequestOutcome::Failed;
        bool on[2] = {false, false};
        const RequestOutcome outcome = ReadInputs(on);
        if (outcome != RequestOutcome::Ok)
            return outcome;
        // The reply is the request's buffer with the input bits in front.
        std::fill(out.begin(), out.end(), 0);
        std::copy_n(in.begin(), std::min(in.size(), out.size()), out.begin());
        // Has to follow the copy, which puts the request's marker into this byte. With only Input1
        // on, the reply to 8D 00 00 00 is 02 00 00 00.
        out[0] = uint8_t((on[0] ? 0 : kInput1Bit) | (on[1] ? 0 : kInput2Bit));
        return RequestOutcome::Ok;
    }
    default:
        Unsupported(code);
        return RequestOutcome::Failed;
    }
}

} // namespace quorvel
