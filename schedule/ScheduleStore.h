#pragma once

#include "schedule/ScheduleRecord.h"
#include "schedule/StoreResult.h"

#include <QString>

#include <cstdint>
#include <string>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

struct sqlite3;

namespace quorvel {

class Statement;

// The schedule table SCHEDULE in the SQLite file SCHEDULE.mdb. Rows are kept
// in rowid order: the first is the header record, whose "Power" holds the
// number of schedule records behind it; the schedule records follow in the
// order they were appended, and each has its position in "Number".
//
// Every operation that writes several rows runs as one transaction, so the
// file holds the state before it or the state after it, never a mix.
class CScheduleStore {
public:
    static constexpr char kFileName[] = "SCHEDULE.mdb";

    CScheduleStore();
    ~CScheduleStore();
    CScheduleStore(const CScheduleStore&) = delete;
    CScheduleStore& operator=(const CScheduleStore&) = delete;

    // Connects to the database file, creating it when it is missing. A file
    // that exists but is not a SQLite database is refused and left untouched.
    StoreResult OpenDatabase(const QString& fileName = QString::fromLatin1(kFileName));

    // Creates the table when it is missing and the header record when the
    // table is empty, then loads the record count from the header record.
    StoreResult OpenTable();

    int GetRecordCount() const { return m_recordCount; }
    // Answered by every write while the table is not open: a write then could
    // put a record where the header record belongs.
    static QString TableNotOpenMessage();
    // Reads the record count again from the header record: other programs
    // (a schedule command, a second window) may have changed the table.
    // Every operation that writes the count does this first.
    StoreResult RefreshRecordCount();
    bool IsTableOpen() const { return m_tableOpen; }

    // The schedule records from position 1 to the end of the table, whatever
    // the record count says.
    StoreResult ReadRecords(std::vector<ScheduleRecord>* records);

    // One schedule record as ScanRecords meets it: its column texts as the
    // file holds them, read in place, without building a record.
    class ScannedRow {
    public:
        explicit ScannedRow(const Statement& statement, int position)
            : m_statement(statement), m_position(position)
        {
        }
        int Position() const { return m_position; }
        int64_t RowId() const;
        // Whether the row's key (KeyOf) is this one.
        bool HasKey(const std::string& key) const;
        ScheduleRecord Record() const;

    private:
        const Statement& m_statement;
        int m_position;
    };
    // A record's key: the seven columns "NPower" to "Exec" as UTF-8, each
    // after its length (NULL reads as empty). Two records with one key do the
    // same; "Number" is left out, as renumbering changes nothing they do.
    static void KeyOf(const ScheduleRecord& record, std::string* key);
    // Hands every schedule record, from position 1 on, to visit; visit must
    // not write to the table.
    StoreResult ScanRecords(const std::function<void(const ScannedRow&)>& visit);

    // Counts every write this store makes, its own executor's included:
    // with DataVersion, what tells a reader the table may differ from what
    // it last read.
    uint64_t ChangeCount() const { return m_changes; }
    // SQLite's data version of the file: it moves when another connection
    // (another program, or another store in this one) commits, never for
    // this store's own commits. Reads no row.
    StoreResult DataVersion(int64_t* version);
    // Takes the write lock and gives it back at once, not waiting for
    // another program's lock; reads no row. A pass with nothing to do tells
    // by it whether a pass with work would have met a lock.
    StoreResult TryWriteLock();
    // Rows read from the table so far, header records included.
    uint64_t RowsRead() const { return m_rowsRead; }

