#pragma once

#include "core/Controls.h"

#include <QObject>
#include <QTimer>

#include <functional>

namespace quorvel {

// The six timers of the main window, one QTimer per id; each tick calls
// the handler with the timer's id.
class CWindowTimers final : public QObject, public ITimers {
    Q_OBJECT
public:
    explicit CWindowTimers(std::function<void(int id)> onTick, QObject* parent = nullptr);

    void Start(int id) override;
    void Stop(int id) override;
    bool IsRunning(int id) const override;

private:
    QTimer* Timer(int id) const;

    QTimer m_timers[kHousekeepingTimer];
};

} // namespace quorvel
