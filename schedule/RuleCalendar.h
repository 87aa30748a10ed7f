#pragma once

#include "schedule/RepeatRule.h"

#include <QDate>

#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel {

// One moment at which a rule switches.
struct RuleMoment {
    int64_t moment = 0;  // seconds since the epoch
    QDate day;           // the local day the rule runs for (its weekday and dates)
};

// The moments, in time order, at which an enabled rule switches in
// [from, to): on each local day its weekdays and dates allow, at its time of
// day or at its sun event plus its offset, in local time (a time in the hour
// skipped when clocks go forward runs just after the jump; one in the hour
// repeated when they go back runs once, at its first showing). A sun event
// needs a location; a day on which the sun does not rise or set (polar night,
// midnight sun), or any sun day without a location, is left out and added to
// skipped when it is given. A disabled rule has no moments.
std::vector<RuleMoment> RuleMomentsBetween(const RepeatRule& rule, int64_t from, int64_t to,
                                           const std::optional<GeoLocation>& location,
                                           std::vector<QDate>* skipped = nullptr);

} // namespace quorvel
