#pragma once

#include "schedule/RepeatRule.h"
#include "schedule/StoreResult.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace quorvel {

class CScheduleStore;

// Longest rule name taken, in characters.
inline constexpr int kMaxRuleNameChars = 64;
// Widest sun offset, in minutes either way.
inline constexpr int kMaxRuleOffsetMinutes = 720;

// Why a rule cannot be stored (one line, for the command line and the API),
// or an empty text.
QString RuleProblem(const RepeatRule& rule);

// The repeating rules: table RULES in the schedule database, beside the
// SCHEDULE table, which it leaves as it is. It works on the schedule store's
// own connection: its writes count in CScheduleStore::ChangeCount and, being
// that connection's, do not move its data version. Each write is a single
// statement, so it also fits inside an executor pass's transaction.
class CRuleStore {
public:
    explicit CRuleStore(CScheduleStore& store);

    // Creates the table when it is missing, and upgrades one made before
    // ids were never reused (their rows and ids kept). The schedule store
    // must be connected (OpenDatabase).
    StoreResult OpenTable();
    // Every usable rule, by id. A row whose values cannot be used (written by
    // hand) is left out and its id kept in SkippedIds.
    StoreResult ReadRules(std::vector<RepeatRule>* rules);
    // Rows left out by the last ReadRules.
    const std::vector<int64_t>& SkippedIds() const { return m_skipped; }
    // Stores a new rule after RuleProblem passes it; sets rule->id.
    StoreResult AddRule(RepeatRule* rule);
    // A rule that is not there fails, and CScheduleStore::IsRecordGone tells.
    StoreResult DeleteRule(int64_t id);
    StoreResult SetRuleEnabled(int64_t id, bool enabled);
    // Remembers the moment a rule last switched at; a rule gone meanwhile is
    // not an error.
    StoreResult SetLastRun(int64_t id, int64_t moment);

private:
    StoreResult TableSql(QString* sql);
    // Runs one writing statement; changed receives the rows it changed.
    StoreResult Write(const char* sql, int64_t a, int64_t b, int* changed = nullptr);

    CScheduleStore& m_store;
    std::vector<int64_t> m_skipped;
};

// The words the table keeps an anchor as: "time", "sunrise", "sunset",
// "dawn", "dusk".
const char* AnchorWord(RuleAnchor anchor);
bool AnchorFromWord(const QString& word, RuleAnchor* anchor);

} // namespace quorvel