    // Adds a record at the end, armed afresh ("ExecDate" 2000/1/1, "Exec" 0),
    // and raises the record count. Its "Number" is its position, counted in
    // the same transaction, so a record another program has just added is
    // counted too; number, when given, receives it.
    StoreResult AppendRecord(const ScheduleEntry& entry, int* number = nullptr);
    // The same for callers that pass the number they expect the record to
    // get: it gets its position all the same.
    StoreResult AppendRecord(int expectedNumber, const ScheduleEntry& entry);
    // Changes the record at a position and arms it afresh; "Number" stays.
    StoreResult UpdateRecord(int position, const ScheduleEntry& entry);
    // The same for a record as a list showed it, found by its row id. Fails
    // with a result that IsRecordGone tells when that row is no longer there
    // or holds other values than shown (another program changed it, or
    // deleted it and added another that took over its row id).
    StoreResult UpdateShownRecord(const ScheduleRecord& shown, const ScheduleEntry& entry);
    // Deletes the record at a position; the records behind it move up and are
    // renumbered, and the record count drops by one.
    StoreResult DeleteRecord(int position);
    // The same for a record read in this pass, found by its row id. A record
    // that is no longer there is left alone.
    StoreResult DeleteRecord(const ScheduleRecord& record);
    // The same for several records at once, renumbering once: the records
    // left, their order and their numbers come out as deleting them one by
    // one would leave them.
    StoreResult DeleteRecords(const std::vector<ScheduleRecord>& records);
    // Deletes a record as a list showed it, found by its row id; fails as
    // UpdateShownRecord does when the record is no longer as shown.
    StoreResult DeleteShownRecord(const ScheduleRecord& shown);
    // Deletes every schedule record; the header record stays.
    StoreResult DeleteAllRecords();
    // Sets "Exec", and "ExecDate" when given, of the record at a position.
    StoreResult SetExecState(int position, const QString& exec,
                             const std::optional<QString>& execDate = std::nullopt);
    // The same for a record read in this pass, found by its row id; a value
    // already stored is not written again.
    StoreResult SetExecState(const ScheduleRecord& record, const QString& exec,
                             const std::optional<QString>& execDate = std::nullopt);

    // Whether a write failed because its record is no longer there as the
    // caller saw it.
    static bool IsRecordGone(const StoreResult& result);
    // Whether an operation failed because another connection held a lock.
    static bool IsLocked(const StoreResult& result);

    // Groups the writes of one executor pass into one commit. EndPass fails
    // when nothing of the pass was kept; its message is empty when a write of
    // the pass has already said why. The record count is then read again.
    // Between the two, a lock another program holds is waited for only
    // briefly, and a pass that meets one fails as IsLocked tells.
    // lockWaitMs: how long a lock held by another program is waited for. A
    // pass gives up soon: it runs on the window's thread every second, and
    // the next pass makes up its seconds.
    StoreResult BeginPass(int lockWaitMs = kPassLockWaitMs);
    StoreResult EndPass();
    static constexpr int kPassLockWaitMs = 100;

    // Fails while the database file is no longer at its path (removed or
    // renamed); every write fails the same way meanwhile.
    StoreResult CheckFile() const;

private:
    // The repeating rules live in a table of their own in the same file and
    // share this connection, so their writes count in ChangeCount.
    friend class CRuleStore;

    StoreResult Execute(const char* sql);
    StoreResult Error() const;
    StoreResult CheckWritable() const;
    // The record count moved by change, or the store's error when the header
    // record holds a count at the limit of its range.
    StoreResult CountAfter(int change, int* count) const;
    StoreResult LoadRecordCount(bool* empty);
    StoreResult InTransaction(const std::function<StoreResult()>& work);
    // Runs a cached statement once with the values bind puts in.
    StoreResult Run(const char* sql, const std::function<void(Statement&)>& bind);
    Statement& Prepared(const char* sql);
    std::optional<int64_t> RowIdAt(int position, StoreResult* result);
    // The row id of the record shown, when its row still holds the values shown.
    std::optional<int64_t> RowIdAsShown(const ScheduleRecord& shown, StoreResult* result);
    StoreResult RowCount(int64_t* rows);
    // Writes the entry into a row and arms it afresh; inside a transaction.
    StoreResult Update(int64_t rowId, const ScheduleEntry& entry);
    // Deletes the row that find names in its transaction, renumbers the rest
    // and lowers the record count.
    StoreResult DeleteFound(const std::function<std::optional<int64_t>(StoreResult*)>& find);
    StoreResult WriteRecordCount(int count);
    StoreResult Renumber();

    sqlite3* m_db = nullptr;
    std::map<const char*, std::unique_ptr<Statement>> m_statements;
    bool m_tableOpen = false;
    int m_recordCount = 0;
    uint64_t m_changes = 0;
    uint64_t m_rowsRead = 0;
    std::optional<int> m_countAtPassStart;  // set while a pass runs
};

} // namespace quorvel
