#include "engine/WindowTimers.h"

namespace quorvel {

CWindowTimers::CWindowTimers(std::function<void(int id)> onTick, QObject* parent)
    : QObject(parent), m_onTick(std::move(onTick))
{
    for (int id = kClockTimer; id <= kHousekeepingTimer; ++id) {
        QTimer* timer = Timer(id);
        timer->setInterval(TimerPeriodMs(id));
        // The schedule needs a pass in every second: its timer must not drift.
        timer->setTimerType(id == kHousekeepingTimer ? Qt::PreciseTimer : Qt::CoarseTimer);
        connect(timer, &QTimer::timeout, this, [this, id] { Post(id); });
    }
}

QTimer* CWindowTimers::Timer(int id) const
{
    if (id < kClockTimer || id > kHousekeepingTimer)
        return nullptr;
    return const_cast<QTimer*>(&m_timers[id - 1]);
}

void CWindowTimers::Post(int id)
{
    const unsigned run = m_runs[id - 1];
    QMetaObject::invokeMethod(
        this,
        [this, id, run] {
            if (m_runs[id - 1] == run && Timer(id)->isActive())
                m_onTick(id);
        },
        Qt::QueuedConnection);
}

void CWindowTimers::Start(int id)
{
    if (QTimer* timer = Timer(id)) {
        ++m_runs[id - 1];
        timer->start();  // restarts a running timer
    }
}

void CWindowTimers::Stop(int id)
{
    if (QTimer* timer = Timer(id)) {
        ++m_runs[id - 1];
        timer->stop();
    }
}

bool CWindowTimers::IsRunning(int id) const
{
    const QTimer* timer = Timer(id);
    return timer && timer->isActive();
}

} // namespace quorvel
