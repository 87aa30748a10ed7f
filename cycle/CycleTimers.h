#pragma once

#include <QString>

#include <cstdint>

namespace quorvel {

class IBoardService;
class IControls;
class IMessageBoxes;
class ITimers;
struct OutputsState;

// The cycle timers that switch each output back and forth every few seconds.
class CCycleTimers {
public:
    static constexpr int kShortestTarget = 5;

    CCycleTimers(OutputsState& outputs, IControls& controls, IMessageBoxes& boxes, ITimers& timers,
                 IBoardService& board);

    // "Timer Start" / "Timer Stop": starts or stops both timers.
    void ToggleCycleTimers();
    // The same without the box: the text it would show when the periods are
    // refused, else empty.
    QString Toggle();

    // One second of an output's cycle (1 or 2): count down, or switch when
    // the target is reached.
    void Tick(int output);

private:
    OutputsState& m_outputs;
    IControls& m_controls;
    IMessageBoxes& m_boxes;
    ITimers& m_timers;
    IBoardService& m_board;
};

} // namespace quorvel
