#include "engine/RemoteSwitchLimit.h"

namespace quorvel {

CRemoteSwitchLimit::Work CRemoteSwitchLimit::Take(const SwitchRequest& request, SwitchSource source)
{
    Work now;
    now.source = source;
    for (int i = 0; i < 2; ++i) {
        if (!request.to[i])
            continue;
        if (m_switchedThisTick[i] || m_waiting[i]) {
            m_waiting[i] = request.to[i];  // the last one decides
            m_waitingReadsBoth = m_waitingReadsBoth || request.readBothBack;
            m_waitingSource = source;
        } else {
            now.request.to[i] = request.to[i];
            m_switchedThisTick[i] = true;
        }
    }
    now.request.readBothBack = request.readBothBack && now.Any();
    return now;
}

CRemoteSwitchLimit::Work CRemoteSwitchLimit::Tick()
{
    Work due;
    due.source = m_waitingSource;
    for (int i = 0; i < 2; ++i) {
        m_switchedThisTick[i] = m_waiting[i].has_value();
        due.request.to[i] = m_waiting[i];
        m_waiting[i].reset();
    }
    due.request.readBothBack = m_waitingReadsBoth && due.Any();
    m_waitingReadsBoth = false;
    return due;
}

void CRemoteSwitchLimit::Drop()
{
    m_waiting[0] = m_waiting[1] = std::nullopt;
    m_waitingReadsBoth = false;
}

} // namespace quorvel
