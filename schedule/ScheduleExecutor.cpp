#include "schedule/ScheduleExecutor.h"

#include "core/BoardService.h"
#include "core/Controls.h"
#include "core/DecimalText.h"
#include "core/MessageList.h"
#include "cycle/OutputsState.h"
#include "schedule/ScheduleStore.h"

#include <QDate>
#include <QScopedValueRollback>

#include <algorithm>
#include <compare>
#include <ctime>
#include <tuple>
#include <unordered_map>

namespace quorvel {
namespace {

bool IsValidMoment(const DateParts& date, const TimeParts& time)
{
    return date.year >= 1970 && QDate::isValid(date.year, date.month, date.day) &&
           time.hour >= 0 && time.hour <= 23 && time.minute >= 0 && time.minute <= 59 &&
           time.second >= 0 && time.second <= 59;
}

// Negative, zero or positive as day a comes before, on or after day b.
int DayOrder(const DateParts& a, const DateParts& b)
{
    const auto order = std::tie(a.year, a.month, a.day) <=> std::tie(b.year, b.month, b.day);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

} // namespace

std::optional<int64_t> LocalMoment(const DateParts& date, const TimeParts& time)
{
    if (!IsValidMoment(date, time))
        return std::nullopt;
    std::tm fields{};
    fields.tm_year = date.year - 1900;
    fields.tm_mon = date.month - 1;
    fields.tm_mday = date.day;
    fields.tm_hour = time.hour;
    fields.tm_min = time.minute;
    fields.tm_sec = time.second;
    // The fields read as universal time, then moved by a local offset: the
    // one in force a day before or the one a day after, whichever names a
    // moment the clock really shows with these fields. In the hour repeated
    // when clocks go back both do, and the earlier moment is taken, the first
    // showing; in the hour skipped when they go forward neither does, and the
    // offset from before the change lands the moment after the jump, as far
    // on as the clock jumped. (mktime would read the zone file on every call.)
    constexpr std::time_t kDay = 24 * 60 * 60;
    const std::time_t asUniversal = timegm(&fields);
    auto offsetAt = [](std::time_t moment) {
        std::tm local{};
        localtime_r(&moment, &local);
        return local.tm_gmtoff;
    };
    const long before = offsetAt(asUniversal - kDay);
    const long after = offsetAt(asUniversal + kDay);
    const std::time_t withBefore = asUniversal - before;
    const std::time_t withAfter = asUniversal - after;
    const bool beforeShown = offsetAt(withBefore) == before;
    const bool afterShown = offsetAt(withAfter) == after;
    if (beforeShown && afterShown)
        return int64_t(std::min(withBefore, withAfter));
    return int64_t(afterShown ? withAfter : withBefore);
}

CScheduleExecutor::CScheduleExecutor(Parts parts) : m_parts(std::move(parts)) {}

void CScheduleExecutor::RunSchedulePass()
{
    const QDateTime clock = m_parts.clock.Now();
    m_parts.now = CurrentTimeFields::From(clock);
    const int64_t now = clock.toSecsSinceEpoch();
    // Usually just now; see CPassMark for the seconds before it.
    const int64_t first = m_mark.FirstSecond(now);

    const QScopedValueRollback busy(m_busy, 1);
    // Without its table the schedule is unavailable until the next start.
    if (!m_parts.store.IsTableOpen() || !FileInPlace()) {
        m_mark.Done(now);
        return;
    }
    // Records added by another program count too. A failed read keeps the
    // count this program last knew; the pass's own reads report failures.
    m_parts.store.RefreshRecordCount();
    if (m_parts.store.GetRecordCount() <= 0) {
        m_lostOutcomes.clear();
        m_mark.Done(now);
        return;
    }

    bool invalid = false;
    bool expired = false;
    m_passOutcomes.clear();
    StoreResult result = m_parts.store.BeginPass();
    const bool began = result.ok();
    bool redone = false;
    if (result.ok()) {
        // Before the seconds are done again: a record switched by a pass
        // whose commit failed is marked done first, and is not switched twice.
        result = RedoLostOutcomes(&expired);
        redone = result.ok();
    }
    for (int64_t second = first; second <= now && result.ok(); ++second)
        result = PassAt(second, &invalid);
    // Writes stored before a failure stay. The box comes after the commit, so
    // nothing done while it waits for the user joins this pass's transaction.
    const StoreResult committed = m_parts.store.EndPass();
    const StoreResult& failure = !result.ok() ? result : committed;
    const bool locked = !failure.ok() && CScheduleStore::IsLocked(failure);
    // Asked before the mark moves: a lock kept so long that owed seconds are
    // given up is said once.
    const bool lockOverdue = (locked || m_behindByLock) && m_mark.TakeOverdueReport(now);
    // Only a commit moves the mark; the seconds of a pass that could not
    // commit are done again by the next one.
    if (committed.ok()) {
        m_mark.Done(now);
    } else {
        m_mark.Failed(first);
        m_behindByLock = locked;
    }
    expired = expired || std::any_of(m_passOutcomes.begin(), m_passOutcomes.end(),
                                     [](const Outcome& outcome) { return outcome.expired; });
    // Lost outcomes stay until a commit keeps all of them; redoing them again
    // is harmless, as a record already redone no longer matches.
    if (committed.ok() && redone)
        m_lostOutcomes.clear();
    else if (!committed.ok())
        m_lostOutcomes.insert(m_lostOutcomes.end(), m_passOutcomes.begin(), m_passOutcomes.end());
    m_passOutcomes.clear();
    // The editor shows the file: after an expiry, and after a pass whose
    // changes were lost, since it may have shown them.
    if ((expired || (began && !committed.ok())) && m_editorOpen && m_editorOpen() && m_reloadEditor)
        m_reloadEditor();
    // A lock another program holds for a while is waited out quietly: the
    // next passes make up the seconds it kept.
    if (!result.ok() && !locked)
        m_parts.boxes.Show(result.message);
    else if (result.ok() && !committed.ok() && !committed.message.isEmpty() && !locked)
        m_parts.boxes.Show(committed.message);
    if (lockOverdue)
        m_parts.boxes.Show(QStringLiteral(
            "The schedule database has been locked by another program for more than a minute. "
            "Schedule commands that were due more than a minute ago have not been carried out."));
    if (invalid)
        m_parts.messages.Append(
            QStringLiteral("Schedule: a record with an impossible date or time is skipped"));
}

QStringList CScheduleExecutor::KeepLostOutcomes()
{
    if (m_lostOutcomes.empty() || m_busy || !m_parts.store.IsTableOpen())
        return {};
    const QScopedValueRollback busy(m_busy, 1);
    constexpr int kStopLockWaitMs = 1000;
    bool expired = false;
    StoreResult result = m_parts.store.BeginPass(kStopLockWaitMs);
    if (result.ok())
        result = RedoLostOutcomes(&expired);
    const StoreResult committed = m_parts.store.EndPass();
    if (result.ok() && committed.ok()) {
        m_lostOutcomes.clear();
        return {};
    }
    std::set<int64_t> ended;  // row ids of records whose deletion was lost
    for (const Outcome& lost : m_lostOutcomes) {
        if (lost.expired)
            ended.insert(lost.record.rowId);
    }
    QStringList texts;
    for (const Outcome& lost : m_lostOutcomes) {
        if (lost.expired)
            continue;
        const ScheduleRecord& r = lost.record;
        QString text = QStringLiteral("Schedule: %1 %2 at %3 ran on %4, but the schedule database "
                                      "could not be written: the record is not marked as done")
                           .arg(r.npower, r.power, r.time, lost.armedDay);
        if (ended.count(r.rowId))
            text += QStringLiteral(", and it stays in the schedule though that was its last run");
        texts << text;
    }
    return texts;
}

bool CScheduleExecutor::FileInPlace()
{
    const StoreResult file = m_parts.store.CheckFile();
    if (!file.ok()) {
        if (!m_fileAway) {
            m_fileAway = true;
            m_parts.boxes.Show(file.message);
        }
        return false;
    }
    if (m_fileAway) {
        m_fileAway = false;
        m_parts.messages.Append(
            QStringLiteral("Schedule: the database file is back in its place; the schedule runs again"));
    }
    return true;
}

StoreResult CScheduleExecutor::RedoLostOutcomes(bool* expired)
{
    if (m_lostOutcomes.empty())
        return StoreResult::Success();
    std::vector<ScheduleRecord> records;
    if (StoreResult read = m_parts.store.ReadRecords(&records); !read.ok())
        return read;
    std::unordered_map<int64_t, const ScheduleRecord*> byRowId;
    byRowId.reserve(records.size());
    for (const ScheduleRecord& record : records)
        byRowId.emplace(record.rowId, &record);
    auto unchanged = [&byRowId](const ScheduleRecord& lost) {
        const auto found = byRowId.find(lost.rowId);
        if (found == byRowId.end())
            return false;
        const ScheduleRecord& r = *found->second;
        return r.npower == lost.npower && r.startDate == lost.startDate &&
               r.endDate == lost.endDate && r.time == lost.time && r.power == lost.power;
    };
    std::vector<ScheduleRecord> lostExpiries;
    for (const Outcome& lost : m_lostOutcomes) {
        if (!unchanged(lost.record))
            continue;  // changed or deleted meanwhile: its own rules hold now
        if (lost.expired) {
            lostExpiries.push_back(lost.record);
            continue;
        }
        if (StoreResult redone =
                m_parts.store.SetExecState(lost.record, QStringLiteral("1"), lost.armedDay);
            !redone.ok())
            return redone;
    }
    *expired = *expired || !lostExpiries.empty();
    return lostExpiries.empty() ? StoreResult::Success() : m_parts.store.DeleteRecords(lostExpiries);
}

StoreResult CScheduleExecutor::PassAt(int64_t second, bool* invalid)
{
    std::vector<ScheduleRecord> records;
    StoreResult result = m_parts.store.ReadRecords(&records);
    const QDate date = QDateTime::fromSecsSinceEpoch(second).date();
    const DateParts today{date.year(), date.month(), date.day()};
    std::vector<ScheduleRecord> expired;
    for (const ScheduleRecord& record : records) {
        if (!result.ok())
            break;
        result = Examine(record, second, today, &expired, invalid);
    }
    // The records that ended in this second go together, renumbered once:
    // one by one, each delete would renumber the whole table again. Those
    // met before a failure go as well, as they would have gone one by one.
    if (!expired.empty()) {
        const StoreResult deleted = m_parts.store.DeleteRecords(expired);
        if (result.ok())
            result = deleted;
    }
    return result;
}

StoreResult CScheduleExecutor::Examine(const ScheduleRecord& record, int64_t now,
                                       const DateParts& today,
                                       std::vector<ScheduleRecord>* expired, bool* invalid)
{
    const TimeParts time = ReadTimeText(record.time);
    const std::optional<int64_t> start = LocalMoment(ReadDateText(record.startDate), time);
    const std::optional<int64_t> end = LocalMoment(ReadDateText(record.endDate), time);
    if (!start || !end) {
        // Reported once for each record, not every second.
        *invalid = m_reportedInvalid.insert(record.rowId).second || *invalid;
        return StoreResult::Success();
    }
    DateParts armed = ReadDateText(record.execDate);
    int state = ReadDecimal(record.exec);
    // Armed on or after its start day: the record has started, and only a
    // clock set back brings a moment before its start. Its state stays, as
    // marking it waiting would lose whether its armed day has run.
    const bool started = DayOrder(armed, ReadDateText(record.startDate)) >= 0;

    if (now < *start && !started) {
        // A record waiting for its start is only written when it was not
        // marked waiting yet.
        if (record.exec != QLatin1String("2")) {
            if (StoreResult r = m_parts.store.SetExecState(record, QStringLiteral("2")); !r.ok())
                return r;
        }
        state = 2;
    } else if (now >= *start && DayOrder(today, armed) > 0) {
        // Only a later day arms again: after a clock set back across
        // midnight, the day that already ran is not run a second time.
        const QString day = QString::asprintf("%d/%d/%d", today.year, today.month, today.day);
        if (StoreResult r = m_parts.store.SetExecState(record, QStringLiteral("0"), day); !r.ok())
            return r;
        armed = today;
        state = 0;
    }

    // The due moment alone: on the start day it is the start moment, and a
    // record armed for a later day than today (the clock went back) waits.
    if (state == 0 && LocalMoment(armed, time) == now) {
        const int output = record.npower == QLatin1String("Power1") ? 1 : 2;
        const int command = record.power == QLatin1String("ON") ? 1 : 0;
        m_parts.outputs.Of(output).nextCycleState = command;
        m_parts.board.Switch(SwitchRequest::One(output, command == 1), SwitchSource::Schedule);
        m_passOutcomes.push_back(
            {record, false, QString::asprintf("%d/%d/%d", armed.year, armed.month, armed.day)});
        if (StoreResult r = m_parts.store.SetExecState(record, QStringLiteral("1")); !r.ok())
            return r;
    }

    if (now == *end) {
        m_passOutcomes.push_back({record, true, {}});
        expired->push_back(record);
    }
    return StoreResult::Success();
}

} // namespace quorvel
