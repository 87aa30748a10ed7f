#pragma once

#include "core/BoardService.h"
#include "engine/BoardWorker.h"
#include "engine/RemoteSwitchLimit.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace quorvel {

class CLastOutputs;
class CReadBack;
struct OutputRead;

// The board as every surface sees it: the one place that sends it requests
// for them, and the snapshot of what it last showed, with a signal for each
// change. The window's clicks, the cycle timers, the schedule, the LAN
// service and MQTT all switch through it; the surfaces that show states
// subscribe to changed.
//
// The requests run on a board thread once StartThread is called (before, on
// the caller's thread, as tests drive it); what they read is shown on the
// service's own thread.
class CBoardService final : public QObject, public IBoardService {
    Q_OBJECT
public:
    // How often a failed write of the last output states is tried again.
    static constexpr std::chrono::seconds kLastOutputsRetry{5};

    // board: the open board or null, read with portMutex held, which whoever
    // opens or closes the board holds too; readBack: shows every read-back.
    CBoardService(CBoardWorker::Board board, CPortMutex& portMutex, CReadBack& readBack);

    void StartThread() { m_worker.Start(); }

    // [Outputs] interlock: a request that would turn one output on while the
    // other is on (as the board reads just before, or in the same request)
    // first switches the other off, with a line through note; an "on" for
    // both leaves Power2 on. last, when given, records each state the board
    // took from a surface; note also says why it could not be kept.
    void SetOutputRules(bool interlock, CLastOutputs* last, std::function<void(const QString&)> note)
    {
        m_interlock = interlock;
        m_last = last;
        m_note = std::move(note);
    }
    // The switchings that wait are still made; see CBoardWorker::Stop.
    void StopThread();

    // A switching from any surface; it ends a pulse on each output it sets.
    void Switch(const SwitchRequest& request, SwitchSource source) override;
    bool SwitchRemote(const SwitchRequest& request, SwitchSource source,
                      std::function<void(RemoteOutcome)> ended = {}) override;
    // A remote-control tick begins: what waited in SwitchRemote switches now.
    void RemoteTick();
    void SwitchOver(int output, SwitchSource source,
                    std::function<void(RemoteOutcome)> ended = {}) override;
    void Pulse(int output, bool on, int seconds, SwitchSource source, std::function<void()> started,
               std::function<void(RemoteOutcome)> notMade = {}) override;
    void ReadBack(int output) override;
    void PollOutputs() override;
    void PollInputs(std::function<void()> done) override;
    void SendState(int output, uint8_t value, std::function<void(bool sent)> done) override;
    void NoteCycle(const CycleStatus& cycle) override;
    // A board was just opened: it is given request (its power-on states),
    // except on an output a pulse holds, which takes the pulse's state, or
    // its end state when the pulse ended while no board was there.
    void GiveOpenedBoard(SwitchRequest request);
    const BoardSnapshot& Snapshot() const override { return m_snapshot; }

    // The board connection changed. A board that is not open has no known
    // outputs or inputs; one just opened has none until they are read, and
    // what was read before from another opening is never shown.
    void NoteBoard(const BoardStatus& board);

signals:
    // The snapshot changed; emitted before the read, switching or event that
    // changed it is done being shown. A step that runs others (a failed
    // read-back starts a check that closes and opens the board again) emits
    // once, at its end: what it went through on the way is not news.
    void changed(const quorvel::BoardSnapshot& snapshot);
    // An output took the state a switching asked for: it was sent, and read
    // back so. By whom it was asked.
    void switched(int output, bool on, quorvel::SwitchSource source);

private slots:
    // Shows what the board thread read, in the order it was read.
    void ShowAnswered();

private:
    // Held by every step that may change the snapshot; the outermost one
    // emits changed when the snapshot differs from what it was at its start.
    class Change {
    public:
        explicit Change(CBoardService& service);
        ~Change();

    private:
        CBoardService& m_service;
        BoardSnapshot m_before;
    };

    // Runs io(board) where board requests run, then show(result) on this
    // service's thread.
    // Why a switching is made: a plain one ends the pulses of the outputs it
    // sets; a pulse's own switchings and what an opened board is given do not.
    enum class Purpose { Plain, PulseStart, PulseEnd, Opened };
    // How each output of a switching ended (none for an output not asked).
    using Ended = std::function<void(const std::optional<RemoteOutcome> (&outputs)[2])>;

    // An answer read from an opening of the board that has since closed
    // runs show with stale set: it tells no state.
    template <typename Io, typename Show>
    void Run(CBoardWorker::Lane lane, Io io, Show show);
    void SwitchFor(const SwitchRequest& request, SwitchSource source, Purpose purpose, Ended ended);
    // Switches what the remote-switching limit let through, telling its
    // endings how each output ended.
    void SwitchLetThrough(CRemoteSwitchLimit::Work& work);
    void SwitchOverFor(int output, SwitchSource source, const RemoteEnding& ending);
    void PulseFor(int output, bool on, int seconds, SwitchSource source,
                  const std::function<void()>& started, const RemoteEnding& notMade);
    void PulseTimeUp(int output);
    void EndPulse(int output);
    void ShowReadBack(int output, const OutputRead& read);
    void SetOutput(int output, Level level);
    void SetInputs(std::optional<uint8_t> bits);
    // A read of a point of the open board (0, 1 the outputs; 2 the inputs)
    // succeeded or failed.
    void NoteRead(int point, bool read);
    void NoteInterlock(int off);
    // off was switched off, and read back, so that the other could go on.
    void ShowInterlocked(int off, const OutputRead& back, SwitchSource source);
    void Record(int output, bool on, SwitchSource source);
    void RetryLastOutputs();

    CReadBack& m_readBack;
    bool m_interlock = false;
    CLastOutputs* m_last = nullptr;
    std::function<void(const QString&)> m_note;
    BoardSnapshot m_snapshot;
    QTimer m_pulseTimers[2];
    QTimer m_lastRetry;  // the last output states wait to be written again
    SwitchSource m_pulseSources[2] = {SwitchSource::Window, SwitchSource::Window};
    // A pulse that ended while its switching could not reach a board: the
    // state the next board opened gives that output.
    std::optional<bool> m_pulseEndDue[2];
    int m_changeDepth = 0;
    CRemoteSwitchLimit m_remoteLimit;
    // Counts the board's openings and closings: what a job read is shown only
    // while the board it read is still the one open.
    uint64_t m_opening = 0;
    bool m_showingStale = false;  // an answer of an earlier opening is shown
    // Since the board opened: the points read (or taken as unreadable), and
    // the failed reads of each.
    uint8_t m_pointsRead = 0;
    int m_failedReads[3] = {0, 0, 0};
    bool m_outputsPollWaiting = false;
    bool m_inputsPollWaiting = false;
    std::vector<std::function<void()>> m_inputsPolled;  // to run when it is read
    // What the board thread read, waiting to be shown here. Handed over under
    // a mutex of the program's own: the queued call carries no data.
    std::mutex m_answeredMutex;
    std::deque<std::function<void()>> m_answered;
    // Last: its thread ends before anything its jobs report to goes.
    CBoardWorker m_worker;
};

} // namespace quorvel
