#pragma once

#include "device/BoardDevice.h"
#include "core/Clock.h"

#include <functional>
#include <optional>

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
    // Told every state read (nothing for a failed read) as soon as it is
    // read, before a failed read starts a check of the board.
    using Observer = std::function<void(int output, std::optional<bool> on)>;
    void SetObserver(Observer observer) { m_observer = std::move(observer); }

    // output: 1 or 2. The state read; nothing when no board is open or the
    // read failed.
    std::optional<bool> ReadBackOutput(int output);

private:
    OutputsState& m_outputs;
    const CurrentTimeFields& m_now;
    IControls& m_controls;
    IMessageList& m_messages;
    BoardAccess m_board;
    std::function<void()> m_checkBoard;
    ISyslog* m_syslog = nullptr;
    Observer m_observer;
};

} // namespace quorvel
