#pragma once

#include "core/BoardService.h"
#include "device/BoardDevice.h"
#include "engine/RemoteSwitchLimit.h"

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
    bool SwitchRemote(const SwitchRequest& request, SwitchSource source) override;
    // A remote-control tick begins: what waited in SwitchRemote switches now.
    void RemoteTick();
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
    // The snapshot changed; emitted before the read, switching or event that
    // changed it returns. A call that runs others (a failed read-back starts a
    // check that closes and opens the board again) emits once, at its end:
    // what it went through on the way is not news.
    void changed(const quorvel::BoardSnapshot& snapshot);
    // An output took the state a switching asked for: it was sent, and read
    // back so. By whom it was asked.
    void switched(int output, bool on, quorvel::SwitchSource source);

private:
    // Held by every call that may change the snapshot; the outermost one
    // emits changed when the snapshot differs from what it was at its start.
    class Change {
    public:
        explicit Change(CBoardService& service);
        ~Change();

    private:
        CBoardService& m_service;
        BoardSnapshot m_before;
    };

    void SetOutput(int output, Level level);
    void SetInputs(uint8_t bits);

    BoardAccess m_board;
    CReadBack& m_readBack;
    BoardSnapshot m_snapshot;
    int m_changeDepth = 0;
    CRemoteSwitchLimit m_remoteLimit;
    // Kept when a read fails; both off while no board is open.
    uint8_t m_inputBits = 0x03;
};

} // namespace quorvel
