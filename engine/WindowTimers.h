#pragma once

#include "core/Controls.h"

#include <QObject>
#include <QTimer>

#include <functional>

namespace quorvel {

// The six timers of the main window, one QTimer per id; each tick calls
// the handler with the timer's id.
//
// A tick may open a message box, whose event loop runs until the user
// closes it. Qt does not fire a timer again while its timeout is still being
// handled, so a tick is not run inside the timeout: the timeout only posts it.
// The timer is then free at once and keeps its period under any box, and a
// box opened by a tick sees later ticks of every id, its own included.
class CWindowTimers final : public QObject, public ITimers {
    Q_OBJECT
public:
    explicit CWindowTimers(std::function<void(int id)> onTick, QObject* parent = nullptr);

    void Start(int id) override;
    void Stop(int id) override;
    bool IsRunning(int id) const override;

private:
    QTimer* Timer(int id) const;
    void Post(int id);

    std::function<void(int id)> m_onTick;
    QTimer m_timers[kHousekeepingTimer];
    // Counts the starts and stops of each timer: a tick posted before one of
    // them is dropped, as the timer that fired it no longer runs that way.
    unsigned m_runs[kHousekeepingTimer] = {};
};

} // namespace quorvel
