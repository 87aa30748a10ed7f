#include "engine/WindowTimers.h"

#include <QDateTime>

namespace quorvel {
namespace {

// The schedule's pass comes just after each second of the clock begins, so
// a record due in a second is carried out at its start, not up to a second
// later; the margin keeps a tick that fires a little early in the second.
constexpr int kAfterSecondMs = 15;

int MsToNextSecond()
{
    return int(1000 - QDateTime::currentMSecsSinceEpoch() % 1000);
}

} // namespace

CWindowTimers::CWindowTimers(std::function<void(int id)> onTick, QObject* parent)
    : QObject(parent), m_onTick(std::move(onTick))
{
    for (int id = kClockTimer; id <= kHousekeepingTimer; ++id) {
        QTimer* timer = Timer(id);
        timer->setInterval(TimerPeriodMs(id));
        // The schedule needs a pass in every second: its timer must not drift.
        timer->setTimerType(id == kHousekeepingTimer ? Qt::PreciseTimer : Qt::CoarseTimer);
        connect(timer, &QTimer::timeout, this, [this, id, timer] {
            // The first tick of an aligned start came; the period follows.
            if (timer->interval() != TimerPeriodMs(id))
                timer->setInterval(TimerPeriodMs(id));
            Post(id);
        });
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
        // restarts a running timer
        if (id == kHousekeepingTimer)
            timer->start(MsToNextSecond() + kAfterSecondMs);
        else
            timer->start(TimerPeriodMs(id));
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
