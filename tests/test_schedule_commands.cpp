// The schedule commands of the real program, run as child processes on a
// database in a temporary folder.

#include "schedule/ScheduleStore.h"
#include "tests/ChildProcess.h"
#include "tests/TestSupport.h"

#include <QDate>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <sys/syscall.h>

using namespace quorvel;

namespace {

// The exit code stays -1 when the program did not end by itself in time or crashed. The tests
// expect 0 or 1, so such a run fails their comparison.
struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

// The tests count from today because a start date in the past is refused; fixed dates would stop
// working once they had gone by. The format is the one the schedule commands take and print.
QString Day(int fromToday)
{
    return QDate::currentDate().addDays(fromToday).toString(QStringLiteral("yyyy/MM/dd"));
}

// Whether the process's main thread is asleep in a sleep call, as SQLite's
// busy handler waits between its tries for a lock.
bool AsleepInSleepCall(qint64 pid)
{
    // Linux shows here the system call a blocked process is in, starting with its number. Given a
    // process id, the file describes the main thread.
    QFile file(QStringLiteral("/proc/%1/syscall").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool ok = false;
    // A word such as "running" does not convert, so ok becomes false and the process counts as
    // awake. An empty read ends the same way.
    const long number = file.readAll().split(' ').value(0).toLong(&ok);  // or "running"
#ifdef SYS_nanosleep
    // Some architectures have no SYS_nanosleep, hence the #ifdef. C libraries differ in which of
    // the two calls a sleep ends up in, so either one counts.
    if (ok && number == SYS_nanosleep)
        return true;
#endif
    return ok && number == SYS_clock_nanosleep;
}

// Matches the whole of standard error: one line of exactly this text.
QRegularExpression Exactly(const QString& line)
{
    // Escaping matters because the messages hold dots, brackets and question marks. The closing
    // \z, unlike $, allows nothing after the newline, so a second line of output makes the match
    // fail.
    return QRegularExpression(QStringLiteral("\\A") + QRegularExpression::escape(line) +
                              QStringLiteral("\\n\\z"));
}

} // namespace

// Each command is a new process, so what one leaves for the next has to pass through the database
// or the settings file. Start() and Finish() are separate for the one test that must act while a
// command is still running; the others go through Quorvel(), which does both and waits.
class TestScheduleCommands : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    // A folder that does not exist before the first command.
    QString DataDir() const { return m_dir.filePath(QStringLiteral("data")); }
    // The same path the program derives from --data-dir, used to look at the file directly or to
    // open it beside the program.
    QString File() const { return QDir(DataDir()).filePath(QStringLiteral("SCHEDULE.mdb")); }

    // Returns at once, before the program has ended; pass the result to Finish(). The process is a
    // child of this object, so it is still freed if a failed check leaves the test early.
    QProcess* Start(const QStringList& arguments)
    {
        auto* process = new QProcess(this);
        // Starts from the real environment, so that what the program needs to run is kept, and
        // turns the home and XDG folders to the temporary one to keep the user's own files out of
        // the test.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("share")));
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(m_dir.path());
        // The two path options come after the test's own arguments, so a test need not give them,
        // and the file names they set are the ones the tests check.
        process->start(QStringLiteral(QUORVEL_PATH),
                       arguments + QStringList{QStringLiteral("--config"),
                                               m_dir.filePath(QStringLiteral("MV4613.ini")),
                                               QStringLiteral("--data-dir"), DataDir()});
        return process;
    }

    // Takes the process over: it is stopped, read and marked for deletion, so the caller must not
    // use it again. Call it before the process has been noticed as ended, because
    // waitForFinished() returns false for one already finished and the exit code would stay -1.
    static Outcome Finish(QProcess* process)
    {
        Outcome outcome;
        if (process->waitForFinished(30000) && process->exitStatus() == QProcess::NormalExit)
            outcome.exitCode = process->exitCode();
        test::StopProcess(*process);
        // Both streams are read after a timeout or crash too, so a failed comparison can still
        // show what the program said.
        outcome.out = QString::fromUtf8(process->readAllStandardOutput());
        outcome.err = QString::fromUtf8(process->readAllStandardError());
        process->deleteLater();
        return outcome;
    }

    Outcome Quorvel(const QStringList& arguments) { return Finish(Start(arguments)); }

    // The output ends in a newline, and dropping empty parts removes the piece behind it. An empty
    // schedule therefore gives an empty list, not a list of one empty string.
    QStringList ListLines()
    {
        const Outcome listed = Quorvel({QStringLiteral("--schedule-list")});
        return listed.out.split(u'\n', Qt::SkipEmptyParts);
    }

