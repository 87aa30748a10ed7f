#pragma once

#include "device/SimFraming.h"

#include <cstdint>
#include <functional>
#include <string>

namespace quorvel::sim {

// The simulated board: answers driver requests as the real one does and
// takes commands from whoever runs it.
class SimBoard {
public:
    // Called with 1 or 2 and the new state whenever an output changes.
    std::function<void(int output, bool on)> onOutputChanged;

    Reply Handle(const Request& request);

    bool Output(int n) const { return m_output[n - 1]; }
    bool InputOn(int n) const { return m_inputOn[n - 1]; }
    void SetInput(int n, bool on) { m_inputOn[n - 1] = on; }
    void SetGetStateFails(bool fails) { m_getFails = fails; }
    bool GetStateFails() const { return m_getFails; }
    // A coil write of a Modbus module: it needs no enable first.
    void WriteCoil(int n, bool on) { SetOutput(n, on); }

    // "Power1=0 Power2=1 Input1=off Input2=on"
    std::string StateLine() const;

private:
    void SetOutput(int n, bool on);

    bool m_enabled[2] = {false, false};
    bool m_output[2] = {false, false};
    bool m_inputOn[2] = {false, false};
    bool m_getFails = false;
    uint16_t m_checkValue = 0;
};

} // namespace quorvel::sim
