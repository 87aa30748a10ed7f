/*
 * Keeps repeating rules as rows of the RULES table and turns them back into RepeatRule values,
 * over the SQLite connection that CScheduleStore owns. OpenTable creates or upgrades the table and
 * should come before a rule is added, while ReadRules also copes with a missing table. Values are
 * checked on both sides: RuleProblem before an insert, RuleFromRow for what the file holds.
 * Statements run through the small Query wrapper, and the ones that change a single existing rule
 * go through Write. The writing paths and OpenTable raise the schedule store's change counter
 * before their statement runs, so a failed statement is counted too.
 */
#include "schedule/RuleStore.h"

#include "schedule/ScheduleStore.h"


#include <sqlite3.h>

namespace quorvel {
namespace {

// AUTOINCREMENT: an id is never given again, so a request naming a rule
// deleted meanwhile cannot reach a newer one.
#define QUORVEL_RULE_COLUMNS                                                                        \
    "(id INTEGER PRIMARY KEY AUTOINCREMENT, output INTEGER NOT NULL, "                             \
    "state INTEGER NOT NULL, weekdays INTEGER NOT NULL, anchor TEXT NOT NULL, "                    \
    "second_of_day INTEGER NOT NULL DEFAULT 0, offset_minutes INTEGER NOT NULL DEFAULT 0, "        \
    "first_date TEXT, last_date TEXT, enabled INTEGER NOT NULL DEFAULT 1, "                        \
    "catch_up INTEGER NOT NULL DEFAULT 0, name TEXT NOT NULL DEFAULT '', "                         \
    "last_run INTEGER NOT NULL DEFAULT 0)"

// The column text is shared with the upgrade below so that a new table and an upgraded one come
// out alike. SQLite keeps this text in sqlite_master, where OpenTable looks for the word
// AUTOINCREMENT.
constexpr char kCreateRules[] = "CREATE TABLE IF NOT EXISTS RULES " QUORVEL_RULE_COLUMNS;

// A table made before ids were kept from reuse is copied into one that keeps
// them, ids and all; the highest id then counts as used.
constexpr char kRulesSql[] = "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'RULES'";
// Must run inside a transaction: a stop between the DROP and the RENAME would otherwise leave the
// rules under the name RULES_upgraded only. Columns are copied by name, so their order in the old
// table does not matter.
constexpr char kUpgradeRules[] =
    "CREATE TABLE RULES_upgraded " QUORVEL_RULE_COLUMNS "; "
    "INSERT INTO RULES_upgraded (id, output, state, weekdays, anchor, second_of_day, offset_minutes, "
    "first_date, last_date, enabled, catch_up, name, last_run) "
    "SELECT id, output, state, weekdays, anchor, second_of_day, offset_minutes, first_date, last_date, "
    "enabled, catch_up, name, last_run FROM RULES; "
    "DROP TABLE RULES; "
    "ALTER TABLE RULES_upgraded RENAME TO RULES";

#undef QUORVEL_RULE_COLUMNS

// RuleFromRow reads these columns by position, 0 for id up to 12 for last_run, so a change of
// order here must be made there too. The rule runner relies on the order by id.
constexpr char kReadRules[] =
    "SELECT id, output, state, weekdays, anchor, second_of_day, offset_minutes, first_date, "
    "last_date, enabled, catch_up, name, last_run FROM RULES ORDER BY id";

// The id is left out so that SQLite assigns it. AddRule binds ?1 to ?12 in this column order.
constexpr char kAddRule[] =
    "INSERT INTO RULES (output, state, weekdays, anchor, second_of_day, offset_minutes, "
    "first_date, last_date, enabled, catch_up, name, last_run) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";

// In this statement and the two below, ?1 is the rule id and ?2, where there is one, the new
// value, as Write binds them.
constexpr char kDeleteRule[] = "DELETE FROM RULES WHERE id = ?1";
constexpr char kSetEnabled[] = "UPDATE RULES SET enabled = ?2 WHERE id = ?1";
constexpr char kSetLastRun[] = "UPDATE RULES SET last_run = ?2 WHERE id = ?1";

// Indexed by the value of RuleAnchor, so the order must follow that enum. The words are stored in
// the table: changing one makes ReadRules leave out the rows that hold the old word.
constexpr const char* kAnchorWords[] = {"time", "sunrise", "sunset", "dawn", "dusk"};
constexpr char kDateFormat[] = "yyyy-MM-dd";

// Owns one prepared statement and finalizes it at the end of its scope. Copying is barred because
// two owners would finalize the same statement. Bind indexes count from 1, column indexes from 0,
// as in SQLite itself.
class Query {
public:
    Query(sqlite3* db, const char* sql) { m_ok = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) == SQLITE_OK; }
    // After a failed prepare the pointer is null, which sqlite3_finalize accepts as a no-op.
    ~Query() { sqlite3_finalize(m_stmt); }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    bool ok() const { return m_ok; }
    sqlite3_stmt* get() const { return m_stmt; }
    void bind(int index, int64_t value) { sqlite3_bind_int64(m_stmt, index, value); }
    void bind(int index, const QString& text)
    {
        const QByteArray utf8 = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy, needed because utf8 is gone when this
        // method returns. An empty text is bound as a text and not as NULL, which the NOT NULL
        // name column would refuse.
        sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    void bind(int index, const std::optional<QDate>& date)
    {
        if (date)
            bind(index, date->toString(QLatin1String(kDateFormat)));
        else
            sqlite3_bind_null(m_stmt, index);
    }
    // Ask for the type before reading the column as another type: SQLite may convert the value in
    // place, and the type reported afterwards is undefined.
    bool isInteger(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_INTEGER; }
    bool isNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
    int64_t integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
    QString text(int column) const
    {
        // The text is fetched before its length, so that sqlite3_column_bytes counts the UTF-8
        // form. The pointer holds only until the next step, hence the copy into a QString; a NULL
        // column gives a null QString.
        const auto* chars = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return chars ? QString::fromUtf8(chars, sqlite3_column_bytes(m_stmt, column)) : QString();
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
    bool m_ok = false;
};

// A date column: NULL is no bound; anything but a valid yyyy-MM-dd fails.
bool ReadDate(const Query& query, int column, std::optional<QDate>* date)
{
    date->reset();
    if (query.isNull(column))
        return true;
    const QString text = query.text(column);
    const QDate read = QDate::fromString(text, QLatin1String(kDateFormat));
    // Writing the date back and comparing lets only the exact padded form through, however
    // leniently the text was parsed.
    if (!read.isValid() || read.toString(QLatin1String(kDateFormat)) != text)
        return false;
    *date = read;
    return true;
}

// A row as the table holds it, or nothing when a value cannot be used. Such
// a row is left out rather than mended: a rule read on a guess (another
// output, another time) would switch what nobody asked for. Only the name is
// cut to its length and last_run taken as 0 when it is not a number, as
// neither changes what the rule switches.
std::optional<RepeatRule> RuleFromRow(const Query& q)
{
    RepeatRule rule;
    rule.id = q.integer(0);
    // SQLite columns can hold any type whatever they were declared as, and sqlite3_column_int64
    // would quietly turn a text such as "abc" into 0, a valid output.
    for (int column : {1, 2, 3, 5, 6, 9, 10}) {
        if (!q.isInteger(column))
            return std::nullopt;
    }
    const int64_t output = q.integer(1), state = q.integer(2), weekdays = q.integer(3);
    const int64_t second = q.integer(5), offset = q.integer(6);
    const int64_t enabled = q.integer(9), catchUp = q.integer(10);
    // Ranges are checked on the 64-bit values, before the casts below narrow them: a weekdays
    // value of 257 would become 1 as uint8_t and pass for a rule on Mondays. 86399 is 23:59:59,
    // the last second of a day.
    if (output < 0 || output > 1 || state < 0 || state > 1 || weekdays < 1 || weekdays > kEveryWeekday ||
        second < 0 || second > 86399 || offset < -kMaxRuleOffsetMinutes || offset > kMaxRuleOffsetMinutes ||
        enabled < 0 || enabled > 1 || catchUp < 0 || catchUp > 1)
        return std::nullopt;
    if (!AnchorFromWord(q.text(4), &rule.anchor))
        return std::nullopt;
    if (!ReadDate(q, 7, &rule.firstDate) || !ReadDate(q, 8, &rule.lastDate))
        return std::nullopt;
    if (rule.firstDate && rule.lastDate && *rule.firstDate > *rule.lastDate)
        return std::nullopt;
    rule.output = int(output);
    rule.on = state == 1;
    rule.weekdays = uint8_t(weekdays);
    rule.secondOfDay = int(second);
    rule.offsetMinutes = int(offset);
    rule.enabled = enabled == 1;
    rule.catchUp = catchUp == 1;
    rule.name = q.text(11).left(kMaxRuleNameChars);
    rule.lastRun = q.isInteger(12) ? q.integer(12) : 0;
    return rule;
}

StoreResult NotConnected()
{
    return {SQLITE_MISUSE, QStringLiteral("The schedule database is not connected")};
}

} // namespace

const char* AnchorWord(RuleAnchor anchor)
{
    // There is no range check here, so the anchor must be a valid RuleAnchor; AddRule makes sure
    // of that by calling RuleProblem first.
    return kAnchorWords[int(anchor)];
}

// Compares exactly, case included, and leaves anchor untouched when no word fits. Callers that
// take any case lower the word first, as ParseRuleWhen does.
bool AnchorFromWord(const QString& word, RuleAnchor* anchor)
{
    for (int i = 0; i < 5; ++i) {
        if (word == QLatin1String(kAnchorWords[i])) {
            *anchor = RuleAnchor(i);
            return true;
        }
    }
    return false;
}

// Used by AddRule and by RuleFromJson, and reports the first problem found. Only the field that
// the anchor uses is checked: a sunset rule with a secondOfDay of 90000 passes, and AddRule then
// stores 0 for it.
QString RuleProblem(const RepeatRule& rule)
{
    if (rule.output != 0 && rule.output != 1)
        return QStringLiteral("The output of a rule must be Power1 or Power2");
    if (rule.weekdays < 1 || rule.weekdays > kEveryWeekday)
        return QStringLiteral("A rule needs at least one weekday");
    if (int(rule.anchor) < 0 || int(rule.anchor) > int(RuleAnchor::CivilDusk))
        return QStringLiteral("A rule runs at a time of day or at sunrise, sunset, dawn or dusk");
    if (rule.anchor == RuleAnchor::Clock && (rule.secondOfDay < 0 || rule.secondOfDay > 86399))
        return QStringLiteral("The time of a rule must lie between 00:00:00 and 23:59:59");
    if (rule.anchor != RuleAnchor::Clock &&
        (rule.offsetMinutes < -kMaxRuleOffsetMinutes || rule.offsetMinutes > kMaxRuleOffsetMinutes))
        return QStringLiteral("The offset of a sun rule must lie between -%1 and %1 minutes")
            .arg(kMaxRuleOffsetMinutes);
    if ((rule.firstDate && !rule.firstDate->isValid()) || (rule.lastDate && !rule.lastDate->isValid()))
        return QStringLiteral("The first and last dates of a rule must be valid dates");
    if (rule.firstDate && rule.lastDate && *rule.firstDate > *rule.lastDate)
        return QStringLiteral("The first date of a rule must not be after its last date");
    // size() counts UTF-16 units, so a character outside the basic plane, such as an emoji, counts
    // as two.
    if (rule.name.size() > kMaxRuleNameChars)
        return QStringLiteral("The name of a rule must be at most %1 characters").arg(kMaxRuleNameChars);
    for (const QChar c : rule.name) {
        // Tabs and line feeds are control characters, so this also protects the tab-separated
        // single line that RuleLine writes.
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            return QStringLiteral("The name of a rule must be one line without control characters");
    }
    return {};
}

CRuleStore::CRuleStore(CScheduleStore& store) : m_store(store) {}

// The SQL the RULES table was made with; empty when there is none.
StoreResult CRuleStore::TableSql(QString* sql)
{
    sql->clear();
    Query query(m_store.m_db, kRulesSql);
    if (!query.ok())
        return m_store.Error();
    const int rc = sqlite3_step(query.get());
    if (rc == SQLITE_ROW)
        *sql = query.text(0);
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? StoreResult::Success() : m_store.Error();
}

StoreResult CRuleStore::OpenTable()
{
    if (!m_store.m_db)
        return NotConnected();
    // An empty text means there is no table, so nothing needs upgrading and the CREATE below makes
    // it. For a table already in the new form, IF NOT EXISTS leaves it alone.
    const auto upgraded = [](const QString& sql) {
        return sql.isEmpty() || sql.contains(QLatin1String("AUTOINCREMENT"), Qt::CaseInsensitive);
    };
    QString sql;
    if (StoreResult read = TableSql(&sql); !read.ok())
        return read;
    ++m_store.m_changes;
    if (upgraded(sql))
        return m_store.Execute(kCreateRules);
    if (StoreResult file = m_store.CheckFile(); !file.ok())
        return file;
    // All or nothing, and looked at again under the write lock: another
    // program may have upgraded it meanwhile. The other tables stay as they are.
    const bool nested = !sqlite3_get_autocommit(m_store.m_db);
    // BEGIN cannot be nested, so inside a caller's transaction a savepoint takes its place. BEGIN
    // IMMEDIATE takes the write lock at once, which makes the second look at the table's SQL
    // binding.
    if (StoreResult begun = m_store.Execute(nested ? "SAVEPOINT rules_upgrade" : "BEGIN IMMEDIATE"); !begun.ok())
        return begun;
    // TableSql has finalized its statement by the time it returns; a SELECT still open on this
    // connection would make DROP TABLE fail as locked.
    StoreResult result = TableSql(&sql);
    if (result.ok() && !upgraded(sql))
        result = m_store.Execute(kUpgradeRules);
    if (result.ok())
        result = m_store.Execute(nested ? "RELEASE rules_upgrade" : "COMMIT");
    if (!result.ok() && nested) {
        // ROLLBACK TO undoes the work but leaves the savepoint open, so it is released as well.
        // The caller's transaction goes on.
        sqlite3_exec(m_store.m_db, "ROLLBACK TO rules_upgrade", nullptr, nullptr, nullptr);
        sqlite3_exec(m_store.m_db, "RELEASE rules_upgrade", nullptr, nullptr, nullptr);
    } else if (!result.ok() && !sqlite3_get_autocommit(m_store.m_db)) {
        // Reached also when COMMIT itself failed and left the transaction open. SQLite ends the
        // transaction by itself on some errors, hence the autocommit test. The outcome of the
        // rollback is not looked at, so result still tells the first failure.
        sqlite3_exec(m_store.m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return result;
}

StoreResult CRuleStore::ReadRules(std::vector<RepeatRule>* rules)
{
    rules->clear();
    m_skipped.clear();
    if (!m_store.m_db)
        return NotConnected();
    Query query(m_store.m_db, kReadRules);
    // A file no rule was ever added to may have no table yet: reading must
    // not create it, as a pass reads outside its transaction.
    if (!query.ok() && QByteArray(sqlite3_errmsg(m_store.m_db)).startsWith("no such table"))
        return StoreResult::Success();
    if (!query.ok())
        return m_store.Error();
    int rc;
    while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
        // Rows that turn out unusable are counted too.
        ++m_store.m_rowsRead;
        if (std::optional<RepeatRule> rule = RuleFromRow(query))
            rules->push_back(std::move(*rule));
        else
            m_skipped.push_back(query.integer(0));
    }
    // A step that fails midway returns an error with the rows read so far still in rules, so
    // callers must look at the result first.
    return rc == SQLITE_DONE ? StoreResult::Success() : m_store.Error();
}

StoreResult CRuleStore::AddRule(RepeatRule* rule)
{
    if (const QString problem = RuleProblem(*rule); !problem.isEmpty())
        return {SQLITE_CONSTRAINT, problem};
    if (StoreResult file = m_store.CheckFile(); !file.ok())
        return file;
    Query query(m_store.m_db, kAddRule);
    if (!query.ok())
        return m_store.Error();
    query.bind(1, int64_t(rule->output));
    query.bind(2, int64_t(rule->on ? 1 : 0));
    query.bind(3, int64_t(rule->weekdays));
    query.bind(4, QString::fromLatin1(AnchorWord(rule->anchor)));
    // The field the anchor does not use is stored as 0. RuleProblem has not checked it, and
    // RuleFromRow, which checks both, would leave the row out if it were out of range.
    query.bind(5, int64_t(rule->anchor == RuleAnchor::Clock ? rule->secondOfDay : 0));
    query.bind(6, int64_t(rule->anchor == RuleAnchor::Clock ? 0 : rule->offsetMinutes));
    query.bind(7, rule->firstDate);
    query.bind(8, rule->lastDate);
    query.bind(9, int64_t(rule->enabled ? 1 : 0));
    query.bind(10, int64_t(rule->catchUp ? 1 : 0));
    query.bind(11, rule->name);
    query.bind(12, rule->lastRun);
    ++m_store.m_changes;
    if (sqlite3_step(query.get()) != SQLITE_DONE)
        return m_store.Error();
    rule->id = sqlite3_last_insert_rowid(m_store.m_db);
    return StoreResult::Success();
}

StoreResult CRuleStore::Write(const char* sql, int64_t a, int64_t b, int* changed)
{
    if (!m_store.m_db)
        return NotConnected();
    if (StoreResult file = m_store.CheckFile(); !file.ok())
        return file;
    Query query(m_store.m_db, sql);
    if (!query.ok())
        return m_store.Error();
    query.bind(1, a);
    // The delete statement has no ?2; SQLite refuses this bind with SQLITE_RANGE and the statement
    // runs with its id alone.
    query.bind(2, b);
    ++m_store.m_changes;
    if (sqlite3_step(query.get()) != SQLITE_DONE)
        return m_store.Error();
    if (changed)
        *changed = sqlite3_changes(m_store.m_db);
    return StoreResult::Success();
}

StoreResult CRuleStore::DeleteRule(int64_t id)
{
    int changed = 0;
    StoreResult result = Write(kDeleteRule, id, 0, &changed);
    // SQLite counts rows matched, so 0 means that no row has this id. The same test in
    // SetRuleEnabled does not fail for a rule already in the wanted state.
    if (result.ok() && changed == 0)
        return {SQLITE_NOTFOUND, QStringLiteral("No rule %1").arg(id)};
    return result;
}

StoreResult CRuleStore::SetRuleEnabled(int64_t id, bool enabled)
{
    int changed = 0;
    StoreResult result = Write(kSetEnabled, id, enabled ? 1 : 0, &changed);
    if (result.ok() && changed == 0)
        return {SQLITE_NOTFOUND, QStringLiteral("No rule %1").arg(id)};
    return result;
}

StoreResult CRuleStore::SetLastRun(int64_t id, int64_t moment)
{
    return Write(kSetLastRun, id, moment);
}

} // namespace quorvel