    // Adds records that differ in their time, and checks each is taken.
    bool AddRecords(int count)
    {
        // The count goes into the last digit of the seconds, so records 1 to 9 get 08:00:01 to
        // 08:00:09. The run starts tomorrow, so the hour at which the test runs does not matter.
        for (int i = 1; i <= count; ++i) {
            const Outcome added = Quorvel({QStringLiteral("--schedule-add"), QStringLiteral("Power1"),
                                           QStringLiteral("ON"), Day(1), Day(2),
                                           QStringLiteral("08:00:0%1").arg(i)});
            if (added.exitCode != 0)
                return false;
        }
        return true;
    }

    // The line --schedule-list prints for a record added by AddRecords.
    static QString Line(int position, int added)
    {
        // The position and the number used when adding are separate, as deleting moves records up:
        // Line(2, 3) is the third record added, 08:00:03, now at position 2. Each arg() call fills
        // the lowest placeholders left, so the order of the calls must follow the numbers.
        return QStringLiteral("%1\tPower1\tON\t%2\t%3\t08:00:0%4\t0\tPower1")
            .arg(position)
            .arg(Day(1), Day(2))
            .arg(added);
    }

private slots:
    void init()
    {
        // The temporary folder is shared by all tests of this class. Leftover records would shift
        // positions and rule ids, and a leftover settings file would change output names and the
        // warning about sun rules.
        QDir(DataDir()).removeRecursively();
        QFile::remove(m_dir.filePath(QStringLiteral("MV4613.ini")));
    }

