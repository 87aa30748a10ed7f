#pragma once

#include "core/BoardService.h"
#include "device/BoardDevice.h"

#include <QObject>

#include <functional>

namespace quorvel {

class CReadBack;

// The board as every surface sees it: the one place that sends it requests
// for them, and the snapshot of what it last showed, with a signal for each
// change. The window's clicks, the cycle timers, the schedule, the LAN
// service and MQTT all switch through it; the surfaces that show states
// subscribe to changed.
class CBoardService final : public QObject, public IBoardService {
    Q_OBJECT
public:
    using BoardAccess = std::function<IBoardDevice*()>;

    // board: the open board or null; readBack: the read-back with which every
    // switching ends.
    CBoardService(BoardAccess board, CReadBack& readBack);

    void Switch(const SwitchRequest& request, SwitchSource source) override;
    std::optional<bool> ReadBack(int output) override;
    std::optional<uint8_t> ReadOutput(int output) override;
    std::optional<uint8_t> ReadInputBits() override;
    bool SendState(int output, uint8_t value) override;
    void NoteCycle(const CycleStatus& cycle) override;
    const BoardSnapshot& Snapshot() const override { return m_snapshot; }

    // The board connection changed. A board that is not open has no known
    // outputs or inputs.
    void NoteBoard(const BoardStatus& board);

signals:
    // The snapshot changed; emitted at once, inside the read or event that
    // changed it.
    void changed(const quorvel::BoardSnapshot& snapshot);
    // A switching was sent and read back: the state asked for, and by whom.
    void switched(int output, bool on, quorvel::SwitchSource source);

private:
    void SetOutput(int output, Level level);
    void SetInputs(uint8_t bits);
    // Emits changed when the snapshot differs from what it was before.
    void Update(const BoardSnapshot& before);

    BoardAccess m_board;
    CReadBack& m_readBack;
    BoardSnapshot m_snapshot;
    // Kept when a read fails; both off while no board is open.
    uint8_t m_inputBits = 0x03;
};

} // namespace quorvel
