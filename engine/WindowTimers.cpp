#include "engine/WindowTimers.h"

namespace quorvel {

CWindowTimers::CWindowTimers(std::function<void(int id)> onTick, QObject* parent) : QObject(parent)
{
    for (int id = kClockTimer; id <= kHousekeepingTimer; ++id) {
        QTimer* timer = Timer(id);
        timer->setInterval(TimerPeriodMs(id));
        // The schedule needs a pass in every second: its timer must not drift.
        timer->setTimerType(id == kHousekeepingTimer ? Qt::PreciseTimer : Qt::CoarseTimer);
        connect(timer, &QTimer::timeout, this, [onTick, id] { onTick(id); });
    }
}

QTimer* CWindowTimers::Timer(int id) const
{
    if (id < kClockTimer || id > kHousekeepingTimer)
        return nullptr;
    return const_cast<QTimer*>(&m_timers[id - 1]);
}

void CWindowTimers::Start(int id)
{
    if (QTimer* timer = Timer(id))
        timer->start();  // restarts a running timer
}

void CWindowTimers::Stop(int id)
{
    if (QTimer* timer = Timer(id))
        timer->stop();
}

bool CWindowTimers::IsRunning(int id) const
{
    const QTimer* timer = Timer(id);
    return timer && timer->isActive();
}

} // namespace quorvel
