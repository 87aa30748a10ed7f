#pragma once

#include "core/BoardService.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorvel {

// Tells the one who asked for a remote switching how it ended, once every
// output it asked for has: Done when all took their states, else the first
// output's Overruled or Failed, a failure before an overruling.
class CRemoteEnding {
public:
    CRemoteEnding(std::function<void(RemoteOutcome)> ended, int outputs);
    // One output's end.
    void Settle(RemoteOutcome outcome);

private:
    std::function<void(RemoteOutcome)> m_ended;
    int m_left;
    RemoteOutcome m_outcome = RemoteOutcome::Done;
};
using RemoteEnding = std::shared_ptr<CRemoteEnding>;
using RemoteEndings = std::vector<RemoteEnding>;

// Settles each ending in endings with outcome.
void SettleAll(RemoteEndings& endings, RemoteOutcome outcome);

// How often the surfaces of other machines (the LAN, MQTT, the web) may
// switch an output: once per remote-control tick. Relays are mechanical; a
// flood of requests must not toggle them thousands of times. The first
// request for an output in a tick is carried out at once; later ones wait
// for the next tick, the last one deciding. A waiting request that a later
// one overrules is told so at once.
class CRemoteSwitchLimit {
public:
    struct Work {
        SwitchRequest request;  // what to switch now; nothing when no output is set
        SwitchSource source = SwitchSource::Lan;
        // Kept by TakeOne, to run now.
        std::function<void()> kept[2];
        // Whom to tell how each output's switching ended.
        RemoteEndings endings[2];
        bool Any() const { return request.to[0].has_value() || request.to[1].has_value(); }
    };

    // A request as it comes: the part that may switch now. ending, when
    // given, is settled for each output the request sets.
    Work Take(const SwitchRequest& request, SwitchSource source, const RemoteEnding& ending = {});
    // A switching of one output that is no plain request (a pulse, a
    // switch-over): whether it may go now. If not, later is kept to run at
    // the next tick, the last one for the output deciding; ending, when
    // given, is settled if later never runs (overruled, or the board went).
    bool TakeOne(int output, std::function<void()> later, const RemoteEnding& ending = {});
    // A new tick: what waited, to switch now.
    Work Tick();
    // The board closed: what waited was meant for it, not for the next one.
    void Drop();

private:
    // The waiting requests for output i are overruled by a later one.
    void Overrule(int i);

    bool m_switchedThisTick[2] = {false, false};
    std::optional<bool> m_waiting[2];
    RemoteEndings m_waitingEndings[2];  // of the requests m_waiting stands for
    std::function<void()> m_kept[2];  // never set together with m_waiting
    RemoteEnding m_keptEnding[2];     // of what m_kept stands for
    bool m_waitingReadsBoth = false;
    SwitchSource m_waitingSource = SwitchSource::Lan;
};

} // namespace quorvel
