#pragma once

#include <QString>

namespace quorvel {

// The cycle timers as a surface other than the window starts and stops them:
// the rules of the "Timer Start" / "Timer Stop" button, with the text the
// button would show in a box handed back instead, for the surface to say.
class ICycleControl {
public:
    virtual ~ICycleControl() = default;
    // As typing the periods into the two boxes and pressing "Timer Start"
    // while the cycle is stopped: empty when it runs now, else the refusal.
    virtual QString StartCycle(int seconds1, int seconds2) = 0;
    // As pressing "Timer Stop" while it runs: empty when it is stopped now.
    virtual QString StopCycle() = 0;
};

} // namespace quorvel
