/*
 * Keeps the schedule in one SQLite table whose first row by rowid is a header holding the record
 * count in its Power column; the rows after it are the records. OpenDatabase comes first, then
 * OpenTable, and edits are refused until both have succeeded. An edit runs in InTransaction, which
 * opens a transaction of its own or nests in the one that BeginPass opened and EndPass commits.
 * Statements are prepared once and shared by the methods, and m_changes counts the writes so that
 * a reader can tell when to look again. The text readers at the end turn stored dates and times
 * into numbers.
 */
#include "schedule/ScheduleStore.h"

#include "core/DecimalText.h"

#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <limits>

#include <sqlite3.h>

namespace quorvel {
namespace {

constexpr char kSqliteMagic[] = "SQLite format 3";  // and its NUL: 16 bytes

// The connection's usual wait. BeginPass and TryWriteLock replace it for a while, and EndPass and
// TryWriteLock put it back.
constexpr int kBusyTimeoutMs = 1000;

// Only an empty file or one that starts as a SQLite database is opened:
// SQLite would otherwise write into a foreign file (an Access database, say)
// when it finds a stale journal beside it.
bool LooksLikeSqlite(const QString& fileName)
{
    QFile file(fileName);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return true;  // let SQLite report why it cannot be opened
    // The array's size counts the closing NUL, so both sides are 16 bytes. A file of 1 to 15 bytes
    // cannot match and is refused.
    const QByteArray head = file.read(sizeof kSqliteMagic);
    return head.isEmpty() || head == QByteArray(kSqliteMagic, sizeof kSqliteMagic);
}

} // namespace

// Owns one prepared statement and finalizes it when destroyed, so it must go before its connection
// is closed. Copying is barred because two owners would finalize the same handle.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
        : m_prepared(sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) == SQLITE_OK)
    {
    }
    // Finalizing a null handle does nothing, so a statement that failed to prepare needs no case
    // of its own.
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool prepared() const { return m_prepared; }
    int step() { return sqlite3_step(m_stmt); }
    // A reset alone keeps the bound values, and a statement used again would carry them into its
    // next run; hence the second call.
    void reset()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    void bind(int index, const QString& text)
    {
        const QByteArray utf8 = text.toUtf8();
        // SQLite must take its own copy, as the UTF-8 bytes are gone when bind returns. An empty
        // text is bound as empty text, not as NULL; that takes bindNull.
        sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    void bind(int index, int64_t value) { sqlite3_bind_int64(m_stmt, index, value); }
    void bindNull(int index) { sqlite3_bind_null(m_stmt, index); }
    int64_t integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
    QString text(int column) const
    {
        // The text is fetched before its size: the fetch may convert the value, an integer for
        // instance, and the size must be that of the converted text.
        const auto* chars = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return chars ? QString::fromUtf8(chars, sqlite3_column_bytes(m_stmt, column)) : QString();
    }
    bool isNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
    // The column's UTF-8 text in place, valid until the next step.
    std::string_view utf8(int column) const
    {
        const auto* chars = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return chars ? std::string_view(chars, size_t(sqlite3_column_bytes(m_stmt, column)))
                     : std::string_view();
    }

private:
    // Must stay declared before m_prepared. Members are initialized in this order, and the prepare
    // call that sets m_prepared also stores the handle here; the other way round, nullptr would
    // overwrite it.
    sqlite3_stmt* m_stmt = nullptr;
    bool m_prepared = false;
};

