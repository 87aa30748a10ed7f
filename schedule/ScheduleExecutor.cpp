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

CScheduleExecutor::CScheduleExecutor(Parts parts)
    : m_parts(std::move(parts)),
      m_rules({m_parts.store, m_parts.board, m_parts.messages, m_parts.outputs})
{
}

void CScheduleExecutor::SayMissedRecords()
{
    if (m_missed.isEmpty())
        return;
    m_parts.messages.Append(
        QStringLiteral("Schedule: the time of %1 passed today while Quorvel was not running; "
                       "%2 again at the next time")
            .arg(m_missed.join(QStringLiteral(", ")),
                 m_missed.size() == 1 ? QStringLiteral("it runs") : QStringLiteral("they run")));
    m_missed.clear();
}

void CScheduleExecutor::RunSchedulePass()
{
    const QDateTime clock = m_parts.clock.Now();
    m_parts.now = CurrentTimeFields::From(clock);
    const int64_t now = clock.toSecsSinceEpoch();
    // A clock set back, or one that moved on by more than ticks jitter, may
    // bring moments already passed round again: every record is looked at.
    if (m_lastNow && (now < *m_lastNow || now - *m_lastNow > kSteadyGapSeconds))
        Forget();
    m_lastNow = now;
    // Usually just now; see CPassMark for the seconds before it.
    const int64_t first = m_mark.FirstSecond(now);

    const QScopedValueRollback busy(m_busy, 1);
    // Without its table the schedule is unavailable until the next start.
    if (!m_parts.store.IsTableOpen() || !FileInPlace()) {
        Forget();
        m_mark.Done(now);
        return;
    }
    // The data version costs no row read; a failed read makes the pass look.
    int64_t version = -1;
    const bool versionRead = m_parts.store.DataVersion(&version).ok();
    // With nothing due, the write lock alone is tried: a pass with work
    // meets another program's lock, and a lock met here makes the whole pass
    // run and fail as such a pass does, owing its seconds.
    if (versionRead && NothingDue(now, version) && m_parts.store.TryWriteLock().ok()) {
        m_mark.Done(now);
        return;
    }
    m_nextDue.reset();
    m_nextMidnights.clear();
    const uint64_t changesBefore = m_parts.store.ChangeCount();
    m_ownChanges = 0;
    // Records added by another program count too. A failed read keeps the
    // count this program last knew; the pass's own reads report failures.
    m_parts.store.RefreshRecordCount();
    // The rules only read here; a read that fails leaves this pass's seconds
    // owed, as a failed pass does.
    if (StoreResult looked = m_rules.Look(first, now); !looked.ok()) {
        Forget();
        m_mark.Failed(first);
        if (!CScheduleStore::IsLocked(looked))
            m_parts.boxes.Show(looked.message);
        return;
    }
    const bool records = m_parts.store.GetRecordCount() > 0;
    if (!records && !m_rules.HasRules()) {
        m_lostOutcomes.clear();
        m_known.clear();
        m_mark.Done(now);
        m_firstLook = false;
        if (versionRead) {
            m_nextDue = m_rules.NextDue();
            m_seenChanges = changesBefore;
            m_seenVersion = version;
        }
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
    if (result.ok() && !m_caughtUp) {
        result = Own([&] { return m_rules.CatchUp(now); });
        m_caughtUp = result.ok();
    }
    m_passNext = kNever;
    if (!records)
        m_known.clear();
    // Within one second the records run first, in position order, then the
    // rules, in id order.
    for (int64_t second = first; second <= now && result.ok(); ++second) {
        if (records)
            result = PassAt(second, &invalid);
        if (result.ok())
            result = Own([&] { return m_rules.RunAt(second); });
    }
    if (m_firstLook) {
        m_firstLook = false;
        SayMissedRecords();
    }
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
    // What a whole pass found holds until a change or the next due second;
    // after a failure nothing known is trusted.
    if (result.ok() && committed.ok() && versionRead) {
        m_nextDue = std::min(m_passNext, m_rules.NextDue());
        m_seenChanges = changesBefore + m_ownChanges;
        m_seenVersion = version;
    } else {
        Forget();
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
        if (StoreResult redone = Own([&] {
                return m_parts.store.SetExecState(lost.record, QStringLiteral("1"), lost.armedDay);
            });
            !redone.ok())
            return redone;
    }
    *expired = *expired || !lostExpiries.empty();
    return lostExpiries.empty() ? StoreResult::Success()
                                : Own([&] { return m_parts.store.DeleteRecords(lostExpiries); });
}

bool CScheduleExecutor::NothingDue(int64_t now, int64_t dataVersion) const
{
    return m_nextDue && now < *m_nextDue && m_parts.store.ChangeCount() == m_seenChanges &&
           dataVersion == m_seenVersion && m_lostOutcomes.empty() && !m_mark.Owes();
}

void CScheduleExecutor::Forget()
{
    m_known.clear();
    m_nextDue.reset();
}

template <typename Write>
StoreResult CScheduleExecutor::Own(Write write)
{
    const uint64_t before = m_parts.store.ChangeCount();
    StoreResult result = write();
    m_ownChanges += m_parts.store.ChangeCount() - before;
    return result;
}

int64_t CScheduleExecutor::NextFor(const ScheduleRecord& after, const Known& known, int64_t now)
{
    if (!known.start || !known.end)
        return kNever;  // skipped until it changes
    int64_t next = kNever;
    auto consider = [&](std::optional<int64_t> moment) {
        if (moment && *moment > now)
            next = std::min(next, *moment);
    };
    consider(known.end);
    // Armed anew by the first pass of a later day than its armed one, once
    // its start has come.
    const DateParts armed = ReadDateText(after.execDate);
    const QDate armedDay(armed.year, armed.month, armed.day);
    if (!armedDay.isValid())
        return now + 1;  // no day to count from: looked at every second
    const int dayKey = armed.year * 10000 + armed.month * 100 + armed.day;
    auto midnight = m_nextMidnights.find(dayKey);
    if (midnight == m_nextMidnights.end()) {
        const QDate day = armedDay.addDays(1);
        midnight = m_nextMidnights
                       .emplace(dayKey, LocalMoment({day.year(), day.month(), day.day()}, {0, 0, 0}))
                       .first;
    }
    if (!midnight->second)
        return now + 1;
    consider(std::max(*known.start, *midnight->second));
    if (ReadDecimal(after.exec) == 0)
        consider(LocalMoment(armed, ReadTimeText(after.time)));
    return next;
}

StoreResult CScheduleExecutor::PassAt(int64_t second, bool* invalid)
{
    // A record as the last look left it, with nothing to do before a later
    // second, is left alone; the others are examined, in position order.
    // Rows come in row id order, as m_known keeps them, so the two are walked
    // side by side.
    m_passNext = kNever;
    const size_t count = size_t(std::max(0, m_parts.store.GetRecordCount()));
    std::vector<Known> known;
    known.reserve(std::max(m_known.size(), count) + 16);
    std::vector<std::pair<ScheduleRecord, size_t>> records;  // with their place in known
    records.reserve(count);
    size_t old = 0;
    StoreResult result = m_parts.store.ScanRecords([&](const CScheduleStore::ScannedRow& row) {
        const int64_t rowId = row.RowId();
        while (old < m_known.size() && m_known[old].rowId < rowId)
            ++old;  // gone since the last look
        const bool met = old < m_known.size() && m_known[old].rowId == rowId;
        if (met && m_known[old].next > second && row.HasKey(m_known[old].key)) {
            m_passNext = std::min(m_passNext, m_known[old].next);
            known.push_back(std::move(m_known[old++]));
            return;
        }
        records.emplace_back(row.Record(), known.size());
        known.push_back(met ? std::move(m_known[old++]) : Known{});
        known.back().rowId = rowId;
    });
    const QDate date = QDateTime::fromSecsSinceEpoch(second).date();
    const DateParts today{date.year(), date.month(), date.day()};
    std::vector<ScheduleRecord> expired;
    std::vector<size_t> gone;  // places in known of the expired
    for (const auto& [record, place] : records) {
        if (!result.ok())
            break;
        Known& k = known[place];
        // Start and end only change with the texts they come from.
        if (!k.hasMoments || k.startDate != record.startDate || k.endDate != record.endDate ||
            k.time != record.time) {
            const TimeParts time = ReadTimeText(record.time);
            k.start = LocalMoment(ReadDateText(record.startDate), time);
            k.end = LocalMoment(ReadDateText(record.endDate), time);
            k.startDate = record.startDate;
            k.endDate = record.endDate;
            k.time = record.time;
            k.hasMoments = true;
        }
        ScheduleRecord after = record;
        const size_t expiredBefore = expired.size();
        result = Examine(record, k, second, today, &expired, invalid, &after);
        if (expired.size() > expiredBefore) {
            gone.push_back(place);
            continue;
        }
        CScheduleStore::KeyOf(after, &k.key);
        k.next = NextFor(after, k, second);
        m_passNext = std::min(m_passNext, k.next);
    }
    if (!gone.empty()) {
        // In one sweep: erasing one by one moves the rest for each.
        std::vector<bool> drop(known.size());
        for (size_t place : gone)
            drop[place] = true;
        size_t kept = 0;
        for (size_t place = 0; place < known.size(); ++place) {
            if (!drop[place] && kept++ != place)
                known[kept - 1] = std::move(known[place]);
        }
        known.resize(kept);
    }
    // A failed pass leaves nothing known (see RunSchedulePass).
    m_known = std::move(known);
    // The records that ended in this second go together, renumbered once:
    // one by one, each delete would renumber the whole table again. Those
    // met before a failure go as well, as they would have gone one by one.
    if (!expired.empty()) {
        const StoreResult deleted = Own([&] { return m_parts.store.DeleteRecords(expired); });
        if (result.ok())
            result = deleted;
    }
    return result;
}

void CScheduleExecutor::NoteMissed(const ScheduleRecord& record, int64_t start, int64_t end,
                                   const DateParts& armed, int state, const DateParts& today,
                                   int64_t now)
{
    // Ran today already when armed for today and marked done.
    if (DayOrder(armed, today) == 0 && state == 1)
        return;
    const std::optional<int64_t> due = LocalMoment(today, ReadTimeText(record.time));
    if (due && *due >= start && *due <= end && *due < now)
        m_missed << QStringLiteral("#%1 %2 %3 at %4").arg(record.position).arg(record.npower, record.power, record.time);
}

StoreResult CScheduleExecutor::Examine(const ScheduleRecord& record, const Known& known, int64_t now,
                                       const DateParts& today,
                                       std::vector<ScheduleRecord>* expired, bool* invalid,
                                       ScheduleRecord* after)
{
    const TimeParts time = ReadTimeText(record.time);
    const std::optional<int64_t>& start = known.start;
    const std::optional<int64_t>& end = known.end;
    if (!start || !end) {
        // Reported once for each record, not every second.
        *invalid = m_reportedInvalid.insert(record.rowId).second || *invalid;
        return StoreResult::Success();
    }
    DateParts armed = ReadDateText(record.execDate);
    int state = ReadDecimal(record.exec);
    if (m_firstLook)
        NoteMissed(record, *start, *end, armed, state, today, now);
    // Armed on or after its start day: the record has started, and only a
    // clock set back brings a moment before its start. Its state stays, as
    // marking it waiting would lose whether its armed day has run.
    const bool started = DayOrder(armed, ReadDateText(record.startDate)) >= 0;

    if (now < *start && !started) {
        // A record waiting for its start is only written when it was not
        // marked waiting yet.
        if (record.exec != QLatin1String("2")) {
            if (StoreResult r = Own([&] { return m_parts.store.SetExecState(record, QStringLiteral("2")); });
                !r.ok())
                return r;
        }
        after->exec = QStringLiteral("2");
        state = 2;
    } else if (now >= *start && DayOrder(today, armed) > 0) {
        // Only a later day arms again: after a clock set back across
        // midnight, the day that already ran is not run a second time.
        const QString day = QString::asprintf("%d/%d/%d", today.year, today.month, today.day);
        if (StoreResult r = Own([&] { return m_parts.store.SetExecState(record, QStringLiteral("0"), day); });
            !r.ok())
            return r;
        after->exec = QStringLiteral("0");
        after->execDate = day;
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
        if (StoreResult r = Own([&] { return m_parts.store.SetExecState(record, QStringLiteral("1")); });
            !r.ok())
            return r;
        after->exec = QStringLiteral("1");
    }

    if (now == *end) {
        m_passOutcomes.push_back({record, true, {}});
        expired->push_back(record);
    }
    return StoreResult::Success();
}

} // namespace quorvel
