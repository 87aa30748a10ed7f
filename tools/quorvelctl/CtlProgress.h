#pragma once

// How quorvelctl's set and watch conclude: which of a board's records confirm
// a switch, which count as the board's answer with other states, and the exit
// code when the time is up.

#include "net/RemoteRecords.h"

namespace quorvel::ctl {

// Whether the states show Power1 and Power2 as asked (a nonzero state is on).
bool Shows(const remote::BoardStates& states, bool power1, bool power2);

// set, after its switch command went out. The board answers in two ways: a
// change notification when its states changed, and a status record when it
// is asked. A status record counts only once set has asked (after the switch
// command, from the same socket, so the board has taken the command before
// it answers); an earlier one may answer another client's request made
// before the switch was taken.
class CSetProgress {
public:
    CSetProgress(bool power1, bool power2) : m_power1(power1), m_power2(power2) {}

    enum class Step {
        Confirmed,  // the board shows the states asked for
        Other,      // the board answered with other states
        Passed,     // a status record before set asked: not an answer
    };
    // One record of the board; asked: set has sent its status request.
    Step Take(const remote::StatusReport& record, bool asked);

    // When the timeout is over without a confirmation: kExitNotReached when
    // the board answered with other states, kExitNoAnswer when it gave no
    // answer (it did not hear, or did not take, the command in time).
    int ExitAtDeadline() const;
    bool Answered() const { return m_answered; }

private:
    bool m_power1;
    bool m_power2;
    bool m_answered = false;
};

// watch, when its timeout is over: kExitNoAnswer when it printed nothing or
// fewer notifications than --count asked for (count 0: no count), else 0.
int WatchExitAtDeadline(int printed, int count);

} // namespace quorvel::ctl
