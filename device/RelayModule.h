#pragma once

#include "device/BoardDevice.h"

#include <cstdint>

namespace quorvel {

// A board that is not the Quorvel board itself but a module with two relays
// and two inputs (a Modbus module, a test's own board). It says how to set
// and read an output, read the inputs and prove that it answers; this class
// turns the nine driver requests into those four:
//   enable requests      answered at once (a module's relays need no enabling)
//   set-state            SetOutput
//   get-state            GetOutput
//   write check value    kept here
//   read check value     Probe, then the value kept is handed back
//   read inputs          ReadInputs, in the driver's bits (a clear bit is on)
class CRelayModule : public IBoardDevice {
public:
    bool Request(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) final;
    std::optional<RequestOutcome> LastOutcome() const final { return m_outcome; }

protected:
    // output: 0 for Power1, 1 for Power2.
    virtual RequestOutcome SetOutput(int output, bool on) = 0;
    virtual RequestOutcome GetOutput(int output, bool* on) = 0;
    // on[0] Input1, on[1] Input2.
    virtual RequestOutcome ReadInputs(bool on[2]) = 0;
    // Whether the module answers at all.
    virtual RequestOutcome Probe() = 0;
    // Every request starts here, before any of the above.
    virtual void RequestStarts() {}
    // A request the module has no counterpart for.
    virtual void Unsupported(uint32_t /*code*/) {}

private:
    RequestOutcome Exchange(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out);

    uint16_t m_checkValue = 0;
    RequestOutcome m_outcome = RequestOutcome::Ok;
};

} // namespace quorvel
