#include "ScheduleExecutor.h"

#include "BoardDriver.h"
#include "Controls.h"
#include "DecimalText.h"
#include "MessageList.h"
#include "OutputsState.h"
#include "ReadBack.h"
#include "ScheduleStore.h"

#include <QDate>
#include <QScopedValueRollback>

#include <ctime>

namespace quorvel {
namespace {

bool Within(const std::optional<int64_t>& moment, int64_t from, int64_t to)
{
    return moment && *moment >= from && *moment <= to;
}

} // namespace

std::optional<int64_t> LocalMoment(const DateParts& date, const TimeParts& time)
{
    if (date.year < 1970 || !QDate::isValid(date.year, date.month, date.day) || time.hour < 0 ||
        time.hour > 23 || time.minute < 0 || time.minute > 59 || time.second < 0 ||
        time.second > 59)
        return std::nullopt;
    std::tm fields{};
    fields.tm_year = date.year - 1900;
    fields.tm_mon = date.month - 1;
    fields.tm_mday = date.day;
    fields.tm_hour = time.hour;
    fields.tm_min = time.minute;
    fields.tm_sec = time.second;
    fields.tm_isdst = -1;  // as the rules of that date say
    const std::time_t moment = std::mktime(&fields);
    if (moment == std::time_t(-1))
        return std::nullopt;
    return int64_t(moment);
}

CScheduleExecutor::CScheduleExecutor(Parts parts) : m_parts(std::move(parts)) {}

void CScheduleExecutor::RunSchedulePass()
{
    const QDateTime clock = m_parts.clock.Now();
    m_parts.now = CurrentTimeFields::From(clock);
    const int64_t now = clock.toSecsSinceEpoch();
    // Timer ticks jitter: when one second fell between two passes, this pass
    // looks at it too. Longer gaps are not made up.
    const int64_t from = m_lastPass && now - *m_lastPass == 2 ? now - 1 : now;
    m_lastPass = now;

    const QScopedValueRollback busy(m_busy, 1);
    if (m_parts.store.GetRecordCount() <= 0)
        return;

    StoreResult result = m_parts.store.BeginPass();
    std::vector<ScheduleRecord> records;
    if (result.ok())
        result = m_parts.store.ReadRecords(&records);
    bool invalid = false;
    if (result.ok()) {
        for (const ScheduleRecord& record : records) {
            if (Examine(record, from, now, &invalid) == Outcome::Stop)
                break;
        }
    }
    // Writes stored before a failure stay.
    const StoreResult committed = m_parts.store.EndPass();
    if (result.ok() && !committed.ok())
        m_parts.boxes.Show(committed.message);
    if (invalid)
        m_parts.messages.Append(QStringLiteral("Schedule: a record with an impossible date or time was skipped"));
}

CScheduleExecutor::Outcome CScheduleExecutor::Examine(const ScheduleRecord& record, int64_t from,
                                                      int64_t now, bool* invalid)
{
    auto failed = [this](const StoreResult& result) {
        if (result.ok())
            return false;
        m_parts.boxes.Show(result.message);
        return true;
    };

    const CurrentTimeFields& today = m_parts.now;
    const TimeParts time = ReadTimeText(record.time);
    const std::optional<int64_t> start = LocalMoment(ReadDateText(record.startDate), time);
    const std::optional<int64_t> end = LocalMoment(ReadDateText(record.endDate), time);
    if (!start || !end) {
        *invalid = true;
        return Outcome::Next;
    }
    DateParts armed = ReadDateText(record.execDate);
    int state = ReadDecimal(record.exec);

    if (now < *start) {
        if (failed(m_parts.store.SetExecState(record, QStringLiteral("2"))))
            return Outcome::Stop;
        state = 2;
    } else if (armed.year != today.year || armed.month != today.month || armed.day != today.day) {
        const QString day = QString::asprintf("%d/%d/%d", today.year, today.month, today.day);
        if (failed(m_parts.store.SetExecState(record, QStringLiteral("0"), day)))
            return Outcome::Stop;
        armed = {today.year, today.month, today.day};
        state = 0;
    }

    const std::optional<int64_t> due = LocalMoment(armed, time);
    if (state == 0 && (Within(start, from, now) || Within(due, from, now))) {
        const int output = record.npower == QLatin1String("Power1") ? 1 : 2;
        const int command = record.power == QLatin1String("ON") ? 1 : 0;
        m_parts.outputs.Of(output).nextCycleState = command;
        IBoardDevice* board = m_parts.board();
        output == 1 ? SetPower1State(board, uint8_t(command)) : SetPower2State(board, uint8_t(command));
        m_parts.readBack.ReadBackOutput(output);
        if (failed(m_parts.store.SetExecState(record, QStringLiteral("1"))))
            return Outcome::Stop;
    }

    if (Within(end, from, now)) {
        if (failed(m_parts.store.DeleteRecord(record)))
            return Outcome::Stop;
        if (m_editorOpen && m_editorOpen() && m_reloadEditor)
            m_reloadEditor();
    }
    return Outcome::Next;
}

} // namespace quorvel
