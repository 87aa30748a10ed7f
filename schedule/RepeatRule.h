#pragma once

#include <QDate>
#include <QString>

#include <cstdint>
#include <optional>

namespace quorvel {

// What a rule's moment of the day is counted from.
enum class RuleAnchor { Clock, Sunrise, Sunset, CivilDawn, CivilDusk };

// Weekday bits: Monday is bit 0 and Sunday bit 6 (QDate::dayOfWeek() - 1).
constexpr uint8_t kEveryWeekday = 0x7f;

// A switching that repeats on chosen weekdays, at a time of day or at a sun
// event moved by an offset, between an optional first and last date. Rules
// live beside the schedule records, in a table of their own.
struct RepeatRule {
    int64_t id = 0;
    int output = 0;  // 0 Power1, 1 Power2
    bool on = true;
    uint8_t weekdays = kEveryWeekday;
    RuleAnchor anchor = RuleAnchor::Clock;
    int secondOfDay = 0;    // with RuleAnchor::Clock: 0 to 86399
    int offsetMinutes = 0;  // with a sun event: -720 to 720
    std::optional<QDate> firstDate, lastDate;
    bool enabled = true;
    bool catchUp = false;   // set the output at start as the rules would have by now
    QString name;
    // The last moment it switched at (seconds since the epoch), 0 for never:
    // a moment is not run twice, whatever the clock does.
    int64_t lastRun = 0;
};

// Where the sun events are reckoned for; east and north are positive.
struct GeoLocation {
    double latitude = 0;
    double longitude = 0;
};

} // namespace quorvel
