#pragma once

#include "schedule/RepeatRule.h"
#include "schedule/RuleStore.h"
#include "schedule/StoreResult.h"

#include <QDate>

#include <cstdint>
#include <map>
#include <tuple>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace quorvel {

class CScheduleStore;
class IBoardService;
class IMessageList;
struct OutputsState;

// Carries out the repeating rules for the schedule executor: it reads them
// when the executor looks at the schedule, knows their moments from then to
// the next local midnight, and switches each rule at its moment, after the
// records due in the same second. A moment is run once: the last one run is
// kept with the rule, so a clock set back does not run it again.
class CRuleRunner {
public:
    struct Parts {
        CScheduleStore& store;
        IBoardService& board;
        IMessageList& messages;
        OutputsState& outputs;
    };

    explicit CRuleRunner(Parts parts);

    void SetLocation(std::optional<GeoLocation> location) { m_location = location; }

    // Reads the rules again and finds their moments from first up to the
    // first midnight after now. A failed read leaves no rules to run until
    // the next look.
    StoreResult Look(int64_t first, int64_t now);
    // Switches the rules due at second, in id order.
    StoreResult RunAt(int64_t second);
    // The first second after the last look's now at which a rule switches,
    // or the midnight at which the next day's moments are to be found.
    int64_t NextDue() const { return m_nextDue; }
    bool HasRules() const { return !m_rules.empty(); }

    // At start: sets each output as the rules marked for catching up would
    // have set it by now, when their last moment passed while the program
    // was not running.
    StoreResult CatchUp(int64_t now);

private:
    struct Due {
        int64_t moment;
        size_t rule;  // index in m_rules
        friend bool operator<(const Due& a, const Due& b)
        {
            return std::tie(a.moment, a.rule) < std::tie(b.moment, b.rule);
        }
    };
    void Fire(const RepeatRule& rule);
    // The last moment run, as the file keeps it or as this program ran it
    // when the file could not keep it.
    int64_t LastRun(const RepeatRule& rule) const;
    StoreResult KeepRun(RepeatRule& rule, int64_t moment);

    Parts m_parts;
    CRuleStore m_store;
    std::optional<GeoLocation> m_location;
    std::vector<RepeatRule> m_rules;   // in id order
    std::vector<Due> m_due;            // in time order, then id order
    int64_t m_nextDue = 0;
    std::map<int64_t, int64_t> m_ranHere;          // rule id -> moment run by this program
    std::set<std::pair<int64_t, QDate>> m_saidSkipped;  // rule id, day
};

} // namespace quorvel
