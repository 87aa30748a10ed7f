#pragma once

#include "core/Clock.h"
#include "schedule/PassMark.h"
#include "schedule/RuleRunner.h"
#include "schedule/ScheduleRecord.h"
#include "schedule/StoreResult.h"

#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvel {

class CScheduleStore;
class IBoardService;
class IMessageBoxes;
class IMessageList;
struct OutputsState;

// A local moment to the second, with the system's daylight-saving rules for
// that date; nothing for dates and times that name no valid moment.
std::optional<int64_t> LocalMoment(const DateParts& date, const TimeParts& time);

// Carries out the schedule: once a second a pass looks at the records, marks
// them waiting, armed or done, switches an output when a record is due and
// deletes a record at its last run.
//
// The executor keeps the first second at which any record has something to
// do: a write (waiting or armed anew), a switch or an expiry. A pass before it
// reads no rows; one at or after it looks at the records whose own moment has
// come or that changed since the last look, and finds that second again. The
// store's change count (this program's writes) and the file's data version
// (other programs' commits) tell when the table may have changed; a clock set
// back or jumping on, a failed pass or owed seconds make the executor look at
// everything afresh.
class CScheduleExecutor {
public:
    struct Parts {
        CScheduleStore& store;
        const IClock& clock;
        CurrentTimeFields& now;
        OutputsState& outputs;
        IBoardService& board;
        IMessageBoxes& boxes;
        IMessageList& messages;
    };

    explicit CScheduleExecutor(Parts parts);

    // The editor, when open, shows every expiry at once.
    void SetEditor(std::function<bool()> isOpen, std::function<void()> reloadList)
    {
        m_editorOpen = std::move(isOpen);
        m_reloadEditor = std::move(reloadList);
    }

    // Where sun events are reckoned for; rules on sun events are skipped
    // without it.
    void SetLocation(std::optional<GeoLocation> location) { m_rules.SetLocation(location); }

    // At the program's start: the first pass says once which records had
    // their time today pass before it.
    void SayMissedAtFirstPass() { m_firstLook = true; }

    // 1 while a pass runs: ticks that come meanwhile (under a message box)
    // start no second pass.
    int Busy() const { return m_busy; }

    void RunSchedulePass();

    // At stop: what passes that could not commit did (a full disk, say) is
    // written once more, waiting for another program's lock a second at
    // most. Answers one text for each record that ran but is still not
    // marked so in the file; empty when everything was kept.
    QStringList KeepLostOutcomes();

private:
    // Nothing for a record to do, ever (until it changes).
    static constexpr int64_t kNever = INT64_MAX;
    // A pass more than this many seconds after the last one looks at every
    // record afresh: the clock was set, or the system slept.
    static constexpr int64_t kSteadyGapSeconds = 5;

    // A record as the last look at it left it.
    struct Known {
        int64_t rowId = 0;
        std::string key;         // its columns (CScheduleStore::KeyOf)
        // The texts start and end come from, and the two moments.
        QString startDate, endDate, time;
        bool hasMoments = false;
        std::optional<int64_t> start, end;
        int64_t next = kNever;   // the first second at which it has something to do
    };

    // What a pass did that only its commit keeps: a record carried out (the
    // output has switched; "Exec" 1 is lost with the commit) or expired.
    struct Outcome {
        ScheduleRecord record;
        bool expired = false;
        QString armedDay;  // the day a carried-out record ran for
    };

    // False while the database file is away from its path; says so once when
    // it goes and once when it is back.
    bool FileInPlace();
    // Writes again what a pass whose commit failed did, to the records that
    // are still as that pass read them.
    StoreResult RedoLostOutcomes(bool* expired);
    // One second's work over every record.
    StoreResult PassAt(int64_t second, bool* invalid);
    // A record whose last run is now is added to expired, for the pass to
    // delete with the others of its second.
    // after receives the record as the file holds it once its writes are done.
    StoreResult Examine(const ScheduleRecord& record, const Known& known, int64_t now,
                        const DateParts& today, std::vector<ScheduleRecord>* expired, bool* invalid,
                        ScheduleRecord* after);

    // At the first look: a record whose time today passed before now was
    // not run today, as the program was not running then.
    void NoteMissed(const ScheduleRecord& record, int64_t start, int64_t end,
                    const DateParts& armed, int state, const DateParts& today, int64_t now);
    void SayMissedRecords();

    // Whether the pass at now can leave every record alone.
    bool NothingDue(int64_t now, int64_t dataVersion) const;
    // Drops what is known of the records: the next pass looks at all of them.
    void Forget();
    // A write of the pass itself, which the change count then does not take
    // for a change by someone else.
    template <typename Write>
    StoreResult Own(Write write);
    // The first second after now at which a record, as a pass at now left
    // it, has something to do.
    int64_t NextFor(const ScheduleRecord& after, const Known& known, int64_t now);

    Parts m_parts;
    std::function<bool()> m_editorOpen;
    std::function<void()> m_reloadEditor;
    int m_busy = 0;
    CPassMark m_mark;
    // The last pass that could not commit met a lock: the stretch is kept
    // quiet until it lasts past what the passes can make up.
    bool m_behindByLock = false;
    std::set<int64_t> m_reportedInvalid;  // row ids
    bool m_fileAway = false;
    std::vector<Outcome> m_passOutcomes;  // of the pass under way
    std::vector<Outcome> m_lostOutcomes;  // of passes whose commit failed

    // In row id order, as a scan meets the rows.
    std::vector<Known> m_known;
    // The first second with something to do, as the last full look found it;
    // nothing while the next pass must look.
    std::optional<int64_t> m_nextDue;
    int64_t m_passNext = kNever;  // of the second under way
    std::optional<int64_t> m_lastNow;
    uint64_t m_seenChanges = 0;   // the store's change count after the last look
    int64_t m_seenVersion = -1;   // the file's data version at the last look
    uint64_t m_ownChanges = 0;    // counted in the pass under way
    CRuleRunner m_rules;
    bool m_caughtUp = false;   // the rules' catch-up at start is done
    bool m_firstLook = false;  // the first pass that looks at the records is to come
    QStringList m_missed;      // records whose time passed today before the start
    // Midnights of the day after an armed day, by that day, in one pass.
    std::unordered_map<int, std::optional<int64_t>> m_nextMidnights;
};

} // namespace quorvel
