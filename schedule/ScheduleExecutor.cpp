#include "schedule/ScheduleExecutor.h"

#include "device/BoardDriver.h"
#include "core/Controls.h"
#include "core/DecimalText.h"
#include "core/MessageList.h"
#include "cycle/OutputsState.h"
#include "cycle/ReadBack.h"
#include "schedule/ScheduleStore.h"

#include <QDate>
#include <QScopedValueRollback>

#include <ctime>

namespace quorvel {
namespace {

bool IsValidMoment(const DateParts& date, const TimeParts& time)
{
    return date.year >= 1970 && QDate::isValid(date.year, date.month, date.day) &&
           time.hour >= 0 && time.hour <= 23 && time.minute >= 0 && time.minute <= 59 &&
           time.second >= 0 && time.second <= 59;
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
    // The fields read as universal time, then moved by the local offset in
    // force at the moment sought; that offset is found in two steps, as it
    // can change on that very day. A time in the hour skipped when clocks go
    // forward lands an hour off, and one in the hour repeated when they go
    // back lands on one of its two occurrences: either way it comes once.
    // (mktime would do the same, but reads the zone file on every call.)
    const std::time_t asUniversal = timegm(&fields);
    auto offsetAt = [](std::time_t moment) {
        std::tm local{};
        localtime_r(&moment, &local);
        return local.tm_gmtoff;
    };
    const std::time_t guess = asUniversal - offsetAt(asUniversal);
    return int64_t(asUniversal - offsetAt(guess));
}

CScheduleExecutor::CScheduleExecutor(Parts parts) : m_parts(std::move(parts)) {}

void CScheduleExecutor::RunSchedulePass()
{
    const QDateTime clock = m_parts.clock.Now();
    m_parts.now = CurrentTimeFields::From(clock);
    const int64_t now = clock.toSecsSinceEpoch();
    // Timer ticks jitter: when one whole second fell between two passes, this
    // pass first does the work of that second. Longer gaps are not made up.
    const bool skipped = m_lastPass && now - *m_lastPass == 2;
    m_lastPass = now;

    const QScopedValueRollback busy(m_busy, 1);
    // Records added by another program count too. A failed read keeps the
    // count this program last knew; the pass's own reads report failures.
    m_parts.store.RefreshRecordCount();
    if (m_parts.store.GetRecordCount() <= 0)
        return;

    bool invalid = false;
    StoreResult result = m_parts.store.BeginPass();
    if (skipped && result.ok())
        result = PassAt(now - 1, &invalid);
    if (result.ok())
        result = PassAt(now, &invalid);
    // Writes stored before a failure stay. The box comes after the commit, so
    // nothing done while it waits for the user joins this pass's transaction.
    const StoreResult committed = m_parts.store.EndPass();
    if (!result.ok())
        m_parts.boxes.Show(result.message);
    else if (!committed.ok())
        m_parts.boxes.Show(committed.message);
    if (invalid)
        m_parts.messages.Append(
            QStringLiteral("Schedule: a record with an impossible date or time is skipped"));
}

StoreResult CScheduleExecutor::PassAt(int64_t second, bool* invalid)
{
    std::vector<ScheduleRecord> records;
    StoreResult result = m_parts.store.ReadRecords(&records);
    const QDate date = QDateTime::fromSecsSinceEpoch(second).date();
    const DateParts today{date.year(), date.month(), date.day()};
    for (const ScheduleRecord& record : records) {
        if (!result.ok())
            break;
        result = Examine(record, second, today, invalid);
    }
    return result;
}

StoreResult CScheduleExecutor::Examine(const ScheduleRecord& record, int64_t now,
                                       const DateParts& today, bool* invalid)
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

    if (now < *start) {
        // A record waiting for its start is only written when it was not
        // marked waiting yet.
        if (record.exec != QLatin1String("2")) {
            if (StoreResult r = m_parts.store.SetExecState(record, QStringLiteral("2")); !r.ok())
                return r;
        }
        state = 2;
    } else if (armed.year != today.year || armed.month != today.month || armed.day != today.day) {
        const QString day = QString::asprintf("%d/%d/%d", today.year, today.month, today.day);
        if (StoreResult r = m_parts.store.SetExecState(record, QStringLiteral("0"), day); !r.ok())
            return r;
        armed = today;
        state = 0;
    }

    if (state == 0 && (now == *start || LocalMoment(armed, time) == now)) {
        const int output = record.npower == QLatin1String("Power1") ? 1 : 2;
        const int command = record.power == QLatin1String("ON") ? 1 : 0;
        m_parts.outputs.Of(output).nextCycleState = command;
        IBoardDevice* board = m_parts.board();
        output == 1 ? SetPower1State(board, uint8_t(command)) : SetPower2State(board, uint8_t(command));
        m_parts.readBack.ReadBackOutput(output);
        if (StoreResult r = m_parts.store.SetExecState(record, QStringLiteral("1")); !r.ok())
            return r;
    }

    if (now == *end) {
        if (StoreResult r = m_parts.store.DeleteRecord(record); !r.ok())
            return r;
        if (m_editorOpen && m_editorOpen() && m_reloadEditor)
            m_reloadEditor();
    }
    return StoreResult::Success();
}

} // namespace quorvel
