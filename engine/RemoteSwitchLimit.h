#pragma once

#include "core/BoardService.h"

#include <functional>
#include <optional>

namespace quorvel {

// How often the surfaces of other machines (the LAN, MQTT, the web) may
// switch an output: once per remote-control tick. Relays are mechanical; a
// flood of requests must not toggle them thousands of times. The first
// request for an output in a tick is carried out at once; later ones wait
// for the next tick, the last one deciding.
class CRemoteSwitchLimit {
public:
    struct Work {
        SwitchRequest request;  // what to switch now; nothing when no output is set
        SwitchSource source = SwitchSource::Lan;
        // Kept by TakeOne, to run now.
        std::function<void()> kept[2];
        bool Any() const { return request.to[0].has_value() || request.to[1].has_value(); }
    };

    // A request as it comes: the part that may switch now.
    Work Take(const SwitchRequest& request, SwitchSource source);
    // A switching of one output that is no plain request (a pulse, a
    // switch-over): whether it may go now. If not, later is kept to run at
    // the next tick, the last one for the output deciding.
    bool TakeOne(int output, std::function<void()> later);
    // A new tick: what waited, to switch now.
    Work Tick();
    // The board closed: what waited was meant for it, not for the next one.
    void Drop();

private:
    bool m_switchedThisTick[2] = {false, false};
    std::optional<bool> m_waiting[2];
    std::function<void()> m_kept[2];  // never set together with m_waiting
    bool m_waitingReadsBoth = false;
    SwitchSource m_waitingSource = SwitchSource::Lan;
};

} // namespace quorvel
