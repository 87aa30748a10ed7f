/*
 * Runs CScheduleStore against a real SQLite file in a temporary folder and reads the result back
 * through a separate connection, so the comparisons are with what reached the file, not with the
 * store's own view. The expected table has a header row first, whose Power column holds the record
 * count, followed by the records numbered from 1 in rowid order. StoreWith builds such a file, and
 * Rows and Query read it. The tests share one path, so init has to empty the folder before each of
 * them. Two stores open on the path stand for two programs. The last tests need no file and check
 * how date, time and number text is read.
 */
#include "core/DecimalText.h"
#include "schedule/ScheduleStore.h"
#include "tests/SqlRows.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <csignal>

#include <sys/resource.h>

using namespace quorvel;

namespace {

// Runs SQL on the file with a connection of its own.
QStringList Query(const QString& file, const char* sql)
{
    // Starts null because sqlite3_close runs on both paths: a failed sqlite3_open usually still
    // hands back a handle that has to be closed, and closing null does nothing.
    sqlite3* db = nullptr;
    QStringList rows;
    // sqlite3_open creates a missing file, which is how tests lay down a table before a store sees
    // it. If opening fails the list stays empty, so a comparison with expected rows fails rather
    // than passing unnoticed.
    if (sqlite3_open(QFile::encodeName(file).constData(), &db) == SQLITE_OK)
        rows = test::SqlRows(db, sql);
    sqlite3_close(db);
    return rows;
}

// Rowid order is the order of insertion here, so the header comes first and the records follow by
// position. Without the ORDER BY, SQLite would be free to return the rows in another order.
const char kAllRows[] = "SELECT Number, NPower, StartDate, EndDate, Time, Power, ExecDate, Exec "
                        "FROM SCHEDULE ORDER BY rowid";
// The header row as a new table gets it, columns joined with a bar. Number 0 sets it apart from
// the records, which start at 1, and the 0 in the sixth column, Power, is the record count.
const QString kHeader = QStringLiteral("0|0|2000/1/1|2000/1/1|00:00:00|0|2000/1/1|0");

} // namespace

// QtTest runs each private slot that returns void and takes no arguments, and feeds it the rows of
// the slot with the same name plus _data. StoreWith, Rows and Write stand among the slots too, but
// their return types keep them from being run as tests.
class TestScheduleStore : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString File() const { return m_dir.filePath("SCHEDULE.mdb"); }

