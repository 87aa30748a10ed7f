#pragma once

// Stand-ins for the main window's parts (controls, boxes, timers, clock
// displays, syslog, clock), for testing the rules that use them.

#include "core/Clock.h"
#include "core/ControlIds.h"
#include "core/Controls.h"

#include <QMap>
#include <QStringList>

#include <set>

namespace quorvel::test {

struct ControlState {
    bool enabled = true;
    bool shown = true;
    bool checked = false;
    QString text;
    int picture = 0;
    int selected = 0;
};

class FakeControls final : public IControls {
public:
    QMap<int, ControlState> state;
    QStringList portItems;

    FakeControls()
    {
        for (int n = 1; n <= 15; ++n)
            portItems << QStringLiteral("COM%1").arg(n);
        portItems << QString();
    }

    void SetEnabled(int id, bool enabled) override { state[id].enabled = enabled; }
    void SetShown(int id, bool shown) override { state[id].shown = shown; }
    void SetText(int id, const QString& text) override { state[id].text = text; }
    QString Text(int id) const override { return state.value(id).text; }
    void SetChecked(int id, bool checked) override { state[id].checked = checked; }
    void SetPicture(int id, int pictureId) override { state[id].picture = pictureId; }
    int SelectedItem(int id) const override { return state.value(id).selected; }
    void SelectItem(int id, int index) override { state[id].selected = index; }
    QString ItemText(int, int index) const override { return portItems.value(index); }

    bool Enabled(int id) const { return state.value(id).enabled; }
    QString SelectedPort() const { return portItems.value(SelectedItem(IDC_PORT_LIST)); }
};

class RecordedBoxes final : public IMessageBoxes {
public:
    QStringList texts;
    void Show(const QString& text) override { texts << text; }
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
