#pragma once

#include <QDate>
#include <QString>
#include <QTime>

#include <cstdint>
#include <optional>

namespace quorvel {

// One row of the schedule table as the store hands it out: the eight column
// values as text (NULL reads as empty), its position (0 is the header record,
// 1..N the schedule records in append order) and the row's id in the file.
struct ScheduleRecord {
    int position = 0;
    int64_t rowId = 0;
    QString number;
    QString npower;
    QString startDate;
    QString endDate;
    QString time;
    QString power;
    QString execDate;
    QString exec;
};

// The five values a user gives a schedule record.
struct ScheduleEntry {
    QString npower;     // "Power1" or "Power2"
    QString startDate;  // "yyyy/MM/dd"
    QString endDate;    // "yyyy/MM/dd"
    QString time;       // "HH:mm:ss"
    QString power;      // "ON" or "OFF"
};

// Date text: year, month and day split at "/" when the text holds one after
// its first character, else at "-"; each part read as a decimal number.
struct DateParts {
    int year = 0, month = 0, day = 0;
};
DateParts ReadDateText(const QString& text);

// Time text: hours, minutes and seconds split at ":".
struct TimeParts {
    int hour = 0, minute = 0, second = 0;
};
TimeParts ReadTimeText(const QString& text);

// The calendar date a date text names; an invalid date when it names none.
QDate StoredDate(const QString& text);
// The time of day a time text names: three numbers split at ":" that make
// one; nothing otherwise.
std::optional<QTime> StoredTime(const QString& text);

} // namespace quorvel
