#pragma once

#include "core/Clock.h"
#include "schedule/PassMark.h"
#include "schedule/ScheduleRecord.h"
#include "schedule/StoreResult.h"

#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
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

// Carries out the schedule: once a second a pass looks at every record, marks
// it waiting, armed or done, switches its output when it is due and deletes it
// at its last run.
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
    StoreResult Examine(const ScheduleRecord& record, int64_t now, const DateParts& today,
                        std::vector<ScheduleRecord>* expired, bool* invalid);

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
};

} // namespace quorvel