namespace {

constexpr char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS SCHEDULE ([Number] INTEGER, [NPower] TEXT, "
    "[StartDate] TEXT, [EndDate] TEXT, [Time] TEXT, [Power] TEXT, "
    "[ExecDate] TEXT, [Exec] TEXT)";

// Names every column, so a table that lacks one fails here with SQLite's
// message rather than later in the middle of an edit.
constexpr char kHeaderRecord[] =
    "SELECT [Power], [Number], [NPower], [StartDate], [EndDate], [Time], "
    "[ExecDate], [Exec] FROM SCHEDULE ORDER BY rowid LIMIT 1";

// The column order is relied on elsewhere: ReadRecords and ScannedRow::Record fill a
// ScheduleRecord by index, and HasKey compares columns 2 to 8 in the order KeyOf writes them.
constexpr char kAllRecords[] =
    "SELECT rowid, [Number], [NPower], [StartDate], [EndDate], [Time], [Power], [ExecDate], "
    "[Exec] FROM SCHEDULE ORDER BY rowid";

// The header record takes offset 0, so a record's position is its offset.
constexpr char kRowIdAt[] = "SELECT rowid FROM SCHEDULE ORDER BY rowid LIMIT 1 OFFSET ?1";

constexpr char kRowCount[] = "SELECT count(*) FROM SCHEDULE";

// Leaves out ExecDate and Exec, which SetExecState rewrites: a record armed or marked done since
// it was shown still counts as the same one.
constexpr char kShownValues[] =
    "SELECT [NPower], [StartDate], [EndDate], [Time], [Power] FROM SCHEDULE WHERE rowid = ?1";

constexpr char kAppend[] =
    "INSERT INTO SCHEDULE ([Number], [NPower], [StartDate], [EndDate], [Time], [Power], "
    "[ExecDate], [Exec]) VALUES (?1, ?2, ?3, ?4, ?5, ?6, '2000/1/1', '0')";

// ExecDate and Exec go back to what kAppend gives a new row, so a done mark earned with the old
// values does not carry over to the edited record.
constexpr char kUpdate[] =
    "UPDATE SCHEDULE SET [NPower] = ?2, [StartDate] = ?3, [EndDate] = ?4, [Time] = ?5, "
    "[Power] = ?6, [ExecDate] = '2000/1/1', [Exec] = '0' WHERE rowid = ?1";

constexpr char kDelete[] = "DELETE FROM SCHEDULE WHERE rowid = ?1";

// Spares the header record. In an empty table min(rowid) is NULL, the comparison is never true and
// nothing is deleted.
constexpr char kDeleteAll[] =
    "DELETE FROM SCHEDULE WHERE rowid > (SELECT min(rowid) FROM SCHEDULE)";

constexpr char kWriteCount[] =
    "UPDATE SCHEDULE SET [Power] = ?1 WHERE rowid = (SELECT min(rowid) FROM SCHEDULE)";

// Gives every schedule record its position as "Number" in one statement; rows
// already numbered right are not written.
constexpr char kRenumber[] =
    "UPDATE SCHEDULE SET [Number] = r.pos FROM "
    "(SELECT rowid AS id, row_number() OVER (ORDER BY rowid) - 1 AS pos FROM SCHEDULE) AS r "
    "WHERE SCHEDULE.rowid = r.id AND r.pos > 0 AND SCHEDULE.[Number] IS NOT r.pos";

// A value already stored is not written again: waiting records would
// otherwise be rewritten every second.
constexpr char kSetExecState[] =
    "UPDATE SCHEDULE SET [Exec] = ?2, [ExecDate] = coalesce(?3, [ExecDate]) "
    "WHERE rowid = ?1 AND ([Exec] IS NOT ?2 OR (?3 IS NOT NULL AND [ExecDate] IS NOT ?3))";

// The header's Power starts at 0, the count of a table without records.
constexpr char kInsertHeader[] =
    "INSERT INTO SCHEDULE ([Number], [NPower], [StartDate], [EndDate], [Time], "
    "[Power], [ExecDate], [Exec]) "
    "VALUES (0, '0', '2000/1/1', '2000/1/1', '00:00:00', 0, '2000/1/1', '0')";

} // namespace

CScheduleStore::CScheduleStore() = default;

CScheduleStore::~CScheduleStore()
{
    // The statements are finalized first; otherwise sqlite3_close_v2 would keep the connection
    // alive until the last of them was gone.
    m_statements.clear();
    sqlite3_close_v2(m_db);
}

// Must be called right after the call that failed, since the next SQLite call replaces the code
// and the message. A code of 0 is turned into SQLITE_ERROR, so the answer never passes for
// success.
StoreResult CScheduleStore::Error() const
{
    const int code = m_db ? sqlite3_extended_errcode(m_db) : SQLITE_ERROR;
    return {code ? code : SQLITE_ERROR,
            QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(code))};
}

StoreResult CScheduleStore::Execute(const char* sql)
{
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        return Error();
    return StoreResult::Success();
}

