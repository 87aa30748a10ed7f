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
};

// Messages for the syslog server; the notifier decides whether syslog is on.
class ISyslog {
public:
    virtual ~ISyslog() = default;
    virtual void Notify(int facility, int severity, int tag, const QString& text) = 0;
};

} // namespace quorvel