private slots:
    // QtTest calls this before each test and again before each data row. It also clears what
    // SQLite leaves beside the database, such as -wal and -shm files, which would otherwise meet
    // the next test's new file. Folders are not touched, so a test that makes one has to remove
    // it.
    void init()
    {
        for (const QString& name : QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(m_dir.filePath(name));
    }

    void newFileGetsTableAndHeader()
    {
        // The store is still open while Query reads through its own connection, so the header has
        // to be committed by the time OpenTable returns; a row waiting in an open transaction
        // would not be seen.
        CScheduleStore store;
        QVERIFY(store.OpenDatabase(File()).ok());
        QVERIFY(store.OpenTable().ok());
        QCOMPARE(store.GetRecordCount(), 0);
        QCOMPARE(Query(File(), kAllRows), QStringList{kHeader});
    }

    void emptyTableGetsOneHeader()
    {
        Query(File(), "CREATE TABLE SCHEDULE (Number INTEGER, NPower TEXT, StartDate TEXT, "
                      "EndDate TEXT, Time TEXT, Power TEXT, ExecDate TEXT, Exec TEXT)");
        // The first run finds a table with no rows and has to add the header. The second finds
        // that header and must not add another, which the single row expected afterwards proves.
        for (int run = 0; run < 2; ++run) {
            CScheduleStore store;
            QVERIFY(store.OpenDatabase(File()).ok());
            QVERIFY(store.OpenTable().ok());
            QCOMPARE(store.GetRecordCount(), 0);
        }
        QCOMPARE(Query(File(), kAllRows), QStringList{kHeader});
    }

    void recordCountComesFromHeader_data()
    {
        // The power text is pasted into the UPDATE as an SQL literal, so the quotes in '3' make it
        // text while 2 is an integer. For ' 04x' the blank and the zero are skipped and reading
        // stops at x, giving 4; NULL counts as 0.
        QTest::addColumn<QString>("power");
        QTest::addColumn<int>("count");
        QTest::newRow("text") << "'3'" << 3;
        QTest::newRow("integer") << "2" << 2;
        QTest::newRow("padded") << "' 04x'" << 4;
        QTest::newRow("null") << "NULL" << 0;
    }

    void recordCountComesFromHeader()
    {
        QFETCH(QString, power);
        QFETCH(int, count);
        {
            // This store only creates the file with its header, and the block closes it before the
            // header is altered. The count under test is then read by a second store that has
            // nothing remembered from before.
            CScheduleStore store;
            QVERIFY(store.OpenDatabase(File()).ok());
            QVERIFY(store.OpenTable().ok());
        }
        // No WHERE clause is needed, because the header is still the only row at this point; the
        // record is inserted afterwards.
        const QByteArray sql = "UPDATE SCHEDULE SET Power = " + power.toUtf8();
        Query(File(), sql.constData());
        // The record goes in without the header being told. One record matches none of the
        // expected counts 3, 2, 4 and 0, so a store that counted rows instead of reading the
        // header would fail on each data row.
        Query(File(), "INSERT INTO SCHEDULE VALUES (1, 'Power1', '2012/05/30', '2012/06/30', "
                      "'08:30:00', 'ON', '2000/1/1', '0')");
        CScheduleStore store;
        QVERIFY(store.OpenDatabase(File()).ok());
        QVERIFY(store.OpenTable().ok());
        QCOMPARE(store.GetRecordCount(), count);
        QCOMPARE(Query(File(), kAllRows).size(), 2);  // nothing added
    }

    void foreignFileIsLeftUntouched_data()
    {
        QTest::addColumn<QByteArray>("content");
        // A file of another database format: 4096 zero bytes with a 15-character name at offset 4.
        // Replacing 15 bytes by 15 keeps the size unchanged.
        QByteArray access(4096, '\0');
        access.replace(4, 15, "Standard Jet DB");
        QTest::newRow("access") << access;
        QTest::newRow("text") << QByteArray("just some text\n");
        // The length is given because the bytes contain a zero, at which a plain C string would
        // end and lose the rest.
        QTest::newRow("garbage") << QByteArray("\xde\xad\xbe\xef\x00\x01", 6);
        // Starts with the 16 bytes that open a SQLite file, the closing zero included, but what
        // follows is no valid header: 16 plus the 7 letters of garbage make 23. Looking at the
        // name alone would let this file through.
        QTest::newRow("sqlite name, bad body") << QByteArray("SQLite format 3\0garbage", 23);
    }

    void foreignFileIsLeftUntouched()
    {
        QFETCH(QByteArray, content);
        {
            QFile file(File());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        // A stale journal beside it must not be played into it either.
        QFile journal(File() + "-journal");
        QVERIFY(journal.open(QIODevice::WriteOnly));
        journal.write(QByteArray(1024, 'j'));
        journal.close();

        // The store stays alive until the end of the test, so the comparisons below see the file
        // while the failed store still exists, not after a destructor has tidied up.
        CScheduleStore store;
        const quorvel::StoreResult result = store.OpenDatabase(File());
        QVERIFY(!result.ok());
        QVERIFY(!result.message.isEmpty());
        QFile file(File());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
        // A refused file must not get a write-ahead log either: that would mean the store had
        // begun to work on it.
        QVERIFY(!QFile::exists(File() + "-wal"));
    }

    void folderInPlaceOfFileFails()
    {
        QVERIFY(QDir(m_dir.path()).mkdir("SCHEDULE.mdb"));
        CScheduleStore store;
        QVERIFY(!store.OpenDatabase(File()).ok());
        // init removes files only, so the folder has to go here; left in place it would block the
        // path for the tests that follow.
        QDir(m_dir.path()).rmdir("SCHEDULE.mdb");
    }

    // Another program holds the file's exclusive lock for half a second
    // while the store connects: the store waits for it instead of failing.
    void shortLockAtStartIsWaitedFor()
    {
        // A file in the rollback-journal mode, as another program leaves it:
        // there the lock keeps readers out too.
        Query(File(), "CREATE TABLE SCHEDULE (Number INTEGER, NPower TEXT, StartDate TEXT, "
                      "EndDate TEXT, Time TEXT, Power TEXT, ExecDate TEXT, Exec TEXT)");
        QProcess holder;
        // isolation_level=None makes Python's sqlite3 leave transactions to the explicit BEGIN and
        // COMMIT. The word is printed, and flushed at once, only after the lock is held, so it
        // serves as the signal to go on. The file path arrives as argv[1], since argv[0] is -c.
        holder.start("python3", {"-c",
                                 "import sqlite3, sys, time\n"
                                 "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                 "db.execute('BEGIN EXCLUSIVE')\n"
                                 "print('locked', flush=True)\n"
                                 "time.sleep(0.5)\n"
                                 "db.execute('COMMIT')\n",
                                 File()});
        // A machine without the interpreter gets a skipped test rather than a failed one.
        if (!holder.waitForStarted(5000))
            QSKIP("python3 is not installed");
        // Without waiting for the line, the store could connect before the lock was taken and the
        // test would pass without having tested the wait.
        QVERIFY(holder.waitForReadyRead(5000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("locked"));
        QCOMPARE(holder.state(), QProcess::Running);

        CScheduleStore store;
        // Connects inside the half second the lock lasts. A store that gave up on the first busy
        // answer would fail here or in OpenTable; the message is printed to tell which.
        const StoreResult connected = store.OpenDatabase(File());
        QVERIFY2(connected.ok(), qPrintable(connected.message));
        const StoreResult opened = store.OpenTable();
        QVERIFY2(opened.ok(), qPrintable(opened.message));
        QVERIFY(holder.waitForFinished(5000));
        // Exit code 0 means the other program's COMMIT went through as well, so the store's
        // waiting did not disturb the lock's holder.
        QCOMPARE(holder.exitCode(), 0);
        QCOMPARE(Query(File(), kAllRows), QStringList{kHeader});
    }

    void tableWithoutAColumnReportsIt()
    {
        // Six of the eight columns are missing. Connecting still succeeds, as the file is a good
        // database; the fault shows only when the table is opened, with SQLite's own wording in
        // the message.
        Query(File(), "CREATE TABLE SCHEDULE (Number INTEGER, NPower TEXT)");
        CScheduleStore store;
        QVERIFY(store.OpenDatabase(File()).ok());
        const quorvel::StoreResult result = store.OpenTable();
        QVERIFY(!result.ok());
        QVERIFY2(result.message.contains("no such column"), qPrintable(result.message));
        QVERIFY(!store.IsTableOpen());
        // After a failed OpenTable the store refuses writes with its fixed message instead of
        // passing on an SQL error about the broken table.
        QCOMPARE(store.AppendRecord(1, {"Power1", "2012/05/28", "2012/05/30", "08:00:00", "ON"}).message,
                 CScheduleStore::TableNotOpenMessage());
    }

    void tableWithoutConnectionFails()
    {
        // OpenTable before OpenDatabase has no connection to work on and has to report failure
        // rather than crash.
        CScheduleStore store;
        QVERIFY(!store.OpenTable().ok());
    }

    // --- record operations -----------------------------------------------

    // A store over a fresh file with the given number of records.
    std::unique_ptr<CScheduleStore> StoreWith(int records)
    {
        // Returns null on the first failure, so callers check the pointer with QVERIFY before
        // using it. The file is fresh only because init has emptied the folder; called on an
        // existing file, it would add to the records there.
        auto store = std::make_unique<CScheduleStore>();
        if (!store->OpenDatabase(File()).ok() || !store->OpenTable().ok())
            return nullptr;
        for (int i = 1; i <= records; ++i) {
            // The end date carries the record's original place, so a record can be recognised
            // after renumbering. For i = 3 this gives Power1 ending 2012/06/03; for i = 4, Power2
            // ending 2012/06/04.
            const ScheduleEntry entry{i % 2 ? "Power1" : "Power2", "2012/05/28",
                                      QStringLiteral("2012/06/%1").arg(i, 2, 10, QChar('0')),
                                      "08:00:00", "ON"};
            if (!store->AppendRecord(store->GetRecordCount() + 1, entry).ok())
                return nullptr;
        }
        return store;
    }

    // Number, EndDate and Exec of every row, header first.
    QStringList Rows() const
    {
        // Power comes last, so the header's text ends in the record count and a record's in ON or
        // OFF: "0 2000/1/1 0 3" is the header of a table with three records. In SQL a NULL in one
        // column would turn the whole text into NULL.
        return Query(File(), "SELECT Number || ' ' || EndDate || ' ' || Exec || ' ' || Power "
                             "FROM SCHEDULE ORDER BY rowid");
    }

    void appendGoesToTheEnd()
    {
        auto store = StoreWith(3);
        QVERIFY(store);
        QCOMPARE(store->GetRecordCount(), 3);
        QCOMPARE(Rows(), (QStringList{"0 2000/1/1 0 3", "1 2012/06/01 0 ON", "2 2012/06/02 0 ON",
                                      "3 2012/06/03 0 ON"}));
        // The largest rowid belongs to the row added last, here record 3, which has Power1 because
        // 3 is odd. Its ExecDate was not part of the entry: the store fills in 2000/1/1.
        QCOMPARE(Query(File(), "SELECT ExecDate, NPower, StartDate, Time FROM SCHEDULE WHERE rowid = "
                               "(SELECT max(rowid) FROM SCHEDULE)"),
                 QStringList{"2000/1/1|Power1|2012/05/28|08:00:00"});
        std::vector<ScheduleRecord> records;
        QVERIFY(store->ReadRecords(&records).ok());
        QCOMPARE(records.size(), size_t(3));
        // Positions count from 1 and leave the header out, so the third record, at index 2, has
        // position 3. The number is text, as read from the table.
        QCOMPARE(records[2].position, 3);
        QCOMPARE(records[2].number, QString("3"));
    }

    void deleteRenumbers_data()
    {
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("position");
        QTest::addColumn<QStringList>("left");
        // Deleting record 2 of four leaves the records ending on the 1st, 3rd and 4th. The last
        // two move up to numbers 2 and 3, and the header's count drops from 4 to 3.
        QTest::newRow("second of four") << 4 << 2
            << QStringList{"0 2000/1/1 0 3", "1 2012/06/01 0 ON", "2 2012/06/03 0 ON", "3 2012/06/04 0 ON"};
        QTest::newRow("first of two") << 2 << 1 << QStringList{"0 2000/1/1 0 1", "1 2012/06/02 0 ON"};
        QTest::newRow("last of three") << 3 << 3
            << QStringList{"0 2000/1/1 0 2", "1 2012/06/01 0 ON", "2 2012/06/02 0 ON"};
    }

    void deleteRenumbers()
    {
        QFETCH(int, records);
        QFETCH(int, position);
        QFETCH(QStringList, left);
        auto store = StoreWith(records);
        QVERIFY(store);
        QVERIFY(store->DeleteRecord(position).ok());
        QCOMPARE(Rows(), left);
        QCOMPARE(store->GetRecordCount(), records - 1);
    }

    // Records deleted together come out as deleted one by one at the
    // positions they hold as each goes: the same rows, order and numbers.
    void deleteTogetherAsOneByOne_data()
    {
        // Each list has to be in ascending order, because the one-by-one half of the test corrects
        // every position by the number of deletions before it.
        QTest::addColumn<QList<int>>("positions");  // of seven, as read before
        QTest::newRow("first, middle, last") << QList<int>{1, 4, 7};
        QTest::newRow("side by side") << QList<int>{3, 4, 5};
        QTest::newRow("first three") << QList<int>{1, 2, 3};
        QTest::newRow("last three") << QList<int>{5, 6, 7};
    }

    void deleteTogetherAsOneByOne()
    {
        QFETCH(QList<int>, positions);
        const QString oneByOneFile = m_dir.filePath("one-by-one.mdb");
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(oneByOneFile + suffix);
        {
            // The reference file gets the same seven entries as StoreWith(7) makes, so the two
            // files start out equal and differ only in how the records are deleted. The block
            // closes this store before the comparison.
            CScheduleStore oneByOne;
            QVERIFY(oneByOne.OpenDatabase(oneByOneFile).ok() && oneByOne.OpenTable().ok());
            for (int i = 1; i <= 7; ++i) {
                const ScheduleEntry entry{i % 2 ? "Power1" : "Power2", "2012/05/28",
                                          QStringLiteral("2012/06/%1").arg(i, 2, 10, QChar('0')),
                                          "08:00:00", "ON"};
                QVERIFY(oneByOne.AppendRecord(i, entry).ok());
            }
            // Each deletion moves the later records up by one, so the position is lowered by the
            // number already gone. For positions 1, 4 and 7 the calls are DeleteRecord(1),
            // DeleteRecord(3) and DeleteRecord(5).
            int gone = 0;
            for (int position : positions)
                QVERIFY(oneByOne.DeleteRecord(position - gone++).ok());
            QCOMPARE(oneByOne.GetRecordCount(), 4);
        }

        auto store = StoreWith(7);
        QVERIFY(store);
        std::vector<ScheduleRecord> records, chosen;
        QVERIFY(store->ReadRecords(&records).ok());
        // The records are picked from one reading made before the deletion, so their positions are
        // the original ones; position 1 is at index 0.
        for (int position : positions)
            chosen.push_back(records[position - 1]);
        QVERIFY(store->DeleteRecords(chosen).ok());
        QCOMPARE(store->GetRecordCount(), 4);
        // Four records and the header. Checking the size as well guards against two files that are
        // equal but both wrong, for instance both unreadable and so both empty.
        QCOMPARE(Query(File(), kAllRows).size(), 5);
        QCOMPARE(Query(File(), kAllRows), Query(oneByOneFile, kAllRows));
    }

    void deleteAllKeepsTheHeader()
    {
        auto store = StoreWith(1);
        QVERIFY(store);
        // The header survives with its count set to 0, so the next append starts again at number 1
        // instead of going on from the old numbers.
        QVERIFY(store->DeleteAllRecords().ok());
        QCOMPARE(Rows(), QStringList{"0 2000/1/1 0 0"});
        QCOMPARE(store->GetRecordCount(), 0);
        QVERIFY(store->AppendRecord(1, {"Power2", "2012/05/28", "2012/05/30", "08:00:00", "OFF"}).ok());
        QCOMPARE(Rows().last(), QString("1 2012/05/30 0 OFF"));
    }

    void restartKeepsTheCount()
    {
        // The store returned here is a temporary, destroyed at the end of this statement. The file
        // is therefore closed before the next store opens it, as on a restart.
        QVERIFY(StoreWith(5));
        CScheduleStore again;
        QVERIFY(again.OpenDatabase(File()).ok());
        QVERIFY(again.OpenTable().ok());
        QCOMPARE(again.GetRecordCount(), 5);
    }

    // Two programs on one file: each write counts the other's records, so the
    // header record keeps agreeing with the rows.
    void countFollowsAnotherProgram()
    {
        auto first = StoreWith(1);
        QVERIFY(first);
        CScheduleStore second;
        QVERIFY(second.OpenDatabase(File()).ok() && second.OpenTable().ok());
        const ScheduleEntry entry{"Power1", "2012/05/28", "2012/05/30", "08:00:00", "ON"};
        // The first store still believes in one record when this adds the second. Its own append
        // right after has to read the header again to arrive at 3 instead of 2.
        QVERIFY(second.AppendRecord(2, entry).ok());
        QVERIFY(first->AppendRecord(3, entry).ok());
        QCOMPARE(first->GetRecordCount(), 3);
        QVERIFY(second.DeleteRecord(1).ok());
        QCOMPARE(second.GetRecordCount(), 2);
        // The first store learns of a deletion by the other only when it writes or is asked to
        // refresh; here the refresh brings its count from 3 down to 2.
        QVERIFY(first->RefreshRecordCount().ok());
        QCOMPARE(first->GetRecordCount(), 2);
        QCOMPARE(Rows().first(), QString("0 2000/1/1 0 2"));
        QCOMPARE(Rows().size(), 3);
    }

    // Another program appends after this one last looked: the next record is
    // numbered by its place in the file, whatever number its caller expected.
    void appendNumbersByThePlaceInTheFile()
    {
        auto first = StoreWith(2);
        QVERIFY(first);
        CScheduleStore second;
        QVERIFY(second.OpenDatabase(File()).ok() && second.OpenTable().ok());
        const ScheduleEntry entry{"Power2", "2012/05/28", "2012/06/30", "09:00:00", "OFF"};
        QVERIFY(second.AppendRecord(3, entry).ok());
        // Number 3 was already taken by the other store one line earlier, so this record is stored
        // as number 4. The next append passes no number and gets 5 back through the pointer.
        QVERIFY(first->AppendRecord(3, entry).ok());  // as it counted before
        int number = 0;
        QVERIFY(second.AppendRecord(entry, &number).ok());
        QCOMPARE(number, 5);
        QCOMPARE(Query(File(), "SELECT Number FROM SCHEDULE ORDER BY rowid"),
                 (QStringList{"0", "1", "2", "3", "4", "5"}));
        QCOMPARE(Rows().first(), QString("0 2000/1/1 0 5"));
    }

    // A record as a list showed it, after another program changed the file:
    // the write reaches that record wherever it has moved, and fails as gone,
    // leaving the file alone, when the record is not there as shown.
    void shownRecordAfterAnotherProgram_data()
    {
        // The change column lists the other program's steps, separated by commas, and operation is
        // what this store then does with the record it read earlier. Where gone is true, left
        // shows the file as the other program left it.
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("shown");  // position when it was read
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("gone");
        QTest::addColumn<QStringList>("left");  // Number EndDate Exec Power, header first
        const QStringList secondDeleted{"0 2000/1/1 0 2", "1 2012/06/01 0 ON", "2 2012/06/03 0 ON"};
        // The shown record, ending 2012/06/02, has moved from position 2 to 1. The delete has to
        // follow it there; going by position would remove the record ending on the 3rd.
        QTest::newRow("one before it deleted, delete")
            << "delete 1" << 2 << "delete" << false
            << QStringList{"0 2000/1/1 0 1", "1 2012/06/03 0 ON"};
        QTest::newRow("one before it deleted, update")
            << "delete 1" << 2 << "update" << false
            << QStringList{"0 2000/1/1 0 2", "1 2012/07/09 0 OFF", "2 2012/06/03 0 ON"};
        QTest::newRow("itself deleted, delete") << "delete 2" << 2 << "delete" << true << secondDeleted;
        QTest::newRow("itself deleted, update") << "delete 2" << 2 << "update" << true << secondDeleted;
        // The other program rewrote record 2, so the version the list showed no longer exists.
        // Deleting it now would destroy an entry the user has not seen, and the new row stays.
        QTest::newRow("itself changed, delete")
            << "update 2" << 2 << "delete" << true
            << QStringList{"0 2000/1/1 0 3", "1 2012/06/01 0 ON", "2 2012/08/31 0 ON", "3 2012/06/03 0 ON"};
        // The last row's id is given again to the next row added.
        QTest::newRow("last deleted and another added, delete")
            << "delete 3, append" << 3 << "delete" << true
            << QStringList{"0 2000/1/1 0 3", "1 2012/06/01 0 ON", "2 2012/06/02 0 ON", "3 2012/08/31 0 ON"};
        // Carrying out a record changes only its ExecDate and Exec. It still counts as the one
        // shown, so the delete goes through.
        QTest::newRow("carried out meanwhile, delete")
            << "exec 2" << 2 << "delete" << false
            << QStringList{"0 2000/1/1 0 2", "1 2012/06/01 0 ON", "2 2012/06/03 0 ON"};
        // RAISE(IGNORE) in the trigger skips the row without an error, so the UPDATE succeeds but
        // changes nothing. The expected answer is gone, not success.
        QTest::newRow("updates ignored, update")
            << "ignore updates" << 2 << "update" << true
            << QStringList{"0 2000/1/1 0 3", "1 2012/06/01 0 ON", "2 2012/06/02 0 ON", "3 2012/06/03 0 ON"};
    }

    void shownRecordAfterAnotherProgram()
    {
        QFETCH(QString, change);
        QFETCH(int, shown);
        QFETCH(QString, operation);
        QFETCH(bool, gone);
        QFETCH(QStringList, left);
        auto store = StoreWith(3);
        QVERIFY(store);
        std::vector<ScheduleRecord> records;
        QVERIFY(store->ReadRecords(&records).ok());
        // A copy taken before the other store makes its changes, as a list on screen would hold
        // it.
        const ScheduleRecord record = records[shown - 1];

        CScheduleStore other;
        QVERIFY(other.OpenDatabase(File()).ok() && other.OpenTable().ok());
        const ScheduleEntry added{"Power1", "2012/05/28", "2012/08/31", "06:00:00", "ON"};
        for (const QString& step : change.split(", ")) {
            // The text after the first blank is the position: "delete 1" gives 1. For "append" it
            // is empty and for "ignore updates" no number, so toInt gives 0, which those two
            // branches do not use.
            const int position = step.section(' ', 1).toInt();
            if (step.startsWith("delete"))
                QVERIFY(other.DeleteRecord(position).ok());
            else if (step.startsWith("update"))
                QVERIFY(other.UpdateRecord(position, added).ok());
            else if (step == "append")
                QVERIFY(other.AppendRecord(added).ok());
            else if (step.startsWith("exec"))
                QVERIFY(other.SetExecState(position, "1", QString("2012/5/30")).ok());
            else
                Query(File(), "CREATE TRIGGER ignore_updates BEFORE UPDATE ON SCHEDULE "
                              "BEGIN SELECT RAISE(IGNORE); END");
        }

        const StoreResult result =
            operation == "delete"
                ? store->DeleteShownRecord(record)
                : store->UpdateShownRecord(record, {"Power2", "2012/07/01", "2012/07/09", "09:30:00", "OFF"});
        // The two checks together allow just two outcomes, success or gone. A failure for another
        // reason would fail the second check where gone is false and the first where it is true.
        QCOMPARE(CScheduleStore::IsRecordGone(result), gone);
        QCOMPARE(result.ok(), !gone);
        if (gone)
            QVERIFY(!result.message.isEmpty());
        QCOMPARE(Rows(), left);
    }

    void editArmsAfresh()
    {
        auto store = StoreWith(2);
        QVERIFY(store);
        // The record is marked as carried out first; the edit then has to put ExecDate back to
        // 2000/1/1 and Exec to 0, or the changed entry would still count as done. Its number stays
        // 2.
        QVERIFY(store->SetExecState(2, "1", QString("2012/5/30")).ok());
        QCOMPARE(Rows()[2], QString("2 2012/06/02 1 ON"));
        QVERIFY(store->UpdateRecord(2, {"Power1", "2012/07/01", "2012/07/09", "09:30:00", "OFF"}).ok());
        QCOMPARE(Query(File(), "SELECT Number, NPower, StartDate, EndDate, Time, Power, ExecDate, Exec "
                               "FROM SCHEDULE ORDER BY rowid LIMIT 1 OFFSET 2"),
                 QStringList{"2|Power1|2012/07/01|2012/07/09|09:30:00|OFF|2000/1/1|0"});
    }

    void positionsOutsideTheTableFail_data()
    {
        // With two records in the table, 0 is the header's place and 3 is one past the end. Both
        // rows are compared with the file as it was, since a write at 0 would damage the count.
        QTest::addColumn<int>("position");
        QTest::newRow("header") << 0;
        QTest::newRow("past the end") << 3;
        QTest::newRow("negative") << -1;
    }

    void positionsOutsideTheTableFail()
    {
        QFETCH(int, position);
        auto store = StoreWith(2);
        QVERIFY(store);
        const QStringList before = Rows();
        QVERIFY(!store->DeleteRecord(position).ok());
        QVERIFY(!store->UpdateRecord(position, {"Power1", "a", "b", "c", "ON"}).ok());
        QVERIFY(!store->SetExecState(position, "1").ok());
        QCOMPARE(Rows(), before);
        QCOMPARE(store->GetRecordCount(), 2);
    }

    // A write of the editor or the executor, by name, to the first record.
    static StoreResult Write(CScheduleStore& store, const QString& operation)
    {
        const ScheduleEntry entry{"Power1", "2012/05/28", "2012/06/09", "08:00:00", "ON"};
        std::vector<ScheduleRecord> records;
        // The result is not looked at: with no open table the list can stay empty, and the
        // operations on a read record then get a blank one. The store has to refuse because of the
        // table, before the record matters.
        store.ReadRecords(&records);
        const ScheduleRecord first = records.empty() ? ScheduleRecord{} : records.front();
        if (operation == "append")
            return store.AppendRecord(store.GetRecordCount() + 1, entry);
        if (operation == "edit")
            return store.UpdateRecord(1, entry);
        if (operation == "delete")
            return store.DeleteRecord(1);
        if (operation == "delete read record")
            return store.DeleteRecord(first);
        if (operation == "delete all")
            return store.DeleteAllRecords();
        if (operation == "exec state")
            return store.SetExecState(1, "1", QString("2012/5/28"));
        if (operation == "exec state of read record")
            return store.SetExecState(first, "1");
        if (operation == "pass")
            return store.BeginPass();
        return {1, "unknown operation " + operation};
    }

    // The table was never opened (opening it failed at start): every write is
    // refused with the store's message, and the file stays as it was.
    void writesNeedAnOpenTable_data()
    {
        QTest::addColumn<QString>("operation");
        for (const char* operation : {"append", "edit", "delete", "delete read record", "delete all",
                                      "exec state", "exec state of read record", "pass"})
            QTest::newRow(operation) << QString(operation);
    }

    void writesNeedAnOpenTable()
    {
        QFETCH(QString, operation);
        // Makes a file with two records and closes it again, so there is content that a stray
        // write would alter.
        QVERIFY(StoreWith(2));
        const QStringList before = Rows();
        CScheduleStore store;
        // OpenTable is left out on purpose. The connection is good, so only the store's own check
        // for an open table can refuse the write.
        QVERIFY(store.OpenDatabase(File()).ok());
        const StoreResult result = Write(store, operation);
        QCOMPARE(result.message, CScheduleStore::TableNotOpenMessage());
        QVERIFY(!result.ok());
        // Ending a pass that was never begun has to leave the file alone as well, hence the call
        // before the rows are compared.
        store.EndPass();
        QCOMPARE(Rows(), before);
    }

    // Another program wrote a record count at the limit of its range into the
    // header record: a write that would carry it past the limit is refused.
    void countAtTheLimitOfItsRange_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("headerAfter");
        // The range is that of a 32-bit int. 2147483646 + 1 still fits as the highest value, one
        // more does not; -2147483647 - 1 is the lowest value, and a delete from there would pass
        // it.
        QTest::newRow("append below the top") << "2147483646" << "append" << false << "2147483647";
        QTest::newRow("append at the top") << "2147483647" << "append" << true << "2147483647";
        QTest::newRow("delete above the bottom") << "-2147483647" << "delete" << false << "-2147483648";
        QTest::newRow("delete at the bottom") << "-2147483648" << "delete" << true << "-2147483648";
        QTest::newRow("delete read record at the bottom")
            << "-2147483648" << "delete read record" << true << "-2147483648";
    }

    void countAtTheLimitOfItsRange()
    {
        QFETCH(QString, header);
        QFETCH(QString, operation);
        QFETCH(bool, refused);
        QFETCH(QString, headerAfter);
        auto store = StoreWith(2);
        QVERIFY(store);
        // Changes the header behind the store's back, which still holds a count of 2. Only a store
        // that reads the header again when writing can notice that the limit has been reached.
        Query(File(), qPrintable("UPDATE SCHEDULE SET Power = " + header + " WHERE Number = 0"));
        const qsizetype rows = Rows().size();
        const StoreResult result = Write(*store, operation);
        QCOMPARE(!result.ok(), refused);
        if (refused) {
            QVERIFY2(result.message.contains("out of range"), qPrintable(result.message));
            QCOMPARE(Rows().size(), rows);
        }
        QCOMPARE(Query(File(), "SELECT Power FROM SCHEDULE ORDER BY rowid LIMIT 1"), QStringList{headerAfter});
        // The store's own count ends up equal to the header even when the write was refused, so it
        // has dropped its earlier 2.
        QCOMPARE(QString::number(store->GetRecordCount()), headerAfter);
    }

    void failedDeleteLeavesTheFileAsItWas()
    {
        auto store = StoreWith(3);
        QVERIFY(store);
        // Renumbering fails half-way through the operation.
        Query(File(), "CREATE TRIGGER no_renumber BEFORE UPDATE OF Number ON SCHEDULE "
                      "BEGIN SELECT RAISE(ABORT, 'renumbering refused'); END");
        const QStringList before = Rows();
        // Deleting record 1 means renumbering 2 and 3, and the trigger aborts the first such
        // update. By then the row may already be deleted, so the rows and the count of 3 show
        // whether the whole operation was rolled back.
        const StoreResult result = store->DeleteRecord(1);
        QVERIFY(!result.ok());
        QVERIFY(result.message.contains("renumbering refused"));
        QCOMPARE(Rows(), before);
        QCOMPARE(store->GetRecordCount(), 3);
    }

    void vanishedFileIsReported()
    {
        auto store = StoreWith(2);
        QVERIFY(store);
        // On Unix an open SQLite connection keeps working on a file that has been renamed, so a
        // write would succeed and land in the moved file. The store has to notice that its path no
        // longer leads there.
        QVERIFY(QFile::rename(File(), File() + ".moved"));
        const StoreResult result = store->DeleteRecord(1);
        QVERIFY(!result.ok());
        QVERIFY(result.message.contains("removed or renamed"));
        QVERIFY(!store->BeginPass().ok());
        QVERIFY(!store->AppendRecord(3, {"Power1", "a", "b", "c", "ON"}).ok());
        QCOMPARE(store->GetRecordCount(), 2);
    }

    void failedPassCommitKeepsTheCountInStep()
    {
        auto store = StoreWith(3);
        QVERIFY(store);
        // The deletion below becomes part of the pass and is committed only by EndPass. Until then
        // the store's count of 2 runs ahead of the file, which still holds three records.
        QVERIFY(store->BeginPass().ok());
        std::vector<ScheduleRecord> records;
        QVERIFY(store->ReadRecords(&records).ok());
        QVERIFY(store->DeleteRecord(records[0]).ok());
        QCOMPARE(store->GetRecordCount(), 2);

        // The disk refuses every write from here on: the commit fails.
        std::signal(SIGXFSZ, SIG_IGN);
        // A write beyond RLIMIT_FSIZE normally kills the process with SIGXFSZ; with that signal
        // ignored it just fails, which SQLite reports as an error. Only the soft limit is lowered,
        // so it can be raised again without special rights.
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit tiny = old;
        tiny.rlim_cur = 1;
        setrlimit(RLIMIT_FSIZE, &tiny);
        const StoreResult ended = store->EndPass();
        // Put back before the checks, because a failing QVERIFY leaves the function at once and
        // the later tests would then be unable to write.
        setrlimit(RLIMIT_FSIZE, &old);

        QVERIFY(!ended.ok());
        // The failed commit undid the deletion in the file, so the count has to return from 2 to
        // 3. The append that follows succeeds as number 4, which also shows that no half-finished
        // transaction is left behind.
        QCOMPARE(store->GetRecordCount(), 3);
        QCOMPARE(Rows().size(), 4);
        QVERIFY(store->AppendRecord(store->GetRecordCount() + 1,
                                    {"Power1", "2012/05/28", "2012/06/09", "08:00:00", "ON"}).ok());
        QCOMPARE(Rows().first(), QString("0 2000/1/1 0 4"));
        QCOMPARE(Rows().last(), QString("4 2012/06/09 0 ON"));
    }

    void execStateWritesOnlyChanges()
    {
        auto store = StoreWith(1);
        QVERIFY(store);
        // The trigger adds one row to a table of its own for each row updated in SCHEDULE, which
        // makes writes countable that leave the values as they were.
        Query(File(), "CREATE TABLE writes (n INTEGER); "
                      "CREATE TRIGGER count_writes AFTER UPDATE ON SCHEDULE "
                      "BEGIN INSERT INTO writes VALUES (1); END");
        std::vector<ScheduleRecord> records;
        QVERIFY(store->ReadRecords(&records).ok());
        // Of these three equal calls only the first changes Exec from 0 to 2. Below, the first
        // call with 2012/5/30 writes, its repeat does not, and the new date 2012/5/31 writes
        // again: three writes from six calls.
        for (int pass = 0; pass < 3; ++pass)
            QVERIFY(store->SetExecState(records[0], "2").ok());
        QVERIFY(store->SetExecState(records[0], "0", QString("2012/5/30")).ok());
        QVERIFY(store->SetExecState(records[0], "0", QString("2012/5/30")).ok());
        QVERIFY(store->SetExecState(records[0], "0", QString("2012/5/31")).ok());
        QCOMPARE(Query(File(), "SELECT count(*) FROM writes"), QStringList{"3"});
        QCOMPARE(Query(File(), "SELECT ExecDate || ' ' || Exec FROM SCHEDULE ORDER BY rowid DESC LIMIT 1"),
                 QStringList{"2012/5/31 0"});
    }

    void valuesAreBoundNotSpliced()
    {
        auto store = StoreWith(0);
        QVERIFY(store);
        // Pasted into a quoted SQL literal, this text would end the value and add a second
        // statement. Bound as a parameter it is plain data and comes back unchanged.
        const QString evil = "x'); DROP TABLE SCHEDULE; --";
        QVERIFY(store->AppendRecord(1, {evil, "2012/05/28", "2012/05/30", "08:00:00", "ON"}).ok());
        QCOMPARE(Query(File(), "SELECT NPower FROM SCHEDULE ORDER BY rowid DESC LIMIT 1"), QStringList{evil});
    }

    void dateAndTimeText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("day");
        // Slashes and dashes both separate the parts, and leading zeros do not matter. A part that
        // is missing reads as 0, so "2012/5" has day 0; nothing here rejects a date that is
        // incomplete.
        QTest::newRow("picker") << "2012/05/30" << 2012 << 5 << 30;
        QTest::newRow("dashes") << "2012-5-30" << 2012 << 5 << 30;
        QTest::newRow("executor") << "2012/5/30" << 2012 << 5 << 30;
        QTest::newRow("slash first only") << "/2012-5-30" << 0 << 5 << 30;
        QTest::newRow("short") << "2012/5" << 2012 << 5 << 0;
        QTest::newRow("empty") << "" << 0 << 0 << 0;
    }

    void dateAndTimeText()
    {
        QFETCH(QString, text);
        QFETCH(int, year);
        QFETCH(int, month);
        QFETCH(int, day);
        const DateParts date = ReadDateText(text);
        QCOMPARE(date.year, year);
        QCOMPARE(date.month, month);
        QCOMPARE(date.day, day);
        const TimeParts time = ReadTimeText("08:05:09");
        // The three parts are packed into one number to compare them at once: 8 * 10000 + 5 * 100
        // + 9 = 80509.
        QCOMPARE(time.hour * 10000 + time.minute * 100 + time.second, 80509);
    }

    void decimalText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        // Leading blanks are skipped, reading stops at the first character that is no digit, and
        // text without digits gives 0. Numbers beyond the range of int are held at its nearest end
        // instead of wrapping round.
        QTest::newRow("plain") << "2012" << 2012;
        QTest::newRow("leading zeros") << "05" << 5;
        QTest::newRow("blanks") << "  30" << 30;
        QTest::newRow("stops at non-digit") << "12abc" << 12;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("no digits") << "x1" << 0;
        QTest::newRow("negative") << "-7" << -7;
        QTest::newRow("too large") << "99999999999999" << 2147483647;
        // 2147483648 does not fit in a 32-bit int, so the constant is written as a long long and
        // converted after the minus sign is applied.
        QTest::newRow("too small") << "-99999999999999" << int(-2147483648LL);
    }

    void decimalText()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        QCOMPARE(ReadDecimal(text), value);
    }
};

// Provides a main function without an application object. The .moc file is included below because
// the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_APPLESS_MAIN(TestScheduleStore)
#include "test_schedule_store.moc"
