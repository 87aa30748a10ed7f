#pragma once
// PLACEHOLDER until the rules branch merges.
#include "schedule/RepeatRule.h"
#include "schedule/StoreResult.h"
#include <vector>
namespace quorvel {
class CScheduleStore;
class CRuleStore {
public:
    explicit CRuleStore(CScheduleStore& store) : m_store(store) {}
    StoreResult OpenTable();
    StoreResult ReadRules(std::vector<RepeatRule>* rules);
    StoreResult AddRule(RepeatRule* rule);
    StoreResult DeleteRule(int64_t id);
    StoreResult SetRuleEnabled(int64_t id, bool enabled);
    StoreResult SetLastRun(int64_t id, int64_t moment);
private:
    CScheduleStore& m_store;
};
}
