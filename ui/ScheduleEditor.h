#pragma once

#include "core/Clock.h"
#include "core/Controls.h"
#include "schedule/EntryValidation.h"

#include <QDialog>
#include <QHash>
#include <QPoint>
#include <QTimer>

#include <functional>
#include <optional>

namespace quorvel {

class CScheduleStore;
struct DialogUnits;
struct ScheduleEntry;
struct StoreResult;

// The schedule editor: a modeless window that lists the schedule records and
// appends, changes and deletes them through the store. Its owner creates it,
// calls OnInitDialog, shows it, and destroys it after closed().
class CSchedule : public QDialog {
    Q_OBJECT
public:
    // Asks a Yes/No question with the given text and title; true means Yes.
    using QuestionFunction = std::function<bool(const QString& text, const QString& title)>;

    CSchedule(CScheduleStore& store, const IClock& clock, IMessageBoxes& boxes,
              QuestionFunction ask, QWidget* owner = nullptr);
    ~CSchedule() override;

    // Runs once after construction and before the window is first shown.
    void OnInitDialog();
    // Refills the list from the store and resets the buttons, pickers and choices.
    void ReloadList();
    // Fills the pickers and choices from the selected row.
    void OnRowClick();
    void OnNew();
    void OnEdit();
    void OnDel();
    void OnDelAll();
    void OnClockTick();
    // Exit button and Escape: stops the clock, hides the window, emits closed().
    void OnExit();

    QWidget* GetDlgItem(int id) const { return m_controls.value(id); }

signals:
    void closed();

public slots:
    void reject() override;

private:
    template <typename T> T* Control(int id) const { return static_cast<T*>(GetDlgItem(id)); }
    void PlaceBesideOwner(QWidget* owner, const DialogUnits& units);
    void SetUpKitButton(int id, int iconId, const QString& tooltip);
    void SetPickerFormats();
    void SetPickers(const QDateTime& value);
    void SelectDefaultChoices();
    void UpdateDelAll();
    std::optional<int> SelectedRow() const;
    ScheduleEntry ReadEntry();
    int ValidateEntry();
    bool Report(const StoreResult& result);

    CScheduleStore& m_store;
    const IClock& m_clock;
    IMessageBoxes& m_boxes;
    QuestionFunction m_ask;

    QHash<int, QWidget*> m_controls;
    QTimer m_clockTimer;
    CurrentTimeFields m_time;
    EntryMode m_mode = EntryMode::None;
    int m_result = kEntryAccepted;
    QDate m_rememberedEndDate;

};

} // namespace quorvel
