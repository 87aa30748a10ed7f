/*
 * Tracks the last kept pass and the earliest owed second, from which each new pass works out where
 * to begin.
 */
#include "schedule/PassMark.h"

#include <algorithm>

namespace quorvel {

int64_t CPassMark::FirstSecond(int64_t now) const
{
    int64_t first = now;
    if (m_owedFrom)
        first = std::max(*m_owedFrom, now - (kCatchUpSeconds - 1));
    else if (m_last && now - *m_last == 2)
        first = now - 1;  // timer ticks jitter
    // A clock set back owes nothing ahead of it.
    return std::min(first, now);
}

void CPassMark::Done(int64_t now)
{
    m_last = now;
    m_owedFrom.reset();
    m_overdueReported = false;
}

void CPassMark::Failed(int64_t first)
{
    if (!m_owedFrom)
        m_owedFrom = first;
}

bool CPassMark::TakeOverdueReport(int64_t now)
{
    if (!m_owedFrom || m_overdueReported || *m_owedFrom > now - kCatchUpSeconds)
        return false;
    m_overdueReported = true;
    return true;
}

} // namespace quorvel
