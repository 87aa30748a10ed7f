#include "schedule/RuleCalendar.h"

#include "schedule/ScheduleExecutor.h"
#include "schedule/SunEvents.h"

#include <algorithm>
#include <ctime>

namespace quorvel {
namespace {

// The local date of a moment, straight from the C library, as LocalMoment
// reads the zone.
QDate LocalDateOf(int64_t moment)
{
    const std::time_t seconds = std::time_t(moment);
    std::tm local{};
    localtime_r(&seconds, &local);
    return QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

bool RunsOn(const RepeatRule& rule, const QDate& day)
{
    if (!(rule.weekdays & (1u << (day.dayOfWeek() - 1))))
        return false;
    if (rule.firstDate && day < *rule.firstDate)
        return false;
    if (rule.lastDate && day > *rule.lastDate)
        return false;
    return true;
}

SunEvent EventOf(RuleAnchor anchor)
{
    switch (anchor) {
    case RuleAnchor::Sunrise:
        return SunEvent::Sunrise;
    case RuleAnchor::Sunset:
        return SunEvent::Sunset;
    case RuleAnchor::CivilDawn:
        return SunEvent::CivilDawn;
    default:
        return SunEvent::CivilDusk;
    }
}

} // namespace

std::vector<RuleMoment> RuleMomentsBetween(const RepeatRule& rule, int64_t from, int64_t to,
                                           const std::optional<GeoLocation>& location,
                                           std::vector<QDate>* skipped)
{
    std::vector<RuleMoment> moments;
    if (!rule.enabled || to <= from)
        return moments;
    // The days whose own hours meet [from, to) are the ones reported as
    // skipped. A sun event moved by up to twelve hours, or a time pushed on
    // by a clock change, can land on the day before or after the rule's day,
    // so one more day on each side is looked at for moments.
    const QDate firstMet = LocalDateOf(from);
    const QDate lastMet = LocalDateOf(to - 1);
    for (QDate day = firstMet.addDays(-1); day <= lastMet.addDays(1); day = day.addDays(1)) {
        if (!RunsOn(rule, day))
            continue;
        std::optional<int64_t> moment;
        if (rule.anchor == RuleAnchor::Clock) {
            const int second = std::clamp(rule.secondOfDay, 0, 24 * 60 * 60 - 1);
            moment = LocalMoment({day.year(), day.month(), day.day()},
                                 {second / 3600, second / 60 % 60, second % 60});
        } else {
            if (location)
                moment = SunEventOn(EventOf(rule.anchor), day, *location);
            if (moment)
                *moment += int64_t(rule.offsetMinutes) * 60;
            else if (skipped && day >= firstMet && day <= lastMet)
                skipped->push_back(day);
        }
        if (moment && *moment >= from && *moment < to)
            moments.push_back({*moment, day});
    }
    // Days come in order, but offsets can make a later day's moment earlier.
    std::stable_sort(moments.begin(), moments.end(),
                     [](const RuleMoment& a, const RuleMoment& b) { return a.moment < b.moment; });
    return moments;
}

} // namespace quorvel
