#pragma once

#include "schedule/RepeatRule.h"
#include "schedule/ScheduleRecord.h"

#include <QJsonArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel {

// One switching the schedule will make.
struct PlannedSwitching {
    enum class Source { Record, Rule };
    int64_t moment = 0;  // seconds since the epoch
    int output = 0;      // 0 Power1, 1 Power2
    bool on = false;
    Source source = Source::Record;
    int64_t id = 0;      // the record's row id or the rule's id
    int position = 0;    // the record's position, for its order within a second
};

// Every switching that the records and the rules make after now and before
// days days from now, in the order the passes make them: by moment, and
// within one second the records in position order, then the rules in id
// order. A record runs on each day from its start to its end at its time,
// but not again on a day it is marked done for; a rule does not run again
// at or before its last run.
std::vector<PlannedSwitching> PreviewSwitchings(const std::vector<ScheduleRecord>& records,
                                                const std::vector<RepeatRule>& rules,
                                                int64_t now, int days,
                                                const std::optional<GeoLocation>& location);

// A local moment as ISO 8601 with its offset from UTC: 2027-03-28T03:30:00+02:00.
QString MomentText(int64_t moment);

// {"moment", "output": "Power1"/"Power2", "state": "ON"/"OFF",
//  "source": {"record": row id} or {"rule": id}}
QJsonArray PreviewJson(const std::vector<PlannedSwitching>& switchings);
// One line: moment, output, state and source, in columns.
QString PreviewLine(const PlannedSwitching& switching);

// How far the preview may look ahead, in days.
constexpr int kMaxPreviewDays = 366;

} // namespace quorvel
