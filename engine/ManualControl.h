#pragma once

#include "core/Clock.h"

#include <functional>

namespace quorvel {

class IBoardService;
class IControls;
class IMessageBoxes;
class IMessageList;
struct OutputsState;

// Switching an output by hand with its power button, and the hidden "Set"
// controls that send a typed state.
class CManualControl {
public:
    // Seconds an output must rest between two switchings by hand.
    static constexpr int kGuardSeconds = 5;

    CManualControl(OutputsState& outputs, const CurrentTimeFields& now, IControls& controls,
                   IMessageList& messages, IMessageBoxes& boxes, IBoardService& board,
                   std::function<void()> checkBoard);

    // output: 1 or 2.
    void OnPowerButton(int output);
    void OnHiddenSet(int output);

    // Whole seconds from one set of time fields to another, both taken as
    // local time; fields that name no valid moment count as long ago.
    static long long ElapsedSeconds(const CurrentTimeFields& from, const CurrentTimeFields& to);

private:
    OutputsState& m_outputs;
    const CurrentTimeFields& m_now;
    IControls& m_controls;
    IMessageList& m_messages;
    IMessageBoxes& m_boxes;
    IBoardService& m_board;
    std::function<void()> m_checkBoard;
};

} // namespace quorvel
