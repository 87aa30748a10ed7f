#pragma once

#include <QString>

namespace quorvel {

// The main window's controls as the program's rules see them, by control id.
// The window implements it over its widgets; tests record what is set.
class IControls {
public:
    virtual ~IControls() = default;
    virtual void SetEnabled(int id, bool enabled) = 0;
    virtual void SetShown(int id, bool shown) = 0;
    virtual void SetText(int id, const QString& text) = 0;
    virtual QString Text(int id) const = 0;
    virtual void SetChecked(int id, bool checked) = 0;
    virtual void SetPicture(int id, int pictureId) = 0;
    // Drop-down lists.
    virtual int SelectedItem(int id) const = 0;
    virtual void SelectItem(int id, int index) = 0;
    virtual QString ItemText(int id, int index) const = 0;
};

// Modal message boxes with an OK button, as the rules raise them.
class IMessageBoxes {
public:
    virtual ~IMessageBoxes() = default;
    virtual void Show(const QString& text) = 0;
    // Closes a box with this text that is still on screen, once what it
    // reported no longer holds. Boxes that never stay on screen have nothing
    // to take back.
    virtual void Withdraw(const QString& text) { (void)text; }
};

// The syslog notifier as its callers see it: they send only while it is on.
class ISyslog {
public:
    virtual ~ISyslog() = default;
    virtual bool Enabled() const = 0;
    virtual void Send(int facility, int severity, int tag, const QString& text) = 0;
};

// Sends to syslog when a notifier is there and on.
inline void NotifySyslog(ISyslog* syslog, int facility, int severity, int tag, const QString& text)
{
    if (syslog && syslog->Enabled())
        syslog->Send(facility, severity, tag, text);
}

// The window's timers by id, each with its fixed period.
class ITimers {
public:
    virtual ~ITimers() = default;
    // Restarts a timer that already runs.
    virtual void Start(int id) = 0;
    virtual void Stop(int id) = 0;
    virtual bool IsRunning(int id) const = 0;
};

enum TimerId : int {
    kClockTimer = 1,
    kCycleTimer1 = 2,
    kCycleTimer2 = 3,
    kInputTimer = 4,
    kRemoteControlTimer = 5,
    kHousekeepingTimer = 6,
};

constexpr int TimerPeriodMs(int id)
{
    return id == kRemoteControlTimer ? 500 : 1000;
}

} // namespace quorvel
