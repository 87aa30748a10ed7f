#include "schedule/RuleRunner.h"

#include "core/BoardService.h"
#include "core/MessageList.h"
#include "cycle/OutputsState.h"
#include "schedule/RuleCalendar.h"
#include "schedule/ScheduleExecutor.h"

#include <QDateTime>

#include <algorithm>
#include <array>
#include <limits>

namespace quorvel {
namespace {

constexpr int64_t kDay = 24 * 60 * 60;
// How far back a start looks for the moment a rule last had: a week and a
// day covers a rule that runs on one weekday.
constexpr int64_t kCatchUpDays = 8;

// The first local midnight after now.
int64_t NextMidnight(int64_t now)
{
    const QDate day = QDateTime::fromSecsSinceEpoch(now).date().addDays(1);
    const std::optional<int64_t> midnight =
        LocalMoment({day.year(), day.month(), day.day()}, {0, 0, 0});
    // Zones move midnight at most by an hour or two; a day on is a safe look.
    return midnight && *midnight > now ? *midnight : now + kDay;
}

QString RuleLabel(const RepeatRule& rule)
{
    return rule.name.isEmpty() ? QStringLiteral("rule %1").arg(rule.id)
                               : QStringLiteral("rule %1 (%2)").arg(rule.id).arg(rule.name);
}

QString OutputName(int output)
{
    return output == 0 ? QStringLiteral("Power1") : QStringLiteral("Power2");
}

} // namespace

CRuleRunner::CRuleRunner(Parts parts) : m_parts(parts), m_store(parts.store) {}

StoreResult CRuleRunner::Look(int64_t first, int64_t now)
{
    m_rules.clear();
    m_due.clear();
    const int64_t midnight = NextMidnight(now);
    m_nextDue = midnight;
    if (StoreResult read = m_store.ReadRules(&m_rules); !read.ok()) {
        m_rules.clear();
        return read;
    }
    const QDate today = QDateTime::fromSecsSinceEpoch(now).date();
    for (size_t index = 0; index < m_rules.size(); ++index) {
        const RepeatRule& rule = m_rules[index];
        std::vector<QDate> skipped;
        for (const RuleMoment& moment : RuleMomentsBetween(rule, first, midnight, m_location, &skipped))
            m_due.push_back({moment.moment, index});
        // Said once for each rule and day, on that day.
        for (const QDate& day : skipped) {
            if (day > today || !m_saidSkipped.insert({rule.id, day}).second)
                continue;
            const QString why = m_location
                ? QStringLiteral("the sun does not reach its event there that day")
                : QStringLiteral("sun events need [Location] latitude and longitude in the settings file");
            m_parts.messages.Append(QStringLiteral("Schedule: %1 is skipped on %2: %3")
                                        .arg(RuleLabel(rule), day.toString(Qt::ISODate), why));
        }
    }
    std::sort(m_due.begin(), m_due.end());
    const auto later = std::upper_bound(m_due.begin(), m_due.end(), Due{now, SIZE_MAX});
    if (later != m_due.end())
        m_nextDue = std::min(m_nextDue, later->moment);
    return StoreResult::Success();
}

StoreResult CRuleRunner::RunAt(int64_t second)
{
    auto due = std::lower_bound(m_due.begin(), m_due.end(), Due{second, 0});
    for (; due != m_due.end() && due->moment == second; ++due) {
        RepeatRule& rule = m_rules[due->rule];
        if (second <= LastRun(rule))
            continue;
        Fire(rule);
        if (StoreResult kept = KeepRun(rule, second); !kept.ok())
            return kept;
    }
    return StoreResult::Success();
}

StoreResult CRuleRunner::CatchUp(int64_t now)
{
    std::vector<RepeatRule> rules;
    if (StoreResult read = m_store.ReadRules(&rules); !read.ok())
        return read;
    // For each output, the rule whose moment came last: only when that rule
    // asks to be caught up and did not run then does the output follow it.
    struct Latest {
        int64_t moment = std::numeric_limits<int64_t>::min();
        RepeatRule* rule = nullptr;
    };
    std::array<Latest, 2> latest;
    for (RepeatRule& rule : rules) {
        if (rule.output < 0 || rule.output > 1)
            continue;
        const std::vector<RuleMoment> moments =
            RuleMomentsBetween(rule, now - kCatchUpDays * kDay, now + 1, m_location);
        if (moments.empty())
            continue;
        const int64_t last = std::max(moments.back().moment, LastRun(rule));
        // Ids run in order within one second: the higher id is the later.
        if (last >= latest[rule.output].moment) {
            latest[rule.output] = {last, &rule};
        }
    }
    for (int output = 0; output < 2; ++output) {
        RepeatRule* rule = latest[output].rule;
        if (!rule || !rule->catchUp || latest[output].moment <= LastRun(*rule))
            continue;
        const int64_t moment = latest[output].moment;
        Fire(*rule);
        m_parts.messages.Append(
            QStringLiteral("Schedule: %1 caught up at start: %2 %3 (its time was %4)")
                .arg(RuleLabel(*rule), OutputName(output), rule->on ? "ON" : "OFF",
                     QDateTime::fromSecsSinceEpoch(moment).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
        if (StoreResult kept = KeepRun(*rule, moment); !kept.ok())
            return kept;
    }
    return StoreResult::Success();
}

void CRuleRunner::Fire(const RepeatRule& rule)
{
    const int output = rule.output == 0 ? 1 : 2;
    m_parts.outputs.Of(output).nextCycleState = rule.on ? 1 : 0;
    m_parts.board.Switch(SwitchRequest::One(output, rule.on), SwitchSource::Schedule);
}

int64_t CRuleRunner::LastRun(const RepeatRule& rule) const
{
    const auto here = m_ranHere.find(rule.id);
    return here == m_ranHere.end() ? rule.lastRun : std::max(rule.lastRun, here->second);
}

StoreResult CRuleRunner::KeepRun(RepeatRule& rule, int64_t moment)
{
    // Kept here first: a pass whose commit fails runs its seconds again, and
    // the rule must not switch twice.
    m_ranHere[rule.id] = std::max(m_ranHere[rule.id], moment);
    rule.lastRun = moment;
    return m_store.SetLastRun(rule.id, moment);
}

} // namespace quorvel
