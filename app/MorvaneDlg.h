#pragma once

#include "Clock.h"
#include "MessageListWidget.h"

#include <QDialog>
#include <QHash>
#include <QPoint>

#include <memory>

namespace quorvel {

class CKitButton;
class CScheduleStore;
class CSettings;

// The program's main window: it owns the controls and hands each of their
// events to the class that holds the rule.
class CMorvaneDlg : public QDialog {
    Q_OBJECT
public:
    CMorvaneDlg(CSettings& settings, CScheduleStore& store, const IClock& clock,
                QWidget* parent = nullptr);
    ~CMorvaneDlg() override;

    // Runs once after construction and before the window is first shown.
    void OnInitDialog();

    QWidget* GetDlgItem(int id) const { return m_controls.value(id); }
    IMessageList& Messages() { return *m_messages; }
    const CurrentTimeFields& TimeFields() const { return m_now; }
    bool SyslogEnabled() const { return m_syslogEnabled; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    template <typename T> T* Control(int id) const { return static_cast<T*>(GetDlgItem(id)); }
    void SetUpKitButton(int id, int iconId, const QString& tooltip);
    void StartSyslogControls();
    void RefreshTimeFields();

    CSettings& m_settings;
    CScheduleStore& m_store;
    const IClock& m_clock;

    QHash<int, QWidget*> m_controls;
    std::unique_ptr<CMessageListWidget> m_messages;
    CurrentTimeFields m_now;
    bool m_syslogEnabled = false;

    // Dragging by the background where the window system cannot do it.
    bool m_dragging = false;
    QPoint m_dragOffset;
};

} // namespace quorvel
