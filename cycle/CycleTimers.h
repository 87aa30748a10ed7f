#pragma once

#include <cstdint>
#include <optional>

namespace quorvel {

class IBoardDevice;

class CReadBack;
class IControls;
class IMessageBoxes;
class ITimers;
struct OutputsState;

// The cycle timers that switch each output back and forth every few seconds.
class CCycleTimers {
public:
    static constexpr int kShortestTarget = 5;

    CCycleTimers(OutputsState& outputs, IControls& controls, IMessageBoxes& boxes, ITimers& timers,
                 CReadBack& readBack);

    // "Timer Start" / "Timer Stop": starts or stops both timers.
    void ToggleCycleTimers();

    // One second of an output's cycle (1 or 2): count down, or switch when
    // the target is reached. The board is null while none is open.
    void Tick(int output, IBoardDevice* board);

private:
    // The byte the switching sends: the next cycle state, or, while that is
    // unknown, the opposite of what the output reads now; nothing when that
    // read fails too.
    std::optional<uint8_t> SwitchTo(int output, IBoardDevice* board) const;

    OutputsState& m_outputs;
    IControls& m_controls;
    IMessageBoxes& m_boxes;
    ITimers& m_timers;
    CReadBack& m_readBack;
};

} // namespace quorvel
