#pragma once

#include "core/Clock.h"
#include "schedule/EntryValidation.h"
#include "schedule/RepeatRule.h"
#include "schedule/ScheduleRecord.h"

#include <QDialog>
#include <QHash>
#include <QPoint>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorvel {

class CRuleStore;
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
    // Shows an OK box with the given text over the given window.
    using BoxFunction = std::function<void(const QString& text, QWidget* parent)>;
    // Asks a Yes/No question with the given text and title; true means Yes.
    using QuestionFunction = std::function<bool(const QString& text, const QString& title)>;

    // The editor's own boxes (rejected entries, store errors) come up over
    // the editor; the question of DEL ALL has no owner window. The next
    // switchings reckon sun rules for location; without one they have none.
    CSchedule(CScheduleStore& store, const IClock& clock, BoxFunction show, QuestionFunction ask,
              std::optional<GeoLocation> location, QWidget* owner = nullptr);
    ~CSchedule() override;

    // Runs once after construction and before the window is first shown.
    void OnInitDialog();
    // Refills the list from the store and resets the buttons, pickers and choices.
    void ReloadList();
    // Fills the pickers and choices from the selected row. A picker whose
    // cell cannot be read shows dashes, and EDIT stays disabled.
    void OnRowClick();
    void OnNew();
    void OnEdit();
    void OnDel();
    void OnDelAll();
    // Updates the clock line, and the next switchings when the minute turned.
    void OnClockTick();
    // Opens the rules window and waits until it closes.
    void OnRules();
    // Fills the next switchings from the records and rules read last.
    void RefreshNextSwitchings();
    // Exit button and Escape: stops the clock, hides the window, emits closed().
    void OnExit();

    QWidget* GetDlgItem(int id) const { return m_controls.value(id); }

signals:
    void closed();

public slots:
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    template <typename T> T* Control(int id) const { return static_cast<T*>(GetDlgItem(id)); }
    void PlaceBesideOwner(QWidget* owner, const DialogUnits& units);
    void SetUpKitButton(int id, int iconId, const QString& tooltip);
    void SetPickerFormats();
    void SetPickers(const QDateTime& value);
    void SetPickerDate(int id, const QDate& date);
    void SetPickerTime(const QTime& time);
    void ShowUnreadable(int id);
    // The picker's text, empty while it shows no value.
    QString PickerText(int id) const;
    void ShowBox(const QString& text);
    void SelectDefaultChoices();
    void UpdateDelAll();
    std::optional<int> SelectedRow() const;
    // The record a row shows, with the row id it was read with.
    ScheduleRecord ShownRecord(int row) const;
    ScheduleEntry ReadEntry();
    int ValidateEntry();
    bool Report(const StoreResult& result);
    void ReadRules();

    CScheduleStore& m_store;
    const IClock& m_clock;
    BoxFunction m_show;
    QuestionFunction m_ask;

    QHash<int, QWidget*> m_controls;
    QTimer m_clockTimer;
    CurrentTimeFields m_time;
    EntryMode m_mode = EntryMode::None;
    int m_result = kEntryAccepted;
    QDate m_rememberedEndDate;

    // What the next switchings are reckoned from: the records the list shows,
    // the rules as read last, the place for sun rules, and the minute they
    // were reckoned for.
    std::unique_ptr<CRuleStore> m_ruleStore;
    std::vector<ScheduleRecord> m_shownRecords;
    std::vector<RepeatRule> m_rules;
    QString m_rulesProblem;
    std::optional<GeoLocation> m_location;
    int64_t m_nextMinute = -1;
};

} // namespace quorvel
