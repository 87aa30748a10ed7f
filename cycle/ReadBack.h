#pragma once

#include "device/BoardDevice.h"
#include "core/Clock.h"

#include <functional>

namespace quorvel {

class IControls;
class IMessageList;
class ISyslog;
struct OutputsState;

// Reads an output's state back from the board after every switching, and shows
// it: the power button's picture, a status line, syslog, and the state the
// next switching must send.
class CReadBack {
public:
    using BoardAccess = std::function<IBoardDevice*()>;

    CReadBack(OutputsState& outputs, const CurrentTimeFields& now, IControls& controls,
              IMessageList& messages, BoardAccess board, std::function<void()> checkBoard);

    void SetSyslog(ISyslog* syslog) { m_syslog = syslog; }

    // output: 1 or 2.
    void ReadBackOutput(int output);

private:
    OutputsState& m_outputs;
    const CurrentTimeFields& m_now;
    IControls& m_controls;
    IMessageList& m_messages;
    BoardAccess m_board;
    std::function<void()> m_checkBoard;
    ISyslog* m_syslog = nullptr;
};

} // namespace quorvel