    // The commands that only read find no schedule in a folder that is not
    // there (a typing error, say), and make neither the folder nor a file.
    void readingCreatesNothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("folderThere");
        // Four commands with and without the folder make eight rows.
        for (bool there : {false, true}) {
            const char* where = there ? "empty folder" : "no folder";
            QTest::addRow("list, %s", where) << QStringList{"--schedule-list"} << there;
            QTest::addRow("list json, %s", where) << QStringList{"--schedule-list", "--json"} << there;
            QTest::addRow("preview, %s", where) << QStringList{"--schedule-preview"} << there;
            QTest::addRow("rules, %s", where) << QStringList{"--rule-list"} << there;
        }
    }

    void readingCreatesNothing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, folderThere);
        if (folderThere)
            QVERIFY(QDir().mkpath(DataDir()));
        const Outcome read = Quorvel(arguments);
        // A schedule that is not there is an error with status 1, unlike an existing empty one,
        // which lists as nothing with status 0 in addThenList().
        QCOMPARE(read.exitCode, 1);
        QCOMPARE(read.out, QString());
        QVERIFY2(read.err.contains(Exactly(QStringLiteral("quorvel: no schedule in ") + DataDir())),
                 qPrintable(read.err));
        // The folder must be as it was before. SQLite can create a database file just by opening
        // it, so the file is looked for as well.
        QCOMPARE(QFileInfo::exists(DataDir()), folderThere);
        QVERIFY(!QFileInfo::exists(File()));
    }

    void addThenList()
    {
        // The first record makes the folder, private to the user; an empty
        // schedule then lists as empty.
        QVERIFY(AddRecords(1));
        // The mask leaves the permission bits without the file type; 0700 gives the owner full
        // access and others none.
        struct stat folder {};
        QCOMPARE(stat(QFile::encodeName(DataDir()).constData(), &folder), 0);
        QCOMPARE(folder.st_mode & 0777, 0700u);
        // Emptying the schedule keeps the file, which is why the next list succeeds instead of
        // reporting that there is no schedule.
        QCOMPARE(Quorvel({QStringLiteral("--schedule-delete-all")}).exitCode, 0);
        const Outcome empty = Quorvel({QStringLiteral("--schedule-list")});
        QCOMPARE(empty.exitCode, 0);
        QCOMPARE(empty.out, QString());
        const Outcome emptyJson = Quorvel({QStringLiteral("--schedule-list"), QStringLiteral("--json")});
        // JSON readers get a valid empty array where the plain list prints nothing.
        QCOMPARE(emptyJson.out.trimmed(), QStringLiteral("[]"));

        // Words are taken in any case and stored as the editor's lists spell them.
        const QStringList entries[] = {
            {"Power1", "ON", Day(1), Day(3), "08:00:00"},
            {"power2", "off", Day(0), Day(2), "23:59:59"},
        };
        // The second entry starts today, the earliest start date that is accepted, and ends two
        // days ahead, so its last run has not passed at any hour.
        for (const QStringList& entry : entries) {
            const Outcome added = Quorvel(QStringList{QStringLiteral("--schedule-add")} + entry);
            QCOMPARE(added.exitCode, 0);
            QCOMPARE(added.err, QString());
        }

        // Each line ends with the name the settings give the record's
        // output; the fixed fields before it stay as they were.
        QVERIFY(test::WriteFile(m_dir.filePath(QStringLiteral("MV4613.ini")),
                                "[Outputs]\nname1= Kitchen pump \n"));
        // The records were added before the name was set, so the name is looked up when listing
        // and is not stored with the record. Blanks around it are trimmed, and Power2, which has
        // no name set, shows its own word.
        const QString records[] = {
            QStringLiteral("1\tPower1\tON\t%1\t%2\t08:00:00\t0\tKitchen pump").arg(Day(1), Day(3)),
            QStringLiteral("2\tPower2\tOFF\t%1\t%2\t23:59:59\t0\tPower2").arg(Day(0), Day(2)),
        };
        QCOMPARE(ListLines(), QStringList(std::begin(records), std::end(records)));

        // The same records again as JSON. Parsed values are compared, so the order of keys and the
        // spacing are free, while the order of records counts. The position is a number but exec
        // is a string.
        const Outcome json = Quorvel({QStringLiteral("--schedule-list"), QStringLiteral("--json")});
        QCOMPARE(json.exitCode, 0);
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(json.out.toUtf8(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QJsonArray expected{
            QJsonObject{{"position", 1}, {"output", "Power1"}, {"state", "ON"}, {"start", Day(1)},
                        {"end", Day(3)}, {"time", "08:00:00"}, {"exec", "0"}, {"name", "Kitchen pump"}},
            QJsonObject{{"position", 2}, {"output", "Power2"}, {"state", "OFF"}, {"start", Day(0)},
                        {"end", Day(2)}, {"time", "23:59:59"}, {"exec", "0"}, {"name", "Power2"}},
        };
        QCOMPARE(document.array(), expected);
    }

    // The first three rows hold well-formed words whose dates or time do not fit; the rows built
    // from words[] each hold one word that cannot be read at all.
    void refusedAdd_data()
    {
        QTest::addColumn<QStringList>("entry");
        QTest::addColumn<QRegularExpression>("message");
        const QString d1 = Day(1), d2 = Day(2);
        // The editor's checks, in its order.
        QTest::newRow("start yesterday") << QStringList{"Power1", "ON", Day(-1), d2, "08:00:00"}
                                         << Exactly("Start Date Wrong !!");
        QTest::newRow("end before start") << QStringList{"Power1", "ON", d2, d1, "08:00:00"}
                                          << Exactly("End Date < Start Date !!");
        // With today as the only day and midnight as the time, the last run is over at any later
        // moment. The pattern wants numbers without leading zeros: {9:5:0} matches and {09:05:00}
        // does not.
        QTest::newRow("last run passed")
            << QStringList{"Power2", "OFF", Day(0), Day(0), "00:00:00"}
            << QRegularExpression(QStringLiteral(
                   "\\ASetting Time < Now \\{([1-9]?[0-9]):([1-9]?[0-9]):([1-9]?[0-9])\\} !!\\n\\z"));
        // Words the editor's controls could never give.
        const QString output = QStringLiteral("quorvel: OUTPUT must be Power1 or Power2, not \"%1\"");
        const QString state = QStringLiteral("quorvel: STATE must be OFF or ON, not \"%1\"");
        const QString date =
            QStringLiteral("quorvel: %1 must be a date as yyyy/MM/dd, e.g. 2026/12/18, not \"%2\"");
        const QString time = QStringLiteral(
            "quorvel: TIME must be a time of day as HH:mm:ss, e.g. 08:00:00, not \"%1\"");
        // A valid day, tomorrow, with the wrong separator.
        const QString dashed = QDate::currentDate().addDays(1).toString(QStringLiteral("yyyy-MM-dd"));
        // Next year keeps the date in the future, so the missing zeros are the one thing wrong
        // with it.
        const QString unpadded = QStringLiteral("%1/1/5").arg(QDate::currentDate().year() + 1);
        // The right form but no real day. It lies after START, so the order of the dates cannot be
        // the reason for refusing it.
        const QString noSuchDay = QStringLiteral("%1/02/30").arg(QDate::currentDate().year() + 1);
        struct Word {
            const char* name;
            // The place of the word in the entry: 0 output, 1 state, 2 start, 3 end, 4 time.
            int index;
            QString typed;
            QString message;
        };
        const Word words[] = {
            {"output Power3", 0, "Power3", output.arg("Power3")},
            {"output 1", 0, "1", output.arg("1")},
            {"state DIM", 1, "DIM", state.arg("DIM")},
            {"state empty", 1, "", state.arg("")},
            {"start with dashes", 2, dashed, date.arg("START", dashed)},
            {"start unpadded", 2, unpadded, date.arg("START", unpadded)},
            {"end no such day", 3, noSuchDay, date.arg("END", noSuchDay)},
            {"time unpadded", 4, "8:00:00", time.arg("8:00:00")},
            {"time without seconds", 4, "08:00", time.arg("08:00")},
            {"time 24:00:00", 4, "24:00:00", time.arg("24:00:00")},
        };
        // Each row starts from an entry that would be accepted and swaps one word, so the message
        // can come from that word alone. Index 4 with "08:00", for example, gives Power1 ON with
        // good dates and a time lacking its seconds.
        for (const Word& word : words) {
            QStringList entry{"Power1", "ON", d1, d2, "08:00:00"};
            entry[word.index] = word.typed;
            QTest::newRow(word.name) << entry << Exactly(word.message);
        }
    }

    // One good record goes in first, so that there is a file whose bytes can be compared
    // afterwards.
    void refusedAdd()
    {
        QFETCH(QStringList, entry);
        QFETCH(QRegularExpression, message);
        QVERIFY(AddRecords(1));
        const QByteArray before = test::ReadFile(File());
        // Hidden files are included, so a journal or lock file left beside the database would show
        // up.
        const QStringList filesBefore = QDir(DataDir()).entryList(QDir::Files | QDir::Hidden);

        const Outcome refused = Quorvel(QStringList{QStringLiteral("--schedule-add")} + entry);
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(message.match(refused.err).hasMatch(), qPrintable(refused.err));
        QCOMPARE(refused.out, QString());
        QCOMPARE(QDir(DataDir()).entryList(QDir::Files | QDir::Hidden), filesBefore);
        // Comparing bytes is stricter than listing the records: a refused add may not even rewrite
        // the file with the same contents in another layout.
        QCOMPARE(test::ReadFile(File()), before);
    }

    void deleteByPosition()
    {
        // The records have the times 08:00:01 to 08:00:03, which tells them apart once their
        // positions change.
        QVERIFY(AddRecords(3));
        const Outcome deleted = Quorvel({QStringLiteral("--schedule-delete"), QStringLiteral("2")});
        QCOMPARE(deleted.exitCode, 0);
        QCOMPARE(deleted.err, QString());
        // The records behind it move up and take their new positions.
        QCOMPARE(ListLines(), (QStringList{Line(1, 1), Line(2, 3)}));
    }

    void badPosition_data()
    {
        QTest::addColumn<QString>("position");
        QTest::addColumn<QString>("message");
        const QString notPosition = QStringLiteral(
            "quorvel: N of --schedule-delete must be a record position (1, 2, ...), not \"%1\"");
        // Qt's own number conversion takes "+1" and " 1" as 1, so these two rows need a stricter
        // check than that. The last value does not fit in 32 bits and must be refused, not wrapped
        // to some other position.
        const std::pair<const char*, const char*> typed[] = {
            {"zero", "0"},   {"word", "x"},       {"empty", ""},
            {"fraction", "1.5"}, {"signed", "+1"}, {"leading space", " 1"},
            {"too large", "99999999999"}};
        for (const auto& [name, text] : typed)
            QTest::newRow(name) << QString::fromLatin1(text) << notPosition.arg(text);
        // 3 is one more than the two records badPosition() adds. The number is well formed, so the
        // answer comes from the schedule and has no "quorvel: " in front.
        QTest::newRow("past the end") << "3" << "No schedule record at position 3";
    }

    void badPosition()
    {
        QFETCH(QString, position);
        QFETCH(QString, message);
        QVERIFY(AddRecords(2));
        const Outcome refused = Quorvel({QStringLiteral("--schedule-delete"), position});
        QCOMPARE(refused.exitCode, 1);
        QCOMPARE(refused.err, message + u'\n');
        // A refused delete leaves both records in place with their old positions.
        QCOMPARE(ListLines(), (QStringList{Line(1, 1), Line(2, 2)}));
    }

    void deleteAll()
    {
        QVERIFY(AddRecords(3));
        for (int run = 0; run < 2; ++run) {  // the second on an empty schedule
            const Outcome deleted = Quorvel({QStringLiteral("--schedule-delete-all")});
            // Deleting from an empty schedule is a success, so a script can repeat the command.
            QCOMPARE(deleted.exitCode, 0);
            QCOMPARE(ListLines(), QStringList());
        }
        // The header record stays and numbering starts again at 1.
        QVERIFY(AddRecords(1));
        QCOMPARE(ListLines(), QStringList{Line(1, 1)});
    }

    void notADatabase()
    {
        // The folder is made by hand because no add command runs first in this test.
        QVERIFY(QDir().mkpath(DataDir()));
        const QByteArray foreign("Standard Jet DB, not SQLite");
        QVERIFY(test::WriteFile(File(), foreign));
        // One command that reads and one that writes. SQLite opens such a file without complaint
        // and reports it at the first read, yet the user must see a failed connection in both
        // cases.
        for (const char* command : {"--schedule-list", "--schedule-delete-all"}) {
            const Outcome failed = Quorvel({QString::fromLatin1(command)});
            QCOMPARE(failed.exitCode, 1);
            QCOMPARE(failed.err, QStringLiteral("Connect SCHEDULE.mdb Fail !!\n"));
        }
        // The foreign file must be left as it was, not replaced by a new database.
        QCOMPARE(test::ReadFile(File()), foreign);
    }

    // Another program holds the same file open: each sees the other's changes.
    void sharedWithOpenStore()
    {
        QVERIFY(QDir().mkpath(DataDir()));
        CScheduleStore store;
        QVERIFY(store.OpenDatabase(File()).ok());
        QVERIFY(store.OpenTable().ok());
        // The fields here run output, start, end, time, state, while the command line has the
        // state second.
        QVERIFY(store.AppendRecord(1, {"Power2", Day(1), Day(2), "08:00:00", "OFF"}).ok());

        QCOMPARE(ListLines(), QStringList{QStringLiteral("1\tPower2\tOFF\t%1\t%2\t08:00:00\t0\tPower2")
                                              .arg(Day(1), Day(2))});
        QVERIFY(AddRecords(1));
        std::vector<ScheduleRecord> records;
        QVERIFY(store.ReadRecords(&records).ok());
        // The open store sees the record added by the child without being opened again, and the
        // child has numbered it after the record already there.
        QCOMPARE(records.size(), size_t(2));
        QCOMPARE(records[1].npower, QStringLiteral("Power1"));
        QCOMPARE(records[1].number, QStringLiteral("2"));

        // A delete that meets the other connection's open write transaction
        // waits for it instead of failing at once: it is seen waiting, still
        // running, before the transaction ends.
        QVERIFY(store.BeginPass().ok());
        // The change is made to the record that will move from position 2 to 1. Its exec value "2"
        // has to survive the renumbering done by the waiting delete.
        QVERIFY(store.SetExecState(records[1], QStringLiteral("2")).ok());
        // Quorvel() would block here: this thread holds the transaction and would wait for a child
        // that waits for it.
        QProcess* waiting = Start({QStringLiteral("--schedule-delete"), QStringLiteral("1")});
        QVERIFY(waiting->waitForStarted(30000));
        const qint64 pid = waiting->processId();
        // Once seen is enough: the macro looks again after its loop, and a
        // process between two sleeps is caught awake.
        bool seen = false;
        auto seenWaiting = [&] {
            // A child that has ended also stops the wait, so a delete that fails at once is
            // noticed without using up the 30 seconds.
            seen = seen || AsleepInSleepCall(pid) || waiting->state() != QProcess::Running;
            return seen;
        };
        QTRY_VERIFY_WITH_TIMEOUT(seenWaiting(), 30000);
        // Tells the two ways out of the wait apart: the child must have been seen asleep, not
        // ended.
        QCOMPARE(waiting->state(), QProcess::Running);
        // Ending the transaction releases the lock, and the delete can go on at its next try.
        QVERIFY(store.EndPass().ok());
        const Outcome deleted = Finish(waiting);
        QCOMPARE(deleted.err, QString());
        QCOMPARE(deleted.exitCode, 0);

        QVERIFY(store.ReadRecords(&records).ok());
        // Both changes are there: the first record is gone, and the one left has number 1 with the
        // exec value written inside the transaction.
        QCOMPARE(records.size(), size_t(1));
        QCOMPARE(records[0].number, QStringLiteral("1"));
        QCOMPARE(records[0].exec, QStringLiteral("2"));
        QCOMPARE(ListLines(), QStringList{QStringLiteral("1\tPower1\tON\t%1\t%2\t08:00:01\t2\tPower1")
                                              .arg(Day(1), Day(2))});
    }
    // The rule commands, each after "--rule-add Power1 ON 07:30 --days
    // weekdays --name Lamp" made rule 1: exit status, standard output, the
    // whole of standard error (a pattern), and --rule-list afterwards.
    // The preview lists a record and a rule of the coming days in the order
    // the passes make them, and refuses a --days it cannot use.
    void preview()
    {
        // The record and the daily rule both switch at 08:00, so tomorrow has two entries for the
        // same moment and their order can be checked.
        QCOMPARE(Quorvel({"--schedule-add", "Power2", "OFF", Day(1), Day(1), "08:00:00"}).exitCode, 0);
        QCOMPARE(Quorvel({"--rule-add", "Power1", "ON", "08:00", "--days", "daily"}).exitCode, 0);
        const Outcome shown = Quorvel({"--schedule-preview", "--days", "2", "--json"});
        QCOMPARE(shown.err, QString());
        QCOMPARE(shown.exitCode, 0);
        const QJsonArray switchings = QJsonDocument::fromJson(shown.out.toUtf8()).array();
        QStringList lines;
        for (const QJsonValue& value : switchings) {
            const QJsonObject o = value.toObject();
            // The first 19 characters are the date and time to the second, such as
            // 2027-01-05T08:00:00. The offset behind them depends on the time zone of the machine
            // and is cut off.
            lines << QStringLiteral("%1 %2 %3 %4")
                         .arg(o["moment"].toString().left(19), o["output"].toString(), o["state"].toString(),
                              QString::fromUtf8(QJsonDocument(o["source"].toObject()).toJson(QJsonDocument::Compact)));
        }
        auto at = [](int day) {
            return QDate::currentDate().addDays(day).toString(QStringLiteral("yyyy-MM-dd")) + "T08:00:00";
        };
        QStringList expected;
        // Two days hold two runs of the daily rule at any hour. At 07:00 these are today's and
        // tomorrow's; at 09:00 they are tomorrow's and the next day's.
        if (QTime::currentTime() < QTime(8, 0))
            expected << at(0) + " Power1 ON {\"rule\":1}";
        // At the same moment the record comes before the rule.
        expected << at(1) + " Power2 OFF {\"record\":2}" << at(1) + " Power1 ON {\"rule\":1}";
        if (QTime::currentTime() >= QTime(8, 0))
            expected << at(2) + " Power1 ON {\"rule\":1}";
        QCOMPARE(lines, expected);
        const Outcome text = Quorvel({"--schedule-preview", "--days", "2"});
        // The text form calls the record by its position, 1, where the JSON above has 2 for the
        // same record. The time zone offset is matched as a pattern because it varies.
        QVERIFY2(text.out.contains(QRegularExpression("T08:00:00[+-]\\d\\d:\\d\\d  Power2  OFF  record 1\\n")),
                 qPrintable(text.out));
        // 0 and 367 lie just outside the range on either side; "-1" also checks that a value
        // starting with a dash is not taken for an option.
        for (const char* days : {"0", "367", "seven", "-1"}) {
            const Outcome refused = Quorvel({"--schedule-preview", "--days", days});
            QCOMPARE(refused.exitCode, 1);
            // The error text may go on after this first line, so just its start is compared.
            QVERIFY2(refused.err.startsWith("quorvel: --days of --schedule-preview must be a whole number from 1 to 366\n"),
                     qPrintable(refused.err));
        }
    }

    void ruleCommands_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("located");  // [Location] set in the settings file
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        // A regular expression for the whole of standard error, unlike out, which is compared as
        // it stands.
        QTest::addColumn<QString>("err");
        QTest::addColumn<QStringList>("listed");
        // The rule ruleCommands() adds before each row. A dash stands for a date or option that is
        // not set.
        const QString lamp = QStringLiteral("1\tPower1\tON\t07:30:00\tweekdays\t-\t-\tenabled\t-\tLamp");
        const QString porch =
            QStringLiteral("2\tPower2\tOFF\tsunset-30\tmon,fri\t2027-01-01\t2027-02-01\tenabled\tcatch-up\tPorch");
        // Matches empty text and nothing else, so an unexpected warning fails the row.
        const QString none = QStringLiteral("\\A\\z");
        auto refused = [](const QString& line) {
            return QStringLiteral("\\A") + QRegularExpression::escape(line) + QStringLiteral("\\n\\z");
        };
        // Sets each option of --rule-add at once; the next rows run it with and without a place in
        // the settings.
        const QStringList porchArguments{"--rule-add", "Power2", "OFF", "sunset-30", "--days", "mon,fri",
                                         "--from", "2027-01-01", "--until", "2027-02-01", "--name", "Porch",
                                         "--catch-up"};
        QTest::newRow("list") << QStringList{"--rule-list"} << false << 0 << lamp + "\n" << none
                              << QStringList{lamp};
        // Compared as text, so the order of keys matters here; QJsonObject writes them sorted by
        // name. Dates that are not set are null, and the weekdays are spelled out one by one.
        QTest::newRow("list json")
            << QStringList{"--rule-list", "--json"} << false << 0
            << QStringLiteral("[{\"anchor\":\"time\",\"catchUp\":false,\"enabled\":true,\"first\":null,"
                              "\"id\":1,\"last\":null,\"name\":\"Lamp\",\"output\":\"Power1\",\"state\":\"ON\","
                              "\"time\":\"07:30:00\",\"weekdays\":[\"mon\",\"tue\",\"wed\",\"thu\",\"fri\"],"
                              "\"when\":\"07:30:00\"}]\n")
            << none << QStringList{lamp};
        // The missing place gives a warning, not a refusal: the rule is stored and the status is
        // 0. The warning goes to standard error, so standard output still holds just the result.
        QTest::newRow("sun rule without a place")
            << porchArguments << false << 0 << "Added rule 2\n"
            << QStringLiteral("\\Aquorvel: warning: sun rules need \\[Location\\] latitude and longitude in "
                              "the settings file [^\\n]*MV4613\\.ini\\n\\z")
            << QStringList{lamp, porch};
        QTest::newRow("sun rule with a place") << porchArguments << true << 0 << "Added rule 2\n" << none
                                               << QStringList{lamp, porch};
        // Without --days a rule is daily. It has no name, so its line ends in a tab.
        QTest::newRow("seconds, any case") << QStringList{"--rule-add", "power2", "on", "23:59:59"} << false << 0
                                           << "Added rule 2\n" << none
                                           << QStringList{lamp, "2\tPower2\tON\t23:59:59\tdaily\t-\t-\tenabled\t-\t"};
        // replace() changes the string it is called on, so it works on a copy and lamp stays as it
        // is for the later rows.
        QTest::newRow("disable") << QStringList{"--rule-disable", "1"} << false << 0 << "Disabled rule 1\n" << none
                                 << QStringList{QString(lamp).replace("enabled", "disabled")};
        // The rule is enabled already; enabling it again succeeds and changes nothing.
        QTest::newRow("enable") << QStringList{"--rule-enable", "1"} << false << 0 << "Enabled rule 1\n" << none
                                << QStringList{lamp};
        QTest::newRow("delete") << QStringList{"--rule-delete", "1"} << false << 0 << "Deleted rule 1\n" << none
                                << QStringList{};
        // Only rule 1 exists, so 7 is a well-formed id that is not found.
        for (const char* command : {"--rule-delete", "--rule-enable", "--rule-disable"}) {
            QTest::addRow("%s unknown", command) << QStringList{command, "7"} << false << 1 << "" << refused("quorvel: no rule 7")
                                                 << QStringList{lamp};
        }
        QTest::newRow("id not a number")
            << QStringList{"--rule-delete", "x1"} << false << 1 << ""
            << refused("quorvel: ID must be a rule id (1, 2, ...), not \"x1\"") << QStringList{lamp};
        QTest::newRow("output") << QStringList{"--rule-add", "Power3", "ON", "07:00"} << false << 1 << ""
                                << refused("quorvel: OUTPUT must be Power1 or Power2, not \"Power3\"")
                                << QStringList{lamp};
        QTest::newRow("state") << QStringList{"--rule-add", "Power1", "HALF", "07:00"} << false << 1 << ""
                               << refused("quorvel: STATE must be ON or OFF, not \"HALF\"") << QStringList{lamp};
        // Checks the start of the message and the quoted word, leaving the wording between them
        // free.
        QTest::newRow("when") << QStringList{"--rule-add", "Power1", "ON", "7.30"} << false << 1 << ""
                              << QStringLiteral("\\Aquorvel: WHEN must be [^\\n]*not \"7\\.30\"\\n\\z")
                              << QStringList{lamp};
        QTest::newRow("offset") << QStringList{"--rule-add", "Power1", "ON", "sunrise+721"} << false << 1 << ""
                                << refused("quorvel: The offset of WHEN \"sunrise+721\" must lie between -720 "
                                           "and 720 minutes")
                                << QStringList{lamp};
        QTest::newRow("days") << QStringList{"--rule-add", "Power1", "ON", "07:00", "--days", "mon,xyz"} << false
                              << 1 << "" << QStringLiteral("\\Aquorvel: DAYS must be [^\\n]*\"mon,xyz\"\\n\\z")
                              << QStringList{lamp};
        // Rules take dates with dashes, so the slashes that --schedule-add requires are refused
        // here.
        QTest::newRow("date") << QStringList{"--rule-add", "Power1", "ON", "07:00", "--from", "2027/01/01"}
                              << false << 1 << ""
                              << refused("quorvel: DATE must be a date as yyyy-MM-dd, e.g. 2027-03-28, not "
                                         "\"2027/01/01\"")
                              << QStringList{lamp};
        QTest::newRow("first after last")
            << QStringList{"--rule-add", "Power1", "ON", "07:00", "--from", "2027-02-01", "--until", "2027-01-31"}
            << false << 1 << "" << refused("quorvel: The first date of a rule must not be after its last date")
            << QStringList{lamp};
        // 65 characters, one more than the limit.
        QTest::newRow("long name") << QStringList{"--rule-add", "Power1", "ON", "07:00", "--name", QString(65, u'n')}
                                   << false << 1 << ""
                                   << refused("quorvel: The name of a rule must be at most 64 characters")
                                   << QStringList{lamp};
        // A wrong combination of arguments, unlike a wrong value, adds a second line after the
        // message.
        QTest::newRow("no WHEN") << QStringList{"--rule-add", "Power1", "ON"} << false << 1 << ""
                                 << QStringLiteral("\\Aquorvel: --rule-add needs OUTPUT STATE WHEN[^\\n]*\\n"
                                                   "Try 'quorvel --help'\\.\\n\\z")
                                 << QStringList{lamp};
        QTest::newRow("--days alone") << QStringList{"--rule-list", "--days", "daily"} << false << 1 << ""
                                      << QStringLiteral("\\Aquorvel: --days, --from, --until, --name and "
                                                        "--catch-up go with --rule-add[^\\n]*\\n[^\\n]*\\n\\z")
                                      << QStringList{lamp};
        QTest::newRow("two modes") << QStringList{"--rule-list", "--rule-delete", "1"} << false << 1 << ""
                                   << QStringLiteral("\\Aquorvel: Choose one of [^\\n]*\\n[^\\n]*\\n\\z")
                                   << QStringList{lamp};
    }
    void ruleCommands()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, located);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(QStringList, listed);
        if (located) {
            // Written before the first command, so both the setup and the command under test read
            // the same settings.
            QVERIFY(test::WriteFile(m_dir.filePath(QStringLiteral("MV4613.ini")),
                                    "[Location]\nlatitude=51.5074\nlongitude=-0.1278\n"));
        }
        // The rows rely on this rule having id 1. An error here is reported before the command
        // under test can confuse the picture.
        const Outcome made = Quorvel({"--rule-add", "Power1", "ON", "07:30", "--days", "weekdays", "--name", "Lamp"});
        QCOMPARE(made.err, QString());
        QCOMPARE(made.out, QStringLiteral("Added rule 1\n"));
        const Outcome outcome = Quorvel(arguments);
        // Checked before the output and the exit status, so that an unexpected failure shows the
        // program's own message first.
        QVERIFY2(QRegularExpression(err).match(outcome.err).hasMatch(), qPrintable(outcome.err));
        QCOMPARE(outcome.out, out);
        QCOMPARE(outcome.exitCode, exitCode);
        // Read by a new process, so the list shows what was stored. After a refused command it
        // must still be rule 1 alone, unchanged.
        const Outcome list = Quorvel({QStringLiteral("--rule-list")});
        QCOMPARE(list.out.split(u'\n', Qt::SkipEmptyParts), listed);
        // The schedule's own table is still there, with its header record only.
        QCOMPARE(ListLines(), QStringList{});
    }
};

// The commands are child processes and no widget is used here, so the test needs no display. It
// still gets the event loop that the timed wait in sharedWithOpenStore() runs.
QTEST_GUILESS_MAIN(TestScheduleCommands)
#include "test_schedule_commands.moc"
