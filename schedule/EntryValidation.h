#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

namespace quorvel {

// What the editor's controls can give for an entry: the pickers' formats and
// the words of the two drop-down lists, each list in its sorted order.
inline constexpr char kEntryDateFormat[] = "yyyy/MM/dd";
inline constexpr char kEntryTimeFormat[] = "HH:mm:ss";
inline constexpr const char* kOutputWords[] = {"Power1", "Power2"};
inline constexpr const char* kCommandWords[] = {"OFF", "ON"};

// Which button runs the check; it decides how a rejected end date is repaired.
enum class EntryMode { None, New, Edit };

enum EntryCheckResult : int {
    kEntryAccepted = 0,
    kStartDateRejected = 1,
    kEndDateRejected = 2,
    kSettingTimeRejected = 3,
};

struct EntryCheckInput {
    EntryMode mode = EntryMode::None;
    QString startDate;  // start picker text, "yyyy/MM/dd"
    QString endDate;    // end picker text, "yyyy/MM/dd"
    QString time;       // time picker text, "HH:mm:ss"
    QDateTime now;      // the one reading every check compares with
    QDateTime fresh;    // a later reading, used only by the repairs
    QDate rememberedEndDate;  // end date of the row clicked last (mode Edit)
};

struct EntryCheck {
    int result = kEntryAccepted;
    QString message;   // text of the OK box; empty when accepted
    QDateTime repair;  // new value of the rejected picker; null when accepted
};

// Checks an entry of the schedule editor: the start date must not be before
// today, the end date not before the start date, and the last run (the end
// date at the setting time) not before now. The first failure decides the
// result, its message and the value its picker is set back to.
EntryCheck ValidateEntry(const EntryCheckInput& input);

} // namespace quorvel
