/*
 * Judges a board's records against the states asked for and turns the outcome into an exit code.
 */
#include "tools/quorvelctl/CtlProgress.h"

#include "tools/quorvelctl/CtlOptions.h"

namespace quorvel::ctl {

bool Shows(const remote::BoardStates& states, bool power1, bool power2)
{
    return (states.power1 != 0) == power1 && (states.power2 != 0) == power2;
}

CSetProgress::Step CSetProgress::Take(const remote::StatusReport& record, bool asked)
{
    // A change notification counts even before set has asked; a status record does not.
    if (!record.change && !asked)
        return Step::Passed;
    if (Shows(record.states, m_power1, m_power2))
        return Step::Confirmed;
    // Stays set, so one answer with other states is enough for kExitNotReached at the deadline.
    m_answered = true;
    return Step::Other;
}

int CSetProgress::ExitAtDeadline() const
{
    return m_answered ? kExitNotReached : kExitNoAnswer;
}

int WatchExitAtDeadline(int printed, int count)
{
    if (printed == 0 || (count != 0 && printed < count))
        return kExitNoAnswer;
    return kExitOk;
}

} // namespace quorvel::ctl
