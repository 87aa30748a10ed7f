#pragma once

#include "StoreResult.h"

#include <QString>

struct sqlite3;

namespace quorvel {

// The schedule table SCHEDULE in the SQLite file SCHEDULE.mdb. The table's
// first row (in rowid order) is the header record, whose "Power" holds the
// number of schedule records behind it.
class CScheduleStore {
public:
    static constexpr char kFileName[] = "SCHEDULE.mdb";

    CScheduleStore() = default;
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
    bool IsTableOpen() const { return m_tableOpen; }

private:
    StoreResult Execute(const char* sql);
    StoreResult Error() const;

    sqlite3* m_db = nullptr;
    bool m_tableOpen = false;
    int m_recordCount = 0;
};

} // namespace quorvel
