#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace quorvel {

// An output or input as the program knows it.
enum class Level : int8_t { Unknown = -1, Off = 0, On = 1 };

constexpr Level LevelOf(bool on)
{
    return on ? Level::On : Level::Off;
}

// Who asked for a switching. PowerOn: the state a board just opened is
// given ([Outputs] power_on1, power_on2), asked for by no surface. Input: an
// input linked to the output ([Inputs] link1, link2).
enum class SwitchSource { Window, Cycle, Schedule, Lan, Mqtt, Http, PowerOn, Input };

// "window", "cycle", "schedule", "lan", "mqtt", "http", "power-on", "input".
const char* SourceName(SwitchSource source);

struct BoardStatus {
    QString port;          // the port of the open board, or of the last one
    bool open = false;     // a board is open
    bool lost = false;     // the open board stopped answering
    bool looking = false;  // no board is open and the program looks for one

    friend bool operator==(const BoardStatus&, const BoardStatus&) = default;
};

struct CycleStatus {
    bool running = false;
    int seconds[2] = {0, 0};  // the periods of Power1 and Power2

    friend bool operator==(const CycleStatus&, const CycleStatus&) = default;
};

// The shortest and longest pulse, in seconds.
constexpr int kMinPulseSeconds = 1;
constexpr int kMaxPulseSeconds = 86400;

// A pulse that runs on an output: the output is held at `on` until endsAt,
// then switched the other way.
struct PulseStatus {
    bool running = false;
    bool on = true;
    qint64 endsAt = 0;  // milliseconds since the epoch, UTC

    // Whole seconds left at now (milliseconds since the epoch), rounded up.
    int RemainingAt(qint64 now) const
    {
        if (!running || endsAt <= now)
            return 0;
        return int((endsAt - now + 999) / 1000);
    }

    friend bool operator==(const PulseStatus&, const PulseStatus&) = default;
};

// All that the surfaces show of the board, as last read.
struct BoardSnapshot {
    // As the last read gave them: unknown before the first read of the open
    // board and after a read that failed.
    Level outputs[2] = {Level::Unknown, Level::Unknown};  // Power1, Power2
    Level inputs[2] = {Level::Unknown, Level::Unknown};   // Input1, Input2
    // The inputs as last read from the open board: a failed read leaves them,
    // for the surfaces whose records have no word for unknown (the LAN,
    // syslog, the window's input boxes).
    Level inputsKept[2] = {Level::Unknown, Level::Unknown};
    // Every output and input of the open board was read at least once since
    // it opened, or failed to read so often that the board is taken not to
    // have it. Until then no surface tells a state: an unread point is not
    // off.
    bool allRead = false;
    BoardStatus board;
    CycleStatus cycle;
    PulseStatus pulses[2];  // Power1, Power2

    friend bool operator==(const BoardSnapshot&, const BoardSnapshot&) = default;
};

// How a switching asked for from another machine ended: its outputs took
// the states asked for (Done); a later request decided otherwise before it
// could be made (Overruled); or the board did not take it or is gone (Failed).
enum class RemoteOutcome { Done, Overruled, Failed };

// A switching of one output or both.
struct SwitchRequest {
    std::optional<bool> to[2];  // Power1, Power2; none leaves the output as it is
    bool readBothBack = false;  // read both outputs back, not only those switched

    static SwitchRequest One(int output, bool on)
    {
        SwitchRequest request;
        request.to[output - 1] = on;
        return request;
    }
};

// The one way to the board for every surface and every rule that switches or
// reads it: the window, the cycle timers, the schedule, the LAN, MQTT. Outputs
// are 1 (Power1) or 2 (Power2).
//
// Requests may run on a thread of their own: a call returns at once, and what
// the board answered reaches the snapshot, the controls, the message list and
// syslog later, on the caller's thread, in the order the board answered.
class IBoardService {
public:
    virtual ~IBoardService() = default;

    // Sends the set-state request of each output in request, Power1 first,
    // then reads back each output switched (or both): its button, its status
    // line, syslog.
    virtual void Switch(const SwitchRequest& request, SwitchSource source) = 0;
    // A switching asked for from another machine (the LAN, MQTT, the web):
    // as Switch, but each output switches at most once per remote-control
    // tick; later requests wait for the next tick, the last one deciding.
    // Whether any output was sent on its way now. ended, when given, learns
    // once how the whole request ended.
    virtual bool SwitchRemote(const SwitchRequest& request, SwitchSource source,
                              std::function<void(RemoteOutcome)> ended = {}) = 0;
    // Reads the output and switches it the other way, then reads it back; a
    // failed read ends as a failed read-back does. Asked from another
    // machine (source Lan, Mqtt or Http), it is held to once per
    // remote-control tick as SwitchRemote is, and so is Pulse. ended, when
    // given, learns how it ended.
    virtual void SwitchOver(int output, SwitchSource source,
                            std::function<void(RemoteOutcome)> ended = {}) = 0;
    // Switches the output to on for seconds (kMinPulseSeconds to
    // kMaxPulseSeconds), then back. A pulse on an output that has one starts
    // its time again; a plain switching of the output (Switch, SwitchRemote,
    // SwitchOver, from any surface) ends it where it stands. started runs
    // once the output was switched and read back (at once when it already
    // was at on). A board lost in mid-pulse: back before the end, the pulse
    // goes on; after, the end state is given to it. notMade, when given,
    // learns when a pulse that waited for the next tick never starts: a later
    // request overruled it (Overruled), or the board went (Failed).
    virtual void Pulse(int output, bool on, int seconds, SwitchSource source,
                       std::function<void()> started,
                       std::function<void(RemoteOutcome)> notMade = {}) = 0;
    // The read-back alone.
    virtual void ReadBack(int output) = 0;
    // Reads both outputs into the snapshot, without a word to anyone; a
    // failed read makes the output unknown. Skipped while one already waits.
    virtual void PollOutputs() = 0;
    // Reads the inputs into the snapshot (a failed read makes them unknown,
    // and keeps the last ones in inputsKept), then runs done. While a read already waits, done runs after that one.
    virtual void PollInputs(std::function<void()> done) = 0;
    // A set-state request alone, with any byte; done learns whether the board
    // took it.
    virtual void SendState(int output, uint8_t value, std::function<void(bool sent)> done) = 0;
    // The cycle timers started or stopped.
    virtual void NoteCycle(const CycleStatus& cycle) = 0;

    virtual const BoardSnapshot& Snapshot() const = 0;
};

} // namespace quorvel
