#pragma once

#include "device/BoardDevice.h"
#include "core/Clock.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace quorvel {

class IControls;
class IMessageList;
class ISyslog;
struct OutputsState;

// What a read of an output's state gave.
struct OutputRead {
    bool boardOpen = false;
    std::optional<uint8_t> value;  // the state byte; nothing when the read failed

    std::optional<bool> On() const
    {
        return value ? std::optional<bool>(*value != 0) : std::nullopt;
    }
};

// Reads output (1 or 2) from board, which may be null. Runs where the board's
// requests run.
OutputRead ReadOutputState(IBoardDevice* board, int output);

// Shows an output's state as read back after a switching: the power button's
// picture, a status line, syslog, and the state the next switching must send.
// A failed read starts a check of the board.
class CReadBack {
public:
    CReadBack(OutputsState& outputs, const CurrentTimeFields& now, IControls& controls,
              IMessageList& messages, std::function<void()> checkBoard);

    void SetSyslog(ISyslog* syslog) { m_syslog = syslog; }

    void Show(int output, const OutputRead& read);

private:
    OutputsState& m_outputs;
    const CurrentTimeFields& m_now;
    IControls& m_controls;
    IMessageList& m_messages;
    std::function<void()> m_checkBoard;
    ISyslog* m_syslog = nullptr;
};

} // namespace quorvel
