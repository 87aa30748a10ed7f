// PLACEHOLDER until the rules branch merges.
#include "schedule/RuleStore.h"
#include "schedule/RuleCalendar.h"
#include "schedule/ScheduleExecutor.h"
#include <map>
namespace quorvel {
namespace { std::vector<RepeatRule> g_rules; int64_t g_next = 1; }
StoreResult CRuleStore::OpenTable() { return StoreResult::Success(); }
StoreResult CRuleStore::ReadRules(std::vector<RepeatRule>* r) { *r = g_rules; return StoreResult::Success(); }
StoreResult CRuleStore::AddRule(RepeatRule* r) { r->id = g_next++; g_rules.push_back(*r); return StoreResult::Success(); }
StoreResult CRuleStore::DeleteRule(int64_t) { return StoreResult::Success(); }
StoreResult CRuleStore::SetRuleEnabled(int64_t, bool) { return StoreResult::Success(); }
StoreResult CRuleStore::SetLastRun(int64_t id, int64_t m) { for (auto& r : g_rules) if (r.id == id) r.lastRun = m; return StoreResult::Success(); }
// Gives the moments of an enabled clock rule from from up to but not including to, in day order.
// CatchUp passes now + 1 so that a moment at now still counts.
std::vector<RuleMoment> RuleMomentsBetween(const RepeatRule& rule, int64_t from, int64_t to,
                                           const std::optional<GeoLocation>&, std::vector<QDate>*)
{
    std::vector<RuleMoment> out;
    if (!rule.enabled || rule.anchor != RuleAnchor::Clock) return out;
    // Tries one day more at both ends; the range test in the loop drops what lies outside.
    QDate day = QDateTime::fromSecsSinceEpoch(from).date().addDays(-1);
    const QDate last = QDateTime::fromSecsSinceEpoch(to).date().addDays(1);
    for (; day <= last; day = day.addDays(1)) {
        // Bit 0 is Monday: dayOfWeek() gives 1 for Monday, mask 1, and 7 for Sunday, mask 64.
        if (!(rule.weekdays & (1 << (day.dayOfWeek() - 1)))) continue;
        if (rule.firstDate && day < *rule.firstDate) continue;
        if (rule.lastDate && day > *rule.lastDate) continue;
        // 27000 splits into 27000 / 3600 = 7, 450 % 60 = 30 and 0, which is 07:30:00.
        auto m = LocalMoment({day.year(), day.month(), day.day()}, {rule.secondOfDay / 3600, rule.secondOfDay / 60 % 60, rule.secondOfDay % 60});
        if (m && *m >= from && *m < to) out.push_back({*m, day});
    }
    return out;
}
}
