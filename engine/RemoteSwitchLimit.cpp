#include "engine/RemoteSwitchLimit.h"

#include <utility>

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
            m_kept[i] = nullptr;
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

bool CRemoteSwitchLimit::TakeOne(int output, std::function<void()> later)
{
    const int i = output - 1;
    if (!m_switchedThisTick[i]) {
        m_switchedThisTick[i] = true;
        return true;
    }
    m_waiting[i].reset();  // the last one decides
    m_kept[i] = std::move(later);
    return false;
}

CRemoteSwitchLimit::Work CRemoteSwitchLimit::Tick()
{
    Work due;
    due.source = m_waitingSource;
    for (int i = 0; i < 2; ++i) {
        // What is kept marks its tick itself when it runs.
        m_switchedThisTick[i] = m_waiting[i].has_value();
        due.request.to[i] = m_waiting[i];
        m_waiting[i].reset();
        due.kept[i] = std::exchange(m_kept[i], nullptr);
    }
    due.request.readBothBack = m_waitingReadsBoth && due.Any();
    m_waitingReadsBoth = false;
    return due;
}

void CRemoteSwitchLimit::Drop()
{
    m_waiting[0] = m_waiting[1] = std::nullopt;
    m_kept[0] = m_kept[1] = nullptr;
    m_waitingReadsBoth = false;
}

} // namespace quorvel
