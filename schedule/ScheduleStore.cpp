#include "ScheduleStore.h"

#include "DecimalText.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

namespace quorvel {
namespace {

constexpr char kSqliteMagic[] = "SQLite format 3";  // and its NUL: 16 bytes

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
    const QByteArray head = file.read(sizeof kSqliteMagic);
    return head.isEmpty() || head == QByteArray(kSqliteMagic, sizeof kSqliteMagic);
}

class Statement {
public:
    Statement(sqlite3* db, const char* sql) { m_rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool prepared() const { return m_rc == SQLITE_OK; }
    int step() { return m_rc = sqlite3_step(m_stmt); }
    QString text(int column) const
    {
        const auto* chars = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return chars ? QString::fromUtf8(chars, sqlite3_column_bytes(m_stmt, column)) : QString();
    }
    bool isNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_rc = SQLITE_OK;
};

constexpr char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS SCHEDULE ([Number] INTEGER, [NPower] TEXT, "
    "[StartDate] TEXT, [EndDate] TEXT, [Time] TEXT, [Power] TEXT, "
    "[ExecDate] TEXT, [Exec] TEXT)";

// Names every column, so a table that lacks one fails here with SQLite's
// message rather than later in the middle of an edit.
constexpr char kHeaderRecord[] =
    "SELECT [Power], [Number], [NPower], [StartDate], [EndDate], [Time], "
    "[ExecDate], [Exec] FROM SCHEDULE ORDER BY rowid LIMIT 1";

constexpr char kInsertHeader[] =
    "INSERT INTO SCHEDULE ([Number], [NPower], [StartDate], [EndDate], [Time], "
    "[Power], [ExecDate], [Exec]) "
    "VALUES (0, '0', '2000/1/1', '2000/1/1', '00:00:00', 0, '2000/1/1', '0')";

} // namespace

CScheduleStore::~CScheduleStore()
{
    sqlite3_close_v2(m_db);
}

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
    // Reading the schema proves the file is a database before anything is
    // written to it.
    StoreResult result = rc == SQLITE_OK ? Execute("SELECT count(*) FROM sqlite_master")
                                         : StoreResult{rc, QString::fromUtf8(sqlite3_errstr(rc))};
    if (result.ok()) {
        sqlite3_busy_timeout(m_db, 1000);
        // A misspelt column must fail, not read as a text literal.
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
        // Write-ahead log with full syncs: a change that was reported done
        // survives a crash or power loss.
        Execute("PRAGMA journal_mode=WAL");
        result = Execute("PRAGMA synchronous=FULL");
    }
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

    Statement header(m_db, kHeaderRecord);
    if (!header.prepared())
        return Error();
    const int rc = header.step();
    if (rc == SQLITE_ROW) {
        m_recordCount = header.isNull(0) ? 0 : ReadDecimal(header.text(0));
    } else if (rc == SQLITE_DONE) {
        m_recordCount = 0;
        if (StoreResult inserted = Execute(kInsertHeader); !inserted.ok())
            return inserted;
    } else {
        return Error();
    }
    m_tableOpen = true;
    return StoreResult::Success();
}

} // namespace quorvel
