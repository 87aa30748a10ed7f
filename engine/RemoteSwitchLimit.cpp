/*
 * Limits remote switching to one per output and tick, and tells the askers how it ended. Each
 * output has a mark for the current tick and room for one waiting item, either a plain state or a
 * kept function, where a newer one displaces the older. Take and TakeOne let a switching go or
 * make it wait, Tick hands out what waited, and Drop fails it when the board closes.
 */
#include "engine/RemoteSwitchLimit.h"

#include <utility>

namespace quorvel {

CRemoteEnding::CRemoteEnding(std::function<void(RemoteOutcome)> ended, int outputs)
    : m_ended(std::move(ended)), m_left(outputs)
{
}

void CRemoteEnding::Settle(RemoteOutcome outcome)
{
    if (m_left <= 0)
        return;
    // The outcome can only get worse, from Done to Overruled to Failed: Failed followed by
    // Overruled stays Failed.
    if (outcome == RemoteOutcome::Failed ||
        (outcome == RemoteOutcome::Overruled && m_outcome == RemoteOutcome::Done))
        m_outcome = outcome;
    // The function is taken out before the call, so it runs once at most, and only for the last
    // output.
    if (--m_left == 0 && m_ended)
        std::exchange(m_ended, nullptr)(m_outcome);
}

void SettleAll(RemoteEndings& endings, RemoteOutcome outcome)
{
    // Taken first: telling one may start another request that adds to a list.
    for (const RemoteEnding& ending : std::exchange(endings, {}))
        ending->Settle(outcome);
}

CRemoteSwitchLimit::Work CRemoteSwitchLimit::Take(const SwitchRequest& request, SwitchSource source,
                                                  const RemoteEnding& ending)
{
    Work now;
    now.source = source;
    RemoteEndings overruled;
    for (int i = 0; i < 2; ++i) {
        if (!request.to[i])
            continue;
        // On, Off, On within one tick: the first On goes out, Off waits, and the second On
        // overrules it. With On, Off, Off both Off requests wait together and share one outcome.
        if (m_switchedThisTick[i] || m_waiting[i]) {
            // The last one decides; one that asked the same goes along.
            if (m_waiting[i] && *m_waiting[i] != *request.to[i]) {
                for (RemoteEnding& waiting : std::exchange(m_waitingEndings[i], {}))
                    overruled.push_back(std::move(waiting));
            }
            m_waiting[i] = request.to[i];
            m_kept[i] = nullptr;
            // A kept function has no state to compare, so it is overruled whatever the new request
            // asks.
            if (RemoteEnding kept = std::exchange(m_keptEnding[i], nullptr))
                overruled.push_back(std::move(kept));
            m_waitingReadsBoth = m_waitingReadsBoth || request.readBothBack;
            m_waitingSource = source;
            if (ending)
                m_waitingEndings[i].push_back(ending);
        } else {
            now.request.to[i] = request.to[i];
            m_switchedThisTick[i] = true;
            if (ending)
                now.endings[i].push_back(ending);
        }
    }
    // If every output has to wait, the read-back waits with them through m_waitingReadsBoth.
    now.request.readBothBack = request.readBothBack && now.Any();
    // Settled after the loop, so a callback that asks for another switching finds both outputs'
    // waiting states up to date.
    SettleAll(overruled, RemoteOutcome::Overruled);
    return now;
}

void CRemoteSwitchLimit::Overrule(int i)
{
    RemoteEndings endings = std::exchange(m_waitingEndings[i], {});
    if (RemoteEnding kept = std::exchange(m_keptEnding[i], nullptr))
        endings.push_back(std::move(kept));
    SettleAll(endings, RemoteOutcome::Overruled);
}

bool CRemoteSwitchLimit::TakeOne(int output, std::function<void()> later, const RemoteEnding& ending)
{
    const int i = output - 1;
    // On true neither later nor ending is used; the switching and its outcome are left to the
    // caller.
    if (!m_switchedThisTick[i]) {
        m_switchedThisTick[i] = true;
        return true;
    }
    m_waiting[i].reset();  // the last one decides
    Overrule(i);
    m_kept[i] = std::move(later);
    m_keptEnding[i] = ending;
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
        m_keptEnding[i] = nullptr;  // what is kept runs now, and tells itself
        due.endings[i] = std::exchange(m_waitingEndings[i], {});
    }
    due.request.readBothBack = m_waitingReadsBoth && due.Any();
    m_waitingReadsBoth = false;
    return due;
}

void CRemoteSwitchLimit::Drop()
{
    // m_switchedThisTick is left alone, so the limit still holds if a board is opened again within
    // the same tick.
    m_waiting[0] = m_waiting[1] = std::nullopt;
    m_kept[0] = m_kept[1] = nullptr;
    m_waitingReadsBoth = false;
    for (int i = 0; i < 2; ++i) {
        // The kept function's ending joins the waiting ones, so one call fails them all.
        if (m_keptEnding[i])
            m_waitingEndings[i].push_back(std::exchange(m_keptEnding[i], nullptr));
        SettleAll(m_waitingEndings[i], RemoteOutcome::Failed);
    }
}

} // namespace quorvel
