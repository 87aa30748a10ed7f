/*
 * Checks the texts of an entry in a fixed order, start date, end date, then last run, and returns
 * at the first failure with a message and a replacement value. Later checks rely on the earlier
 * ones having passed. Comparisons use one reading of the clock cut to whole seconds, while the
 * repairs draw on a later one.
 */
#include "schedule/EntryValidation.h"

#include "schedule/ScheduleRecord.h"

#include <tuple>

namespace quorvel {
namespace {

// A local date and time to the whole second, compared field by field, so
// that neither time zones nor daylight saving can move a value.
struct Moment {
    int year, month, day, hour, minute, second;

    // The order of the fields is the order of comparison, so the year must stay first and the
    // second last.
    auto Key() const { return std::tie(year, month, day, hour, minute, second); }
    bool operator<(const Moment& other) const { return Key() < other.Key(); }
};

Moment At(const DateParts& date, int hour, int minute, int second)
{
    return {date.year, date.month, date.day, hour, minute, second};
}

Moment At(const DateParts& date, const QTime& time)
{
    return At(date, time.hour(), time.minute(), time.second());
}

DateParts PartsOf(const QDate& date)
{
    return {date.year(), date.month(), date.day()};
}

QDateTime ToSeconds(const QDateTime& t)
{
    const QTime time = t.time();
    return QDateTime(t.date(), QTime(time.hour(), time.minute(), time.second()));
}

} // namespace

EntryCheck ValidateEntry(const EntryCheckInput& input)
{
    const QDateTime now = ToSeconds(input.now);
    const Moment nowMoment = At(PartsOf(now.date()), now.time());

    const DateParts startDate = ReadDateText(input.startDate);
    // Both dates borrow the current time of day, so only the days differ: a start date of today
    // equals now and passes.
    const Moment start = At(startDate, now.time());
    if (start < nowMoment)
        return {kStartDateRejected, QStringLiteral("Start Date Wrong !!"), ToSeconds(input.fresh)};

    const DateParts endDate = ReadDateText(input.endDate);
    const Moment end = At(endDate, now.time());
    if (end < start) {
        // An edited row gets its remembered end date back, at midnight; in the other modes the end
        // moves to the start date.
        const QDateTime repair =
            input.mode == EntryMode::Edit
                ? QDateTime(input.rememberedEndDate, QTime(0, 0))
                : QDateTime(QDate(startDate.year, startDate.month, startDate.day), now.time());
        return {kEndDateRejected, QStringLiteral("End Date < Start Date !!"), repair};
    }

    // An empty time (a picker that shows none) has no last run to allow.
    const TimeParts time = ReadTimeText(input.time);
    // Equal to now still passes: with an end date of today and now at 14:30:05, 14:30:05 is
    // accepted and 14:30:04 rejected.
    const Moment lastRun = At(endDate, time.hour, time.minute, time.second);
    if (input.time.isEmpty() || lastRun < nowMoment) {
        const QDateTime fresh = ToSeconds(input.fresh);
        const QTime t = fresh.time();
        return {kSettingTimeRejected,
                QString::asprintf("Setting Time < Now {%d:%d:%d} !!", t.hour(), t.minute(), t.second()),
                fresh.addSecs(60)};
    }
    return {};
}

} // namespace quorvel