StoreResult CScheduleStore::OpenDatabase(const QString& fileName)
{
    if (!LooksLikeSqlite(fileName))
        return {SQLITE_NOTADB, QString::fromUtf8(sqlite3_errstr(SQLITE_NOTADB))};

    const int rc = sqlite3_open_v2(QFile::encodeName(fileName).constData(), &m_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Another program (a window, a service, a schedule command) may have the
    // file open: a lock it holds is waited for, up to a second, before the
    // operation fails.
    if (rc == SQLITE_OK)
        sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    // Reading the schema proves the file is a database before anything is
    // written to it.
    StoreResult result = rc == SQLITE_OK ? Execute("SELECT count(*) FROM sqlite_master")
                                         : StoreResult{rc, QString::fromUtf8(sqlite3_errstr(rc))};
    if (result.ok()) {
        // A misspelt column must fail, not read as a text literal.
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
        // Write-ahead log with full syncs: a change that was reported done
        // survives a crash or power loss.
        Execute("PRAGMA journal_mode=WAL");
        // This setting decides the result. A file that cannot change to the write-ahead log keeps
        // the journal mode it had and is still opened.
        result = Execute("PRAGMA synchronous=FULL");
    }
    // SQLite usually hands out a handle even when opening fails, so it is closed here too. The
    // null m_db is what the other methods test to answer that the database is not connected.
    if (!result.ok()) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    return result;
}

StoreResult CScheduleStore::OpenTable()
{
    if (!m_db)
        return {SQLITE_MISUSE, QStringLiteral("The schedule database is not connected")};
    if (StoreResult created = Execute(kCreateTable); !created.ok())
        return created;

    bool empty = false;
    // Besides loading the count, this proves that a table already there has every column, before
    // anything is inserted.
    if (StoreResult loaded = LoadRecordCount(&empty); !loaded.ok())
        return loaded;
    // Execute does not count writes as Run does, so what opening the table may write is counted
    // here.
    ++m_changes;
    // Positions are counted from the header record. Without one, the first record appended would
    // be taken for it and skipped by every read.
    if (empty) {
        if (StoreResult inserted = Execute(kInsertHeader); !inserted.ok())
            return inserted;
    }
    // Set only once the header record is there; until then CheckWritable turns edits away.
    m_tableOpen = true;
    return StoreResult::Success();
}

StoreResult CScheduleStore::LoadRecordCount(bool* empty)
{
    Statement header(m_db, kHeaderRecord);
    if (!header.prepared())
        return Error();
    const int rc = header.step();
    // Counts the rows fetched from the table, here and in the two full reads.
    m_rowsRead += rc == SQLITE_ROW ? 1 : 0;
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return Error();
    *empty = rc == SQLITE_DONE;
    // A NULL or missing header counts as no records.
    m_recordCount = rc == SQLITE_ROW && !header.isNull(0) ? ReadDecimal(header.text(0)) : 0;
    return StoreResult::Success();
}

// Takes over a count that another program may have written. Before OpenTable has succeeded it
// leaves the count alone and answers success.
StoreResult CScheduleStore::RefreshRecordCount()
{
    if (!m_tableOpen)
        return StoreResult::Success();
    bool empty = false;
    return LoadRecordCount(&empty);
}

StoreResult CScheduleStore::CheckFile() const
{
    if (!m_db)
        return {SQLITE_MISUSE, QStringLiteral("The schedule database is not connected")};
    // SQLite would go on writing into a file that was deleted or renamed
    // under it, and every change would be lost with it.
    int moved = 0;
    // When the file system layer cannot answer the question, the file counts as still in place.
    if (sqlite3_file_control(m_db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved)
        return {SQLITE_CANTOPEN, QStringLiteral("The schedule database file has been removed or renamed")};
    return StoreResult::Success();
}

QString CScheduleStore::TableNotOpenMessage()
{
    return QStringLiteral("The schedule table is not open; the schedule cannot be changed until the "
                          "program starts again");
}

StoreResult CScheduleStore::CheckWritable() const
{
    // A missing connection is left to CheckFile, which names that cause instead of the closed
    // table.
    if (m_db && !m_tableOpen)
        return {SQLITE_MISUSE, TableNotOpenMessage()};
    return CheckFile();
}

// The sum is made in a wider type because the stored count comes from the file and can be as large
// as an int: 2147483647 plus 1 is refused with SQLITE_RANGE, where int arithmetic would overflow.
// On failure count is left untouched.
StoreResult CScheduleStore::CountAfter(int change, int* count) const
{
    const long long next = static_cast<long long>(m_recordCount) + change;
    if (next > std::numeric_limits<int>::max() || next < std::numeric_limits<int>::min())
        return {SQLITE_RANGE,
                QStringLiteral("The record count in the header record of the schedule table is "
                               "out of range: %1")
                    .arg(m_recordCount)};
    *count = static_cast<int>(next);
    return StoreResult::Success();
}

// Runs work so that its writes are kept together or not at all. A failure from work is handed back
// as it is, so work may also return one on purpose to undo what it did. Members such as
// m_recordCount are not rolled back, which is why callers set them after this has succeeded.
StoreResult CScheduleStore::InTransaction(const std::function<StoreResult()>& work)
{
    if (StoreResult writable = CheckWritable(); !writable.ok())
        return writable;
    // A savepoint nests inside the transaction of an executor pass. On its
    // own, an operation takes the write lock before its first read: SQLite
    // fails a read transaction that turns into a write at once, while
    // another connection writes, instead of waiting out the busy timeout.
    const bool nested = !sqlite3_get_autocommit(m_db);
    if (StoreResult begun = Execute(nested ? "SAVEPOINT store_operation" : "BEGIN IMMEDIATE");
        !begun.ok())
        return begun;
    StoreResult result = work();
    if (result.ok())
        result = Execute(nested ? "RELEASE store_operation" : "COMMIT");
    if (!result.ok() && nested) {
        // Rolling back to a savepoint undoes the writes but leaves the savepoint open, so it must
        // be released as well. The earlier writes of the pass stay.
        sqlite3_exec(m_db, "ROLLBACK TO store_operation", nullptr, nullptr, nullptr);
        sqlite3_exec(m_db, "RELEASE store_operation", nullptr, nullptr, nullptr);
    } else if (!result.ok() && !sqlite3_get_autocommit(m_db)) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return result;
}

// Runs one writing statement to its end. A statement that matches no row succeeds too; callers
// that care ask sqlite3_changes before running anything else.
StoreResult CScheduleStore::Run(const char* sql, const std::function<void(Statement&)>& bind)
{
    if (!m_db)
        return {SQLITE_MISUSE, QStringLiteral("The schedule database is not connected")};
    Statement& statement = Prepared(sql);
    if (!statement.prepared())
        return Error();
    statement.reset();
    bind(statement);
    // Counted before the step, so a failed write or one that changes no row also raises the count.
    // That costs a needless look at most, never a missed change.
    ++m_changes;  // every statement run here writes
    const int rc = statement.step();
    // The error is read before the reset below, while the connection still describes this step.
    StoreResult result = rc == SQLITE_DONE || rc == SQLITE_ROW ? StoreResult::Success() : Error();
    statement.reset();
    return result;
}

// Keeps one statement for each SQL text. One that failed to prepare is tried again at the next
// call, since the table may have been created or altered meanwhile. As the statement is shared,
// each user resets it before and after, and must not start the same SQL again while still stepping
// through it.
Statement& CScheduleStore::Prepared(const char* sql)
{
    std::unique_ptr<Statement>& statement = m_statements[sql];
    if (!statement || !statement->prepared())
        statement = std::make_unique<Statement>(m_db, sql);
    return *statement;
}

std::optional<int64_t> CScheduleStore::RowIdAt(int position, StoreResult* result)
{
    *result = StoreResult::Success();
    if (!m_db) {
        *result = {SQLITE_MISUSE, QStringLiteral("The schedule database is not connected")};
        return std::nullopt;
    }
    Statement& statement = Prepared(kRowIdAt);
    if (!statement.prepared()) {
        *result = Error();
        return std::nullopt;
    }
    statement.reset();
    statement.bind(1, int64_t(position));
    const int rc = statement.step();
    std::optional<int64_t> rowId;
    // Position 0 finds the header record, and SQLite takes a negative offset as 0, so both would
    // return a row. The test keeps the header from being edited or deleted as a record; a position
    // past the end gives no row and the same answer.
    if (rc == SQLITE_ROW && position >= 1)
        rowId = statement.integer(0);
    else if (rc == SQLITE_ROW || rc == SQLITE_DONE)
        *result = {SQLITE_NOTFOUND, QStringLiteral("No schedule record at position %1").arg(position)};
    else
        *result = Error();
    statement.reset();
    return rowId;
}

StoreResult CScheduleStore::WriteRecordCount(int count)
{
    // Power is a TEXT column, so SQLite stores the number as text: 12 becomes '12', which
    // LoadRecordCount reads back as a decimal.
    return Run(kWriteCount, [count](Statement& s) { s.bind(1, int64_t(count)); });
}

// Copies every record out. On an error part way, records holds the rows read so far, so the result
// must be looked at before they are used.
StoreResult CScheduleStore::ReadRecords(std::vector<ScheduleRecord>* records)
{
    records->clear();
    if (!m_db)
        return {SQLITE_MISUSE, QStringLiteral("The schedule database is not connected")};
    Statement& statement = Prepared(kAllRecords);
    if (!statement.prepared())
        return Error();
    statement.reset();
    int rc;
    // rc outlives the loop: afterwards it tells the end of the rows from a failed step.
    for (int position = 0; (rc = statement.step()) == SQLITE_ROW; ++position) {
        ++m_rowsRead;
        if (position == 0)
            continue;  // the header record
        records->push_back({position, statement.integer(0), statement.text(1), statement.text(2),
                            statement.text(3), statement.text(4), statement.text(5),
                            statement.text(6), statement.text(7), statement.text(8)});
    }
    StoreResult result = rc == SQLITE_DONE ? StoreResult::Success() : Error();
    statement.reset();
    return result;
}

// Walks the same rows as ReadRecords but copies nothing itself: visit decides what to take. The
// row it receives reads straight from the shared statement, so it must not be kept after the call,
// and visit must not call ReadRecords or ScanRecords, which would restart this very statement.
StoreResult CScheduleStore::ScanRecords(const std::function<void(const ScannedRow&)>& visit)
{
    if (!m_db)
        return {SQLITE_MISUSE, QStringLiteral("The schedule database is not connected")};
    Statement& statement = Prepared(kAllRecords);
    if (!statement.prepared())
        return Error();
    statement.reset();
    int rc;
    for (int position = 0; (rc = statement.step()) == SQLITE_ROW; ++position) {
        ++m_rowsRead;
        if (position > 0)  // past the header record
            visit(ScannedRow(statement, position));
    }
    StoreResult result = rc == SQLITE_DONE ? StoreResult::Success() : Error();
    statement.reset();
    return result;
}

int64_t CScheduleStore::ScannedRow::RowId() const
{
    return m_statement.integer(0);
}

// Tells whether the row still has the columns the key was made from. Row id and Number are not
// compared, so a record that merely moved up after a delete still matches.
bool CScheduleStore::ScannedRow::HasKey(const std::string& key) const
{
    // Column by column against the key in place: no copy of the row is made.
    size_t at = 0;
    for (int column = 2; column <= 8; ++column) {
        const std::string_view text = m_statement.utf8(column);
        uint32_t length = 0;
        // Cannot wrap: at moves on only after that many bytes of the key have matched, so it never
        // passes the key's end.
        if (key.size() - at < sizeof length)
            return false;
        std::memcpy(&length, key.data() + at, sizeof length);
        at += sizeof length;
        if (length != text.size() || key.compare(at, length, text.data(), length) != 0)
            return false;
        at += length;
    }
    // A key with bytes left over is no match.
    return at == key.size();
}

ScheduleRecord CScheduleStore::ScannedRow::Record() const
{
    const Statement& s = m_statement;
    return {m_position, s.integer(0), s.text(1), s.text(2), s.text(3), s.text(4),
            s.text(5),  s.text(6),    s.text(7), s.text(8)};
}

// Writes each column as a 4-byte length followed by its UTF-8 bytes; "ON" takes six bytes, the
// length 2 and two letters. The lengths keep neighbouring columns apart: without them "1" then
// "23" would equal "12" then "3". Order and encoding must stay in step with HasKey, or every
// record would look changed at each scan.
void CScheduleStore::KeyOf(const ScheduleRecord& r, std::string* key)
{
    key->clear();
    for (const QString* column : {&r.npower, &r.startDate, &r.endDate, &r.time, &r.power, &r.execDate, &r.exec}) {
        // Room for the length is set aside first and filled in at the end, when the number of
        // encoded bytes is known.
        const size_t lengthAt = key->size();
        key->append(sizeof(uint32_t), '\0');
        // Schedule texts are ASCII but for rare cases.
        const bool ascii = std::all_of(column->begin(), column->end(),
                                       [](QChar c) { return c.unicode() < 0x80; });
        // ASCII characters are their own UTF-8 bytes, so this gives what toUtf8 would without a
        // temporary array.
        if (ascii) {
            for (QChar c : *column)
                key->push_back(char(c.unicode()));
        } else {
            const QByteArray utf8 = column->toUtf8();
            key->append(utf8.constData(), size_t(utf8.size()));
        }
        const auto length = uint32_t(key->size() - lengthAt - sizeof(uint32_t));
        std::memcpy(key->data() + lengthAt, &length, sizeof length);
    }
}

// The number changes when another connection commits to the file, not for commits made through
// this one; those show in m_changes. It has meaning only compared with an earlier value from the
// same connection. On failure version keeps its old value.
StoreResult CScheduleStore::DataVersion(int64_t* version)
{
    if (!m_db)
        return {SQLITE_MISUSE, QStringLiteral("The schedule database is not connected")};
    Statement& statement = Prepared("PRAGMA data_version");
    if (!statement.prepared())
        return Error();
    statement.reset();
    const int rc = statement.step();
    if (rc == SQLITE_ROW)
        *version = statement.integer(0);
    StoreResult result = rc == SQLITE_ROW ? StoreResult::Success() : Error();
    statement.reset();
    return result;
}

// Finds out whether the write lock can be had right now, by opening and closing an empty
// transaction. Not for use inside a pass, where BEGIN would fail and the rollback below would
// throw the pass's writes away.
StoreResult CScheduleStore::TryWriteLock()
{
    if (StoreResult writable = CheckWritable(); !writable.ok())
        return writable;
    // No waiting: a lock held elsewhere is reported at once. The usual wait is put back on the way
    // out, whatever the outcome.
    sqlite3_busy_timeout(m_db, 0);
    StoreResult result = Execute("BEGIN IMMEDIATE");
    if (result.ok())
        result = Execute("COMMIT");
    if (!sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    return result;
}

// Counts the header record too. It relies on the caller for an open connection, which
// InTransaction has checked.
StoreResult CScheduleStore::RowCount(int64_t* rows)
{
    Statement& statement = Prepared(kRowCount);
    if (!statement.prepared())
        return Error();
    statement.reset();
    const int rc = statement.step();
    *rows = rc == SQLITE_ROW ? statement.integer(0) : 0;
    StoreResult result = rc == SQLITE_ROW ? StoreResult::Success() : Error();
    statement.reset();
    return result;
}

// Number and count come from different places: the new record's number is the rows now in the
// table, the count is the header's value plus one. With a header and three records the new one
// gets 4, and a header saying 3 is raised to 4.
StoreResult CScheduleStore::AppendRecord(const ScheduleEntry& entry, int* number)
{
    int count = 0;
    int64_t position = 0;
    StoreResult result = InTransaction([&] {
        // Another program may have changed the table since this one looked.
        if (StoreResult loaded = RefreshRecordCount(); !loaded.ok())
            return loaded;
        if (StoreResult counted = CountAfter(+1, &count); !counted.ok())
            return counted;
        // The rows before the new one, the header record included, are its
        // position; counted under the write lock, no other program can add a
        // row with the same number meanwhile.
        if (StoreResult counted = RowCount(&position); !counted.ok())
            return counted;
        StoreResult added = Run(kAppend, [&](Statement& s) {
            s.bind(1, position);
            s.bind(2, entry.npower);
            s.bind(3, entry.startDate);
            s.bind(4, entry.endDate);
            s.bind(5, entry.time);
            s.bind(6, entry.power);
        });
        return added.ok() ? WriteRecordCount(count) : added;
    });
    // Taken over only once the write is kept. Inside a pass that is not yet final, and EndPass
    // corrects the count if its commit fails.
    if (result.ok()) {
        m_recordCount = count;
        if (number)
            *number = int(position);
    }
    return result;
}

// The caller's number is not used: the one that counts is found under the write lock.
StoreResult CScheduleStore::AppendRecord(int /*expectedNumber*/, const ScheduleEntry& entry)
{
    return AppendRecord(entry);
}

namespace {

StoreResult RecordGone()
{
    return {SQLITE_NOTFOUND,
            QStringLiteral("The schedule record is no longer as shown: another program has "
                           "changed or deleted it")};
}

} // namespace

// Covers both a row that is gone or changed and a position that holds no record, as RowIdAt
// answers with the same code.
bool CScheduleStore::IsRecordGone(const StoreResult& result)
{
    return result.code == SQLITE_NOTFOUND;
}

bool CScheduleStore::IsLocked(const StoreResult& result)
{
    // Extended codes carry the basic one in their low byte: 517, SQLITE_BUSY_SNAPSHOT, gives 5,
    // which is SQLITE_BUSY.
    const int primary = result.code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Finds the row by id, then checks that the five values a user enters are still those shown. Call
// it in the transaction that goes on to write, so that no other program can change the row between
// check and write.
std::optional<int64_t> CScheduleStore::RowIdAsShown(const ScheduleRecord& shown, StoreResult* result)
{
    *result = StoreResult::Success();
    Statement& statement = Prepared(kShownValues);
    if (!statement.prepared()) {
        *result = Error();
        return std::nullopt;
    }
    statement.reset();
    statement.bind(1, shown.rowId);
    const int rc = statement.step();
    std::optional<int64_t> rowId;
    // Row ids are given again once the last row is gone, so the values tell
    // the record shown from one added since.
    if (rc == SQLITE_ROW && statement.text(0) == shown.npower &&
        statement.text(1) == shown.startDate && statement.text(2) == shown.endDate &&
        statement.text(3) == shown.time && statement.text(4) == shown.power)
        rowId = shown.rowId;
    else if (rc == SQLITE_ROW || rc == SQLITE_DONE)
        *result = RecordGone();
    else
        *result = Error();
    statement.reset();
    return rowId;
}

StoreResult CScheduleStore::Update(int64_t rowId, const ScheduleEntry& entry)
{
    StoreResult updated = Run(kUpdate, [&](Statement& s) {
        s.bind(1, rowId);
        s.bind(2, entry.npower);
        s.bind(3, entry.startDate);
        s.bind(4, entry.endDate);
        s.bind(5, entry.time);
        s.bind(6, entry.power);
    });
    // An UPDATE that matches no row is no error for SQLite, so a vanished record shows only in the
    // number of rows changed.
    if (updated.ok() && sqlite3_changes(m_db) != 1)
        return RecordGone();
    return updated;
}

StoreResult CScheduleStore::UpdateRecord(int position, const ScheduleEntry& entry)
{
    // Lookup and write share one transaction. Otherwise a delete by another program in between
    // could shift the positions and the edit would land on the wrong record.
    return InTransaction([&] {
        StoreResult found;
        const std::optional<int64_t> rowId = RowIdAt(position, &found);
        return rowId ? Update(*rowId, entry) : found;
    });
}

StoreResult CScheduleStore::UpdateShownRecord(const ScheduleRecord& shown, const ScheduleEntry& entry)
{
    return InTransaction([&] {
        StoreResult found;
        const std::optional<int64_t> rowId = RowIdAsShown(shown, &found);
        return rowId ? Update(*rowId, entry) : found;
    });
}

StoreResult CScheduleStore::DeleteRecord(int position)
{
    return DeleteFound([&](StoreResult* found) { return RowIdAt(position, found); });
}

StoreResult CScheduleStore::DeleteShownRecord(const ScheduleRecord& shown)
{
    return DeleteFound([&](StoreResult* found) { return RowIdAsShown(shown, found); });
}

// Shared by the deletes by position and by shown values; find runs under the write lock and
// returns the row or the reason there is none. Deleting record 2 of 3 leaves rows numbered 1 and
// 3; the renumbering makes the last one 2 and the header's count goes from 3 to 2. If any step
// fails, all of it is undone.
StoreResult CScheduleStore::DeleteFound(const std::function<std::optional<int64_t>(StoreResult*)>& find)
{
    int count = 0;
    StoreResult result = InTransaction([&] {
        if (StoreResult loaded = RefreshRecordCount(); !loaded.ok())
            return loaded;
        if (StoreResult counted = CountAfter(-1, &count); !counted.ok())
            return counted;
        StoreResult found;
        const std::optional<int64_t> rowId = find(&found);
        if (!rowId)
            return found;
        StoreResult step = Run(kDelete, [&](Statement& s) { s.bind(1, *rowId); });
        if (step.ok())
            step = Run(kRenumber, [](Statement&) {});
        return step.ok() ? WriteRecordCount(count) : step;
    });
    if (result.ok())
        m_recordCount = count;
    return result;
}

// Goes by row id alone: unlike DeleteShownRecord it does not compare values, and a row already
// gone counts as success.
StoreResult CScheduleStore::DeleteRecord(const ScheduleRecord& record)
{
    return DeleteRecords({record});
}

StoreResult CScheduleStore::DeleteRecords(const std::vector<ScheduleRecord>& records)
{
    int deleted = 0;
    int count = 0;
    StoreResult result = InTransaction([&] {
        if (StoreResult loaded = RefreshRecordCount(); !loaded.ok())
            return loaded;
        for (const ScheduleRecord& record : records) {
            if (StoreResult step = Run(kDelete, [&](Statement& s) { s.bind(1, record.rowId); });
                !step.ok())
                return step;
            // Only rows really removed are counted, so one deleted elsewhere or listed twice does
            // not lower the count again. Three ids with one already gone take a count of 10 to 8.
            deleted += sqlite3_changes(m_db) > 0 ? 1 : 0;
        }
        // With no row removed, numbers and count are right as they stand and are not written.
        if (deleted == 0)
            return StoreResult::Success();
        if (StoreResult counted = CountAfter(-deleted, &count); !counted.ok())
            return counted;
        // Once for all: the rows left are in rowid order, as deletes one by
        // one would leave them, and each gets its position.
        StoreResult step = Run(kRenumber, [](Statement&) {});
        return step.ok() ? WriteRecordCount(count) : step;
    });
    if (result.ok() && deleted > 0)
        m_recordCount = count;
    return result;
}

// The new count is 0 whatever the header said before, so the old one is neither refreshed nor
// checked for range.
StoreResult CScheduleStore::DeleteAllRecords()
{
    StoreResult result = InTransaction([&] {
        StoreResult deleted = Run(kDeleteAll, [](Statement&) {});
        return deleted.ok() ? WriteRecordCount(0) : deleted;
    });
    if (result.ok())
        m_recordCount = 0;
    return result;
}

// For callers that know only the position. It checks the file itself, as no pass need be under
// way, then goes on by row id.
StoreResult CScheduleStore::SetExecState(int position, const QString& exec,
                                         const std::optional<QString>& execDate)
{
    if (StoreResult writable = CheckWritable(); !writable.ok())
        return writable;
    StoreResult result;
    const std::optional<int64_t> rowId = RowIdAt(position, &result);
    if (!rowId)
        return result;
    ScheduleRecord record;
    record.rowId = *rowId;
    return SetExecState(record, exec, execDate);
}

StoreResult CScheduleStore::SetExecState(const ScheduleRecord& record, const QString& exec,
                                         const std::optional<QString>& execDate)
{
    // Called for every record of a pass: the file was checked when it began.
    if (m_db && !m_tableOpen)
        return {SQLITE_MISUSE, TableNotOpenMessage()};
    // Without an execDate the third value is NULL and the stored date stays. A row that already
    // holds both values, or is gone, is left alone and the answer is still success.
    return Run(kSetExecState, [&](Statement& s) {
        s.bind(1, record.rowId);
        s.bind(2, exec);
        if (execDate)
            s.bind(3, *execDate);
        else
            s.bindNull(3);
    });
}

// Opens the transaction that the writes of a pass share. Each call that gets past the first check,
// even one that then fails, needs an EndPass: until then lockWaitMs replaces the usual wait.
StoreResult CScheduleStore::BeginPass(int lockWaitMs)
{
    if (StoreResult writable = CheckWritable(); !writable.ok())
        return writable;
    // The write lock first, for the reason given in InTransaction.
    sqlite3_busy_timeout(m_db, lockWaitMs);
    StoreResult result = Execute("BEGIN IMMEDIATE");
    // Read under the lock, so the count cannot change elsewhere before the pass ends.
    if (result.ok())
        result = RefreshRecordCount();
    // Also set when BEGIN failed. EndPass takes it as the sign that a pass was begun and would
    // otherwise not restore the wait.
    m_countAtPassStart = m_recordCount;
    return result;
}

StoreResult CScheduleStore::EndPass()
{
    if (!m_db || !m_countAtPassStart)
        return StoreResult::Success();
    // Runs on every way out from here, so the COMMIT below still waits only as long as the pass
    // was told to.
    const auto waitAsUsual = qScopeGuard([this] { sqlite3_busy_timeout(m_db, kBusyTimeoutMs); });
    const int countBefore = *m_countAtPassStart;
    // Cleared at once, so a second EndPass does nothing.
    m_countAtPassStart.reset();
    // SQLite rolls a transaction back by itself after some errors (disk full,
    // I/O errors); then nothing of the pass was kept, and the failing write
    // has said why.
    StoreResult result = sqlite3_get_autocommit(m_db) ? StoreResult{SQLITE_ABORT, {}}
                                                      : Execute("COMMIT");
    if (!result.ok()) {
        // A COMMIT that met a lock leaves the transaction open, and the next BEGIN would fail on
        // it. With none open this does nothing that matters, and its result is ignored.
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        // The file is what counts now; the count from the pass's start when
        // even a read fails.
        m_recordCount = countBefore;
        RefreshRecordCount();
    }
    return result;
}

namespace {

// The first three parts of text split at separator, each read as a decimal
// number; missing parts read as 0.
std::array<int, 3> ReadThreeParts(QStringView text, QChar separator)
{
    // "2027/3/28" gives 2027, 3 and 28; "12:30" split at ":" gives 12, 30 and 0. The third part
    // ends at a further separator, so anything after that is not read.
    std::array<int, 3> parts{0, 0, 0};
    for (int& part : parts) {
        const qsizetype end = text.indexOf(separator);
        part = ReadDecimal(end < 0 ? text : text.left(end));
        if (end < 0)
            break;
        text = text.mid(end + 1);
    }
    return parts;
}

} // namespace

DateParts ReadDateText(const QString& text)
{
    // The separator is "/" when the text holds one after its first character.
    const QChar separator = text.indexOf(u'/', 1) > 0 ? u'/' : u'-';
    const auto [year, month, day] = ReadThreeParts(text, separator);
    return {year, month, day};
}

TimeParts ReadTimeText(const QString& text)
{
    const auto [hour, minute, second] = ReadThreeParts(text, u':');
    return {hour, minute, second};
}

// Numbers that make no calendar date, such as 2027/02/30, or a text without any, give an invalid
// QDate rather than a neighbouring day.
QDate StoredDate(const QString& text)
{
    const DateParts parts = ReadDateText(text);
    return QDate(parts.year, parts.month, parts.day);
}

std::optional<QTime> StoredTime(const QString& text)
{
    // Needed because ReadTimeText takes a missing part as 0: "12:30" would pass as 12:30:00,
    // though it does not name three numbers.
    static const QRegularExpression kThreeNumbers(
        QStringLiteral("^\\s*\\d+\\s*:\\s*\\d+\\s*:\\s*\\d+"));
    if (!kThreeNumbers.match(text).hasMatch())
        return std::nullopt;
    const TimeParts parts = ReadTimeText(text);
    const QTime time(parts.hour, parts.minute, parts.second);
    // The pattern checks form, not range: "24:00:00" matches, but QTime rejects hour 24 and the
    // answer is nothing.
    return time.isValid() ? std::optional<QTime>(time) : std::nullopt;
}

} // namespace quorvel
