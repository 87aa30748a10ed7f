/*
 * Reckons in memory which switchings the records and rules will make in a stretch of time, and
 * renders the result as JSON or text. PreviewSwitchings collects the moments of records through
 * AddRecord and those of rules through RuleMomentsBetween into one list and sorts it at the end.
 * PreviewJson and PreviewLine take such switchings and share MomentText and OutputText, so both
 * forms name a moment and an output alike. No state is kept between calls.
 */
#include "schedule/SchedulePreview.h"

#include "core/DecimalText.h"
#include "schedule/RuleCalendar.h"
#include "schedule/ScheduleExecutor.h"

#include <QDateTime>
#include <QJsonObject>

#include <algorithm>
#include <ctime>
#include <tuple>

namespace quorvel {
namespace {

// Elapsed seconds, not a calendar day: a window that crosses a daylight-saving change ends at
// another time of day than it began.
constexpr int64_t kDay = 24 * 60 * 60;

QString OutputText(int output)
{
    return output == 0 ? QStringLiteral("Power1") : QStringLiteral("Power2");
}

// The days a record runs on between from and to (from exclusive).
void AddRecord(const ScheduleRecord& record, int64_t from, int64_t to,
               std::vector<PlannedSwitching>* out)
{
    // Start and end share the record's time of day, so they are its first and last possible runs,
    // both included; equal ones leave a single run.
    const TimeParts time = ReadTimeText(record.time);
    const std::optional<int64_t> start = LocalMoment(ReadDateText(record.startDate), time);
    const std::optional<int64_t> end = LocalMoment(ReadDateText(record.endDate), time);
    if (!start || !end || *end < *start)
        return;  // never runs: the executor skips it, or deletes it at its end
    const DateParts armed = ReadDateText(record.execDate);
    const bool doneForArmedDay = ReadDecimal(record.exec) == 1;
    // Any text but exactly "Power1" means the second output, and any power text but "ON" switches
    // off.
    const int output = record.npower == QLatin1String("Power1") ? 0 : 1;
    const bool on = record.power == QLatin1String("ON");
    // A day before from's date may still reach past from in a zone whose
    // clock jumped; a day after to's date cannot.
    const QDate last = QDateTime::fromSecsSinceEpoch(std::min(to, *end)).date();
    // Steps by calendar date, not by 86400 seconds, so the time of day holds across clock changes.
    // With from at noon on March 10 and a time of 08:00:00, the loop begins at March 9, drops the
    // 9th and 10th as not after from, and first keeps March 11.
    for (QDate day = QDateTime::fromSecsSinceEpoch(std::max(from, *start)).date().addDays(-1);
         day <= last; day = day.addDays(1)) {
        const DateParts parts{day.year(), day.month(), day.day()};
        const std::optional<int64_t> due = LocalMoment(parts, time);
        if (!due || *due <= from || *due >= to || *due < *start || *due > *end)
            continue;
        // The done mark covers its one date: marked done for March 11, the record still appears on
        // March 12.
        if (doneForArmedDay && armed.year == parts.year && armed.month == parts.month &&
            armed.day == parts.day)
            continue;
        out->push_back({*due, output, on, PlannedSwitching::Source::Record, record.rowId,
                        record.position});
    }
}

} // namespace

std::vector<PlannedSwitching> PreviewSwitchings(const std::vector<ScheduleRecord>& records,
                                                const std::vector<RepeatRule>& rules,
                                                int64_t now, int days,
                                                const std::optional<GeoLocation>& location)
{
    // Clamping turns negative days into an empty window and 400 into 366, and keeps the
    // multiplication small.
    const int64_t to = now + int64_t(std::clamp(days, 0, kMaxPreviewDays)) * kDay;
    std::vector<PlannedSwitching> out;
    for (const ScheduleRecord& record : records)
        AddRecord(record, now, to, &out);
    for (const RepeatRule& rule : rules) {
        if (rule.output < 0 || rule.output > 1)
            continue;
        for (const RuleMoment& moment : RuleMomentsBetween(rule, now + 1, to, location)) {
            if (moment.moment > rule.lastRun)
                out.push_back({moment.moment, rule.output, rule.on,
                               PlannedSwitching::Source::Rule, rule.id, 0});
        }
    }
    // Record precedes Rule in the enum, which puts records first within a second. Rules all carry
    // position 0, so their ids decide among them.
    std::sort(out.begin(), out.end(), [](const PlannedSwitching& a, const PlannedSwitching& b) {
        return std::tuple(a.moment, a.source, a.position, a.id) <
               std::tuple(b.moment, b.source, b.position, b.id);
    });
    return out;
}

QString MomentText(int64_t moment)
{
    const std::time_t seconds = std::time_t(moment);
    std::tm local{};
    localtime_r(&seconds, &local);
    const long offset = local.tm_gmtoff;
    // The sign is printed apart, so the minutes are taken from the magnitude: -12600 seconds give
    // 210 minutes, shown as -03:30.
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    return QStringLiteral("%1-%2-%3T%4:%5:%6%7%8:%9")
        .arg(local.tm_year + 1900, 4, 10, QLatin1Char('0'))
        .arg(local.tm_mon + 1, 2, 10, QLatin1Char('0'))
        .arg(local.tm_mday, 2, 10, QLatin1Char('0'))
        .arg(local.tm_hour, 2, 10, QLatin1Char('0'))
        .arg(local.tm_min, 2, 10, QLatin1Char('0'))
        .arg(local.tm_sec, 2, 10, QLatin1Char('0'))
        .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QJsonArray PreviewJson(const std::vector<PlannedSwitching>& switchings)
{
    QJsonArray array;
    for (const PlannedSwitching& s : switchings) {
        QJsonObject source;
        // The key tells which kind of id follows, as a record and a rule may share a number.
        source.insert(s.source == PlannedSwitching::Source::Record ? QStringLiteral("record")
                                                                    : QStringLiteral("rule"),
                      qint64(s.id));
        array.append(QJsonObject{{QStringLiteral("moment"), MomentText(s.moment)},
                                 {QStringLiteral("output"), OutputText(s.output)},
                                 {QStringLiteral("state"), s.on ? QStringLiteral("ON") : QStringLiteral("OFF")},
                                 {QStringLiteral("source"), source}});
    }
    return array;
}

// Unlike the JSON, which gives a record's row id, the line gives its position.
QString PreviewLine(const PlannedSwitching& s)
{
    const QString source = s.source == PlannedSwitching::Source::Record
                               ? QStringLiteral("record %1").arg(s.position)
                               : QStringLiteral("rule %1").arg(s.id);
    return QStringLiteral("%1  %2  %3  %4")
        .arg(MomentText(s.moment), OutputText(s.output),
             (s.on ? QStringLiteral("ON") : QStringLiteral("OFF")).leftJustified(3), source);
}

} // namespace quorvel
