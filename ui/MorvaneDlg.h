#pragma once

#include "core/Clock.h"
#include "engine/Controller.h"
#include "core/Controls.h"
#include "ui/MessageListWidget.h"
#include "ui/ScheduleEditor.h"
#include "engine/WindowTimers.h"

#include <QDialog>
#include <QHash>
#include <QPoint>
#include <QPointer>

#include <memory>

namespace quorvel {

class CDigitalClock;
class CKitButton;
class CScheduleStore;
class CSettings;

// The program's main window: it owns the controls and hands each of their
// events to the class that holds the rule.
class CMorvaneDlg : public QDialog, public IControls, public IMessageBoxes {
    Q_OBJECT
public:
    CMorvaneDlg(CSettings& settings, CScheduleStore& store, const IClock& clock,
                QWidget* parent = nullptr);
    ~CMorvaneDlg() override;

    // Runs once after construction and before the window is first shown.
    void OnInitDialog();

    QWidget* GetDlgItem(int id) const { return m_controls.value(id); }
    IMessageList& Messages() { return *m_messages; }
    CController& Controller() { return *m_controller; }
    CBoardConnection& Connection() { return m_controller->Connection(); }
    CWindowTimers& Timers() { return m_timers; }
    CDigitalClock* DateDisplay() const { return m_dateDisplay; }
    CDigitalClock* TimeDisplay() const { return m_timeDisplay; }
    // The schedule editor while it is open, else null.
    CSchedule* Editor() const;

    // IControls
    void SetEnabled(int id, bool enabled) override;
    void SetShown(int id, bool shown) override;
    void SetText(int id, const QString& text) override;
    QString Text(int id) const override;
    void SetChecked(int id, bool checked) override;
    void SetPicture(int id, int pictureId) override;
    int SelectedItem(int id) const override;
    void SelectItem(int id, int index) override;
    QString ItemText(int id, int index) const override;
    // IMessageBoxes
    void Show(const QString& text) override;
    void Withdraw(const QString& text) override;
    const CurrentTimeFields& TimeFields() const { return m_controller->Now(); }
    bool SyslogEnabled() const { return m_controller->SyslogEnabled(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    template <typename T> T* Control(int id) const { return static_cast<T*>(GetDlgItem(id)); }
    void SetUpKitButton(int id, int iconId, const QString& tooltip);
    // The names of the outputs and inputs as tooltips and accessible names.
    void ShowPointNames();
    // A point's name with its state ("Power1: ON") as its tooltip and
    // accessible name; the name alone while the state is not known.
    void ShowPointState(int id, const QString& state);
    void CreateClockDisplays();
    void OnScheduleButton();
    void CloseEditor();
    void ConnectHandlers();

    CSettings& m_settings;
    CScheduleStore& m_store;
    const IClock& m_clock;

    QHash<int, QWidget*> m_controls;
    QHash<int, QString> m_pointNames;
    std::unique_ptr<CMessageListWidget> m_messages;
    CDigitalClock* m_dateDisplay = nullptr;
    CDigitalClock* m_timeDisplay = nullptr;
    std::unique_ptr<IClockDisplay> m_dateAdapter;
    std::unique_ptr<IClockDisplay> m_timeAdapter;
    CWindowTimers m_timers;
    std::unique_ptr<CController> m_controller;
    QPointer<CSchedule> m_editor;
    int m_editorOpen = 0;

};

} // namespace quorvel
