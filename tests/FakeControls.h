#pragma once

// Stand-ins for the main window's parts (controls, boxes, timers, clock
// displays, syslog, clock), for testing the rules that use them.

#include "core/Clock.h"
#include "core/ControlIds.h"
#include "core/Controls.h"
#include "engine/MemoryControls.h"

#include <QMap>
#include <QStringList>

#include <set>

namespace quorvel::test {

// The window's controls as plain values: the same the headless mode runs on.
using FakeControls = CMemoryControls;
using ControlState = CMemoryControls::State;

class RecordedBoxes final : public IMessageBoxes {
public:
    QStringList texts;
    QStringList withdrawn;
    void Show(const QString& text) override { texts << text; }
    void Withdraw(const QString& text) override { withdrawn << text; }
};

class SettableClock final : public IClock {
public:
    QDateTime now{QDate(2026, 12, 17), QTime(8, 5, 9)};
    QDateTime Now() const override { return now; }
};

class FakeTimers final : public ITimers {
public:
    std::set<int> running;
    void Start(int id) override { running.insert(id); }
    void Stop(int id) override { running.erase(id); }
    bool IsRunning(int id) const override { return running.count(id) > 0; }
};

class RecordedSyslog final : public ISyslog {
public:
    bool enabled = true;
    QStringList sent;  // "facility/severity/tag text"
    bool Enabled() const override { return enabled; }
    void Send(int facility, int severity, int tag, const QString& text) override
    {
        sent << QString("%1/%2/%3 %4").arg(facility).arg(severity).arg(tag).arg(text);
    }
};

} // namespace quorvel::test
