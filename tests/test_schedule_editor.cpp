/*
 * Drives the schedule editor window against a real SQLite file in a temporary directory and checks
 * what the user sees, what the file holds and which boxes come up. The editor is built with a
 * settable clock and two callbacks, so "now" is fixed and message boxes and questions are recorded
 * instead of shown. A test usually fills the store, reloads the list, selects a row, sets the
 * pickers, calls a handler such as OnNew() or OnEdit(), and then compares the rows in the list
 * with the rows in the file. The two are read by separate helpers, so a list that drifts from the
 * file is noticed. Qt Test calls init() before each test and each data row, so no records or
 * recorded boxes carry over.
 */
#include "core/Clock.h"
#include "ui/EditorDialogTemplate.h"
#include "ui/RulesDialog.h"
#include "ui/ScheduleEditor.h"
#include "schedule/RuleStore.h"
#include "schedule/ScheduleStore.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QTimer>
#include <QtTest>

#include <sqlite3.h>

#include <ctime>
#include <memory>

using namespace quorvel;

namespace {

// Time stands still between calls: Now() returns whatever a test last put into `now`. The editor
// holds on to this object, so a test can assign `now` after the window is open and then call a
// handler to see the new time take effect.
class SetClock final : public IClock {
public:
    QDateTime now;
    QDateTime Now() const override { return now; }
};

// Builds a local time, so the UTC offset follows the time zone set in initTestCase(). A moment on
// 2012-05-30 is therefore at +02:00, Berlin summer time.
QDateTime At(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

// Changes the file behind the store's back, through a connection of its own.
void ExecuteOnFile(const QString& file, const char* sql)
{
    sqlite3* db = nullptr;
    // QCOMPARE returns from the function it stands in when it fails. Here that ends only this
    // helper: the test is marked failed, but its next lines still run.
    QCOMPARE(sqlite3_open(QFile::encodeName(file).constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// Text and title joined by '|', the same form in which the question callback in OpenEditor()
// records them, so one string comparison covers both.
const QString kQuestion = QStringLiteral("Do you delete all records ?|Taskadi Schedule");

// Compared as a whole with the recorded box, so a change of wording in the editor has to be made
// here too.
const QString kRecordGone =
    QStringLiteral("This record has been changed or deleted by another program. The list now "
                   "shows the schedule as it is.");

// The OK boxes the editor raised, with the window each came up over.
struct RecordedBoxes {
    // Both lists grow by one entry per box, so texts[i] and parents[i] belong to the same box.
    QStringList texts;
    QList<QWidget*> parents;
};

} // namespace

// The fixture behind all the tests. Qt Test finds the private slots by name: a slot ending in
// _data supplies the rows for the slot of the same name without that ending, which then runs once
// per row. Helpers that are not tests must stay out of the slots section unless they take
// arguments or return a value, or Qt Test would run them.
class TestScheduleEditor : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    SetClock m_clock;
    RecordedBoxes m_boxes;
    QStringList m_questions;
    // What the question callback returns: true stands for Yes. It starts as false, so a test that
    // wants records deleted after a question has to say so.
    bool m_answer = false;
    // Declared after the clock and before the editor. Members are destroyed in reverse order, so
    // the editor goes before the store and the clock it was built on.
    std::unique_ptr<CScheduleStore> m_store;
    std::unique_ptr<CSchedule> m_editor;

    QString File() const { return m_dir.filePath("SCHEDULE.mdb"); }

    // Builds an editor whose boxes and questions end up in m_boxes and m_questions, so no test
    // blocks on a modal message. Without a location the editor gets none, which matters only to
    // tests with sun rules. The store passed in has to outlive the returned editor.
    std::unique_ptr<CSchedule> OpenEditor(CScheduleStore& store,
                                          std::optional<GeoLocation> location = std::nullopt)
    {
        auto editor = std::make_unique<CSchedule>(
            store, m_clock,
            [this](const QString& text, QWidget* parent) {
                m_boxes.texts << text;
                m_boxes.parents << parent;
            },
            [this](const QString& text, const QString& title) {
                m_questions << text + '|' + title;
                return m_answer;
            },
            location, nullptr);
        // Called by hand because the window has not been shown at this point. It comes after
        // construction and may already raise a box, as unopenedStoreShowsBox() expects, so m_boxes
        // must be cleared before this helper is called.
        editor->OnInitDialog();
        return editor;
    }

    // Writes straight to the store, past the checks that OnNew() makes, so tests can also store
    // text the editor itself would refuse. The list does not follow until ReloadList() is called.
    void Append(const char* npower, const char* start, const char* end, const char* time,
                const char* power)
    {
        const ScheduleEntry entry{npower, start, end, time, power};
        // The number is one past the last record: with three records stored, the next one is
        // stored as number 4.
        QVERIFY(m_store->AppendRecord(m_store->GetRecordCount() + 1, entry).ok());
    }

    // Three records, all valid on the clock's day.
    void AppendThree()
    {
        // Seen from the clock's 2012/05/30 09:05:03, the first record starts today but its
        // 08:00:00 has passed, the second has been running since 05/01, and the third starts only
        // on 06/01. Tests rely on these differences, so changing a date or time here changes
        // expected values in many of them.
        Append("Power1", "2012/05/30", "2012/06/30", "08:00:00", "ON");
        Append("Power2", "2012/05/01", "2012/07/01", "12:30:00", "OFF");
        Append("Power1", "2012/06/01", "2012/06/02", "23:59:59", "OFF");
        m_editor->ReloadList();
    }

    // Finds a control by id and checks its type. A missing control or a wrong type aborts the
    // whole run through qFatal(), so callers can use the result without a null check.
    template <typename T> T* Control(int id) const
    {
        auto* control = qobject_cast<T*>(m_editor->GetDlgItem(id));
        if (!control)
            qFatal("control %d missing", id);
        return control;
    }
    QTableWidget* List() const { return Control<QTableWidget>(IDC_SCH_LIST); }
    // Returns the text the picker shows, not its date or time value, so the dashes for an
    // unreadable value can be compared as well. It works for date and time pickers because both
    // derive from QAbstractSpinBox.
    QString Text(int id) const { return Control<QAbstractSpinBox>(id)->text(); }
    QString Choice(int id) const { return Control<QComboBox>(id)->currentText(); }
    bool Enabled(int id) const { return m_editor->GetDlgItem(id)->isEnabled(); }
    // EDIT, DEL and DEL ALL, in this order.
    QList<bool> RecordButtons() const
    {
        return {Enabled(IDC_SCH_EDIT), Enabled(IDC_SCH_DEL), Enabled(IDC_SCH_DEL_ALL)};
    }

    // The list as shown, one string per row with the cells joined by '|', for example
    // "1|Power1|2012/05/30|2012/06/30|08:00:00|ON". It has the six visible columns only; the
    // execution state is found in StoredRows().
    QStringList Rows() const
    {
        QStringList rows;
        for (int r = 0; r < List()->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < List()->columnCount(); ++c)
                cells << List()->item(r, c)->text();
            rows << cells.join('|');
        }
        return rows;
    }

    // The records as the file has them, in the same form as Rows() but with two more fields at the
    // end, the execution date and state. A record that has not run yet ends in "|2000/1/1|0".
    QStringList StoredRows() const
    {
        std::vector<ScheduleRecord> records;
        // A failed read yields one odd row instead of an empty list. Otherwise a test that expects
        // no records would pass when the read had failed.
        if (!m_store->ReadRecords(&records).ok())
            return {QStringLiteral("read failed")};
        QStringList rows;
        for (const ScheduleRecord& r : records)
            rows << QStringList{r.number, r.npower, r.startDate, r.endDate, r.time, r.power,
                                r.execDate, r.exec}.join('|');
        return rows;
    }

    // Sets the controls as a user would, without pressing a button. Call it after selectRow(),
    // since selecting a row fills the same controls and would overwrite the entry. The output and
    // command are list indexes, given by constants such as kOutputPower2 and kCommandOff.
    void SetEntry(const QDate& start, const QDate& end, const QTime& time, int output, int command)
    {
        Control<QDateEdit>(IDC_SCH_START_DATE)->setDate(start);
        Control<QDateEdit>(IDC_SCH_END_DATE)->setDate(end);
        Control<QTimeEdit>(IDC_SCH_TIME)->setTime(time);
        Control<QComboBox>(IDC_SCH_OUTPUT)->setCurrentIndex(output);
        Control<QComboBox>(IDC_SCH_COMMAND)->setCurrentIndex(command);
    }

    QStringList NextSwitchings() const
    {
        QStringList lines;
        const auto* next = Control<QListWidget>(IDC_SCH_NEXT);
        for (int i = 0; i < next->count(); ++i)
            lines << next->item(i)->text();
        return lines;
    }

    // Stores a rule that switches at a fixed time of day, given in seconds: 10 * 3600 is 10:00:00.
    // Outputs count from 0 here, so output 1 is listed as Power2. The editor is not told, so the
    // rule shows up only after its next reload.
    void AddRule(int output, bool on, int secondOfDay)
    {
        CRuleStore rules(*m_store);
        // The rules live in the same database as the schedule but in a table of their own, which
        // has to be opened before a rule can be added.
        QVERIFY(rules.OpenTable().ok());
        RepeatRule rule;
        rule.output = output;
        rule.on = on;
        rule.secondOfDay = secondOfDay;
        QVERIFY(rules.AddRule(&rule).ok());
    }

private slots:
    void initTestCase()
    {
        // The next switchings show the moment's offset from UTC.
        qputenv("TZ", "Europe/Berlin");
        // qputenv() only changes the environment; tzset() makes the C library read TZ again. This
        // slot runs once, before the first init(), so the times built by At() are already in this
        // zone.
        tzset();
    }

    void init()
    {
        // The editor goes first because it was built on the store, and the store goes before its
        // files are deleted, so that no open connection is left on a file that is being removed.
        m_editor.reset();
        m_store.reset();
        // The temporary directory lasts for the whole run, so each test has to empty it. Hidden
        // files are included, and any side files of the database go along with it.
        for (const QString& name : QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(m_dir.filePath(name));
        m_store = std::make_unique<CScheduleStore>();
        QVERIFY(m_store->OpenDatabase(File()).ok());
        QVERIFY(m_store->OpenTable().ok());
        // Clock, box lists and answer are set before the editor is opened. The pickers take their
        // first values from the clock, and boxes raised while opening must land in an empty list.
        m_clock.now = At(2012, 5, 30, 9, 5, 3);
        m_boxes = {};
        m_questions.clear();
        m_answer = false;
        m_editor = OpenEditor(*m_store);
    }

    void cleanup()
    {
        // The same order as in init(): editor first, then its store. It also runs after a failed
        // test, so a window left open by an early return is closed here.
        m_editor.reset();
        m_store.reset();
    }

    void opensEmpty()
    {
        QCOMPARE(m_editor->windowTitle(), QStringLiteral("Schedule"));
        // The window has neither a close button nor a system menu, which leaves Exit and Escape as
        // the ways out that closes() tests.
        QVERIFY(!(m_editor->windowFlags() & Qt::WindowCloseButtonHint));
        QVERIFY(!(m_editor->windowFlags() & Qt::WindowSystemMenuHint));
        QVERIFY(!m_editor->isModal());

        const QStringList headers{"Number", "Power", "Start Date", "End Date", "Time", "Command"};
        const QList<int> widths{60, 80, 80, 80, 80, 60};
        QCOMPARE(List()->columnCount(), 6);
        for (int c = 0; c < 6; ++c) {
            QCOMPARE(List()->horizontalHeaderItem(c)->text(), headers[c]);
            QCOMPARE(List()->columnWidth(c), widths[c]);
        }
        QVERIFY(!List()->isSortingEnabled());
        QCOMPARE(List()->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(List()->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(List()->rowCount(), 0);

        QVERIFY(Enabled(IDC_SCH_NEW));
        // With no record there is nothing to edit or delete, so only NEW is enabled of the record
        // buttons.
        QCOMPARE(RecordButtons(), (QList<bool>{false, false, false}));
        QCOMPARE(Text(IDC_SCH_START_DATE), QStringLiteral("2012/05/30"));
        QCOMPARE(Text(IDC_SCH_END_DATE), QStringLiteral("2012/05/30"));
        QCOMPARE(Text(IDC_SCH_TIME), QStringLiteral("09:05:03"));
        QCOMPARE(Choice(IDC_SCH_OUTPUT), QStringLiteral("Power1"));
        QCOMPARE(Choice(IDC_SCH_COMMAND), QStringLiteral("ON"));
        // ON is the second choice, at index 1, although it is the one preselected. Code that sets
        // this list by index should use the command constants rather than assume that the first
        // entry is ON.
        QCOMPARE(Control<QComboBox>(IDC_SCH_COMMAND)->currentIndex(), 1);

        const QList<QPair<int, QString>> tooltips{{IDC_SCH_NEW, "Append Record"},
                                                  {IDC_SCH_EDIT, "Modify Record"},
                                                  {IDC_SCH_DEL, "Delete Record"},
                                                  {IDC_SCH_DEL_ALL, "Delete All Record"},
                                                  {IDC_SCH_EXIT, "Exit"}};
        for (const auto& [id, tooltip] : tooltips) {
            QCOMPARE(Control<QPushButton>(id)->toolTip(), tooltip);
            QVERIFY(!Control<QPushButton>(id)->icon().isNull());
        }

        // The timer is looked up by its object name, so renaming it in the editor breaks this test
        // and closes(). Tests do not wait for the one-second ticks; they call OnClockTick()
        // themselves.
        auto* timer = m_editor->findChild<QTimer*>(QStringLiteral("clockTimer"));
        QVERIFY(timer && timer->isActive());
        QCOMPARE(timer->interval(), 1000);
        QVERIFY(m_boxes.texts.isEmpty());
    }

    void reloadShowsStoredOrder()
    {
        AppendThree();
        QCOMPARE(Rows(), (QStringList{"1|Power1|2012/05/30|2012/06/30|08:00:00|ON",
                                      "2|Power2|2012/05/01|2012/07/01|12:30:00|OFF",
                                      "3|Power1|2012/06/01|2012/06/02|23:59:59|OFF"}));
        // A reload leaves no row selected, so EDIT and DEL are disabled, while DEL ALL depends
        // only on the list having rows.
        QCOMPARE(RecordButtons(), (QList<bool>{false, false, true}));
        // The first column is not right-aligned and the other five are: the expected value c > 0
        // is false for column 0 and true for columns 1 to 5.
        for (int c = 0; c < 6; ++c)
            QCOMPARE(bool(List()->item(0, c)->textAlignment() & Qt::AlignRight), c > 0);
        QVERIFY(!(List()->item(0, 0)->flags() & Qt::ItemIsEditable));
    }

    void rowClickFillsControls_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("command");
        QTest::newRow("Power1 ON") << 0 << "Power1" << "2012/05/30" << "2012/06/30" << "08:00:00"
                                   << "ON";
        QTest::newRow("Power2 OFF") << 1 << "Power2" << "2012/05/01" << "2012/07/01" << "12:30:00"
                                    << "OFF";
        // Row 3 is the record the test adds itself. Its stored "2012-5-31" and "7:8:9" are
        // readable and are shown as "2012/05/31" and "07:08:09". The stored "power2" selects
        // Power2, but the lower-case "on" is shown as OFF.
        QTest::newRow("dashes, no leading zeros") << 3 << "Power2" << "2012/05/31" << "2012/08/09"
                                                  << "07:08:09" << "OFF";
    }

    void rowClickFillsControls()
    {
        QFETCH(int, row);
        AppendThree();
        // Stored in this loose form directly through the store, since the pickers could not
        // produce it. The list must be reloaded before row 3 exists.
        Append("power2", "2012-5-31", "2012-8-9", "7:8:9", "on");
        m_editor->ReloadList();

        List()->selectRow(row);
        QCOMPARE(RecordButtons(), (QList<bool>{true, true, true}));
        QTEST(Choice(IDC_SCH_OUTPUT), "output");
        QTEST(Text(IDC_SCH_START_DATE), "start");
        QTEST(Text(IDC_SCH_END_DATE), "end");
        QTEST(Text(IDC_SCH_TIME), "time");
        QTEST(Choice(IDC_SCH_COMMAND), "command");

        // Reloading drops the selection and puts the controls back to their defaults: the time
        // returns to the clock's 09:05:03 and the command to ON, whichever row was shown before.
        m_editor->ReloadList();
        QCOMPARE(RecordButtons(), (QList<bool>{false, false, true}));
        QCOMPARE(Text(IDC_SCH_TIME), QStringLiteral("09:05:03"));
        QCOMPARE(Choice(IDC_SCH_COMMAND), QStringLiteral("ON"));
    }

    void newRejectedOnceClockPassedPickerTime()
    {
        // The time picker still holds 09:05:03 from when the window opened. Seven seconds later
        // that time is past, and since the end date is today, the entry could not run any more.
        m_clock.now = At(2012, 5, 30, 9, 5, 10);
        m_editor->OnNew();
        QCOMPARE(m_boxes.texts, QStringList{"Setting Time < Now {9:5:10} !!"});
        // After the refusal the picker is set to one minute past the clock: 09:05:10 becomes
        // 09:06:10. The message gives the time without leading zeros, the picker with them.
        QCOMPARE(Text(IDC_SCH_TIME), QStringLiteral("09:06:10"));
        // focusWidget() names the child that last took the focus within this window, so it can be
        // checked here although the editor is never shown.
        QCOMPARE(m_editor->focusWidget(), m_editor->GetDlgItem(IDC_SCH_TIME));
        QCOMPARE(StoredRows(), QStringList());

        // Pressing NEW again without touching anything is accepted, because the corrected time
        // lies a minute ahead. The box count stays at 1, and a new record is stored as not yet
        // run.
        m_editor->OnNew();
        QCOMPARE(m_boxes.texts.size(), 1);
        QCOMPARE(Rows(), QStringList{"1|Power1|2012/05/30|2012/05/30|09:06:10|ON"});
        QCOMPARE(StoredRows(),
                 QStringList{"1|Power1|2012/05/30|2012/05/30|09:06:10|ON|2000/1/1|0"});
        // After a successful NEW the pickers start afresh from the clock, now 09:05:10, and do not
        // keep the time just stored.
        QCOMPARE(Text(IDC_SCH_TIME), QStringLiteral("09:05:10"));
        QCOMPARE(RecordButtons(), (QList<bool>{false, false, true}));
    }

    void newOnThreeRowsStoresNumberFour()
    {
        AppendThree();
        // 07:00 is earlier than the clock's 09:05:03, yet no box is expected: the end date is in
        // the future, so the time of day is not yet a reason to refuse.
        SetEntry(QDate(2012, 6, 1), QDate(2012, 6, 2), QTime(7, 0), kOutputPower2, kCommandOff);
        m_editor->OnNew();
        QVERIFY(m_boxes.texts.isEmpty());
        QCOMPARE(Rows().size(), 4);
        QCOMPARE(Rows().last(), QStringLiteral("4|Power2|2012/06/01|2012/06/02|07:00:00|OFF"));
        QCOMPARE(StoredRows().last(),
                 QStringLiteral("4|Power2|2012/06/01|2012/06/02|07:00:00|OFF|2000/1/1|0"));
        QCOMPARE(m_store->GetRecordCount(), 4);
        QCOMPARE(Choice(IDC_SCH_OUTPUT), QStringLiteral("Power1"));
        QCOMPARE(Choice(IDC_SCH_COMMAND), QStringLiteral("ON"));
    }

    void editRearmsAndKeepsNumber()
    {
        AppendThree();
        // Marks record 2 as run today, so the test can tell a reset from a state that was never
        // set. Record numbers count from 1 and list rows from 0, so this is the record in row 1.
        QVERIFY(m_store->SetExecState(2, "1", QStringLiteral("2012/5/30")).ok());
        List()->selectRow(1);
        SetEntry(QDate(2012, 5, 30), QDate(2012, 7, 1), QTime(10, 0), kOutputPower1, kCommandOn);
        m_editor->OnEdit();
        QVERIFY(m_boxes.texts.isEmpty());
        const QStringList stored = StoredRows();
        QCOMPARE(stored.size(), 3);
        // The edited record keeps number 2 but its execution state is back to "2000/1/1|0", so the
        // new time can still run today. Without that reset, a record already run today would keep
        // its old mark.
        QCOMPARE(stored[1], QStringLiteral("2|Power1|2012/05/30|2012/07/01|10:00:00|ON|2000/1/1|0"));
        QCOMPARE(Rows()[1], QStringLiteral("2|Power1|2012/05/30|2012/07/01|10:00:00|ON"));
        QCOMPARE(m_store->GetRecordCount(), 3);
        QCOMPARE(RecordButtons(), (QList<bool>{false, false, true}));
    }

    // The clicked row (row 1) runs from 2012/05/01 to 2012/07/01 at 12:30:00.
    void editRejected_data()
    {
        QTest::addColumn<QDate>("start");  // null: as the click left it
        QTest::addColumn<QDate>("end");
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("picker");
        QTest::addColumn<QString>("shown");
        QTest::newRow("running record, start before today")
            << QDate() << QDate(2012, 7, 1) << QTime(12, 30) << "Start Date Wrong !!"
            << int(IDC_SCH_START_DATE) << "2012/05/30";
        QTest::newRow("end before start: remembered end date")
            << QDate(2012, 6, 10) << QDate(2012, 6, 9) << QTime(12, 30) << "End Date < Start Date !!"
            << int(IDC_SCH_END_DATE) << "2012/07/01";
        QTest::newRow("setting time passed on the end date")
            << QDate(2012, 5, 30) << QDate(2012, 5, 30) << QTime(9, 0) << "Setting Time < Now {9:5:3} !!"
            << int(IDC_SCH_TIME) << "09:06:03";
    }

    void editRejected()
    {
        QFETCH(QDate, start);
        QFETCH(QDate, end);
        QFETCH(QTime, time);
        QFETCH(int, picker);
        AppendThree();
        // Taken before the edit, so the comparison after it shows that a refused EDIT wrote
        // nothing, not even to the execution fields.
        const QStringList before = StoredRows();
        List()->selectRow(1);
        // A null date leaves the picker at the row's own start, 2012/05/01, which is the case of a
        // record that is already running.
        if (start.isValid())
            Control<QDateEdit>(IDC_SCH_START_DATE)->setDate(start);
        Control<QDateEdit>(IDC_SCH_END_DATE)->setDate(end);
        Control<QTimeEdit>(IDC_SCH_TIME)->setTime(time);

        m_editor->OnEdit();
        // value(0) gives an empty string if no box came up, so the test fails with a readable
        // message instead of reading past the end of the list.
        QTEST(m_boxes.texts.value(0), "message");
        QCOMPARE(m_boxes.texts.size(), 1);
        QCOMPARE(m_boxes.parents, QList<QWidget*>{m_editor.get()});
        QTEST(Text(picker), "shown");
        QCOMPARE(m_editor->focusWidget(), m_editor->GetDlgItem(picker));
        QCOMPARE(StoredRows(), before);
        // A refusal does not reload the list, so the row stays selected and the user can correct
        // the entry and press EDIT again.
        QCOMPARE(List()->selectionModel()->selectedRows().value(0).row(), 1);
        QCOMPARE(RecordButtons(), (QList<bool>{true, true, true}));
    }

    void newEndBeforeStartShowsStartDate()
    {
        SetEntry(QDate(2012, 6, 10), QDate(2012, 6, 9), QTime(12, 0), kOutputPower1, kCommandOn);
        m_editor->OnNew();
        QCOMPARE(m_boxes.texts, QStringList{"End Date < Start Date !!"});
        // NEW has no clicked row whose end date it could return to, so the end picker takes the
        // start date, 06/10. EDIT differs here: see the second row of editRejected_data().
        QCOMPARE(Text(IDC_SCH_END_DATE), QStringLiteral("2012/06/10"));
        QCOMPARE(StoredRows(), QStringList());
    }

    // A row whose date or time cannot be read: its pickers show dashes
    // instead of what the row clicked before left there, EDIT stays
    // disabled, and NEW refuses the dashes with the check of their picker.
    void unreadableRow_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QStringList>("shown");  // start, end, time pickers
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("picker");
        QTest::addColumn<QString>("repaired");
        const QString marks = QStringLiteral("----/--/--");
        const QString timeMarks = QStringLiteral("--:--:--");
        const QString timeMessage = QStringLiteral("Setting Time < Now {9:5:3} !!");
        // Copied into plain ints because a value streamed into a data row must have exactly the
        // type given to addColumn(), here int.
        const int time = IDC_SCH_TIME, start = IDC_SCH_START_DATE, end = IDC_SCH_END_DATE;
        // The end date, 06/30, is well after today, so a readable past time would be accepted. The
        // refusal comes from the dashes alone, and it uses the ordinary message of the time check.
        QTest::newRow("hour 25") << "2012/05/30" << "2012/06/30" << "25:00:00"
                                 << QStringList{"2012/05/30", "2012/06/30", timeMarks}
                                 << timeMessage << time << "09:06:03";
        QTest::newRow("no time") << "2012/05/30" << "2012/06/30" << ""
                                 << QStringList{"2012/05/30", "2012/06/30", timeMarks}
                                 << timeMessage << time << "09:06:03";
        QTest::newRow("time of letters") << "2012/05/30" << "2012/06/30" << "ab:cd:ef"
                                         << QStringList{"2012/05/30", "2012/06/30", timeMarks}
                                         << timeMessage << time << "09:06:03";
        QTest::newRow("month 13") << "2012/13/01" << "2012/06/30" << "12:00:00"
                                  << QStringList{marks, "2012/06/30", "12:00:00"}
                                  << "Start Date Wrong !!" << start << "2012/05/30";
        // The start is fine, so the end date check answers, and the end picker is given the start
        // date, 2012/05/30, as NEW does for an end before the start.
        QTest::newRow("30 February") << "2012/05/30" << "2013/02/30" << "12:00:00"
                                     << QStringList{"2012/05/30", marks, "12:00:00"}
                                     << "End Date < Start Date !!" << end << "2012/05/30";
        // With both dates unreadable one box is expected, for the start date, which shows that it
        // is checked before the end date.
        QTest::newRow("no dates") << "" << "" << "12:00:00" << QStringList{marks, marks, "12:00:00"}
                                  << "Start Date Wrong !!" << start << "2012/05/30";
    }

    void unreadableRow()
    {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QString, time);
        QFETCH(QStringList, shown);
        QFETCH(int, picker);
        AppendThree();
        const ScheduleEntry bad{"Power2", start, end, time, "OFF"};
        QVERIFY(m_store->AppendRecord(4, bad).ok());
        m_editor->ReloadList();
        const QStringList before = StoredRows();

        // The readable row is selected first so that the pickers hold real values. If selecting
        // the bad row left a picker untouched, it would show 2012/05/30 or 08:00:00 instead of
        // dashes.
        List()->selectRow(0);
        List()->selectRow(3);
        QCOMPARE((QStringList{Text(IDC_SCH_START_DATE), Text(IDC_SCH_END_DATE), Text(IDC_SCH_TIME)}),
                 shown);
        QCOMPARE(Choice(IDC_SCH_OUTPUT), QStringLiteral("Power2"));
        QCOMPARE(Choice(IDC_SCH_COMMAND), QStringLiteral("OFF"));
        // EDIT is disabled for such a row, but DEL is not, so the user can still get rid of it.
        QCOMPARE(RecordButtons(), (QList<bool>{false, true, true}));

        // Calls the handler directly although its button is disabled: the handler itself must do
        // nothing, without a box and without a write.
        m_editor->OnEdit();
        QCOMPARE(StoredRows(), before);
        QVERIFY(m_boxes.texts.isEmpty());

        m_editor->OnNew();
        QCOMPARE(StoredRows(), before);
        QTEST(m_boxes.texts.value(0), "message");
        QCOMPARE(m_boxes.texts.size(), 1);
        QTEST(Text(picker), "repaired");

        // A readable row shows its own values again and may be edited.
        List()->selectRow(0);
        QCOMPARE((QStringList{Text(IDC_SCH_START_DATE), Text(IDC_SCH_END_DATE), Text(IDC_SCH_TIME)}),
                 (QStringList{"2012/05/30", "2012/06/30", "08:00:00"}));
        QCOMPARE(RecordButtons(), (QList<bool>{true, true, true}));
    }

    // The dashes go as soon as the user gives the picker a value.
    void unreadablePickerTakesAValue()
    {
        AppendThree();
        QVERIFY(m_store->AppendRecord(4, {"Power1", "2012/05/30", "2012/06/30", "24:00:00", "ON"}).ok());
        m_editor->ReloadList();
        List()->selectRow(3);
        auto* time = Control<QTimeEdit>(IDC_SCH_TIME);
        QCOMPARE(time->text(), QStringLiteral("--:--:--"));
        // Stepping up from the dashes gives 01:00:00, an hour up from midnight. From then on the
        // picker counts as filled and NEW takes its value, though 01:00 is before the clock, since
        // the end date lies ahead.
        time->stepUp();
        QCOMPARE(time->text(), QStringLiteral("01:00:00"));
        m_editor->OnNew();
        QVERIFY(m_boxes.texts.isEmpty());
        // The unreadable record still counts as number 4, so the new one becomes number 5.
        QCOMPARE(Rows().last(), QStringLiteral("5|Power1|2012/05/30|2012/06/30|01:00:00|ON"));
    }

    // Enter presses no button, wherever it is typed: the editor has no
    // default button and only Exit or Escape close it.
    void enterPressesNothing_data()
    {
        QTest::addColumn<int>("focus");
        QTest::addColumn<int>("key");
        // Six controls with two keys each make twelve rows. Return and keypad Enter are separate
        // key codes in Qt, so both have to be tried.
        for (const auto& [id, name] : {std::pair{IDC_SCH_TIME, "time picker"},
                                       std::pair{IDC_SCH_START_DATE, "start picker"},
                                       std::pair{IDC_SCH_END_DATE, "end picker"},
                                       std::pair{IDC_SCH_OUTPUT, "output choice"},
                                       std::pair{IDC_SCH_COMMAND, "command choice"},
                                       std::pair{IDC_SCH_LIST, "list"}}) {
            QTest::newRow(QByteArray(name) + ", Return") << int(id) << int(Qt::Key_Return);
            QTest::newRow(QByteArray(name) + ", keypad Enter") << int(id) << int(Qt::Key_Enter);
        }
    }

    void enterPressesNothing()
    {
        QFETCH(int, focus);
        QFETCH(int, key);
        AppendThree();
        List()->selectRow(0);
        // An entry that NEW and EDIT would both take.
        SetEntry(QDate(2012, 6, 1), QDate(2012, 6, 2), QTime(7, 0), kOutputPower2, kCommandOff);
        const QStringList before = StoredRows();
        QSignalSpy closed(m_editor.get(), &CSchedule::closed);
        m_editor->show();
        // The window has to be on screen before the focus is set and the key sent, so that the key
        // event takes the same way as a user's typing.
        QVERIFY(QTest::qWaitForWindowExposed(m_editor.get()));
        QWidget* target = m_editor->GetDlgItem(focus);
        target->setFocus();
        QTest::keyClick(target, Qt::Key(key));
        QCOMPARE(StoredRows(), before);
        QVERIFY(m_boxes.texts.isEmpty());
        QVERIFY(m_questions.isEmpty());
        QCOMPARE(closed.size(), 0);
        QVERIFY(m_editor->isVisible());
        // Covers each button in the window, including ones added later: a default button would
        // react to Enter typed in another control.
        for (QPushButton* button : m_editor->findChildren<QPushButton*>())
            QVERIFY2(!button->isDefault(), qPrintable(button->text()));
    }

    // The counterpart of enterPressesNothing(): once the user has moved the focus to a button,
    // Return does press it, and Exit emits closed exactly once.
    void enterOnAFocusedButtonPressesIt()
    {
        QSignalSpy closed(m_editor.get(), &CSchedule::closed);
        m_editor->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_editor.get()));
        QWidget* exit = m_editor->GetDlgItem(IDC_SCH_EXIT);
        exit->setFocus();
        QTest::keyClick(exit, Qt::Key_Return);
        QCOMPARE(closed.size(), 1);
    }

    // Rows are one line of text high, so the list shows as many as its
    // height in the layout holds.
    void rowsAreOneLineHigh()
    {
        for (int i = 0; i < 12; ++i)
            Append("Power1", "2012/05/30", "2012/06/30", "08:00:00", "ON");
        m_editor->ReloadList();
        m_editor->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_editor.get()));
        const int line = List()->fontMetrics().height();
        const int row = List()->rowHeight(0);
        // Up to 8 pixels of padding around the line are allowed, so the check holds across fonts
        // and styles. With a 16-pixel line, rows of 16 to 24 pixels pass.
        QVERIFY2(row >= line && row <= line + 8, qPrintable(QStringLiteral("%1 for a line of %2").arg(row).arg(line)));
        // Whole rows only, by integer division: a viewport of 150 pixels with rows of 20 counts as
        // 7. The twelve records make sure the list has more rows than are asked for.
        const int inView = List()->viewport()->height() / row;
        QVERIFY2(inView >= 7, qPrintable(QString::number(inView)));
    }

    void labelsShowTheirWholeText()
    {
        m_editor->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_editor.get()));
        for (const QLabel* label : m_editor->findChildren<QLabel*>()) {
            // The width of the text on one line in the label's own font, compared with the room
            // inside its frame. A label that is too narrow would cut off its text without any
            // other sign.
            const int needed = label->fontMetrics().horizontalAdvance(label->text());
            QVERIFY2(needed <= label->contentsRect().width(), qPrintable(label->text()));
        }
    }

    // The record controls stay where they were before the rules button and
    // the next switchings came below them.
    void recordControlsKeepTheirPlaces()
    {
        // One expected position in dialog units. An id of -1 marks a label, which is found by its
        // text instead, so `label` is filled in for those rows only and serves as the failure
        // message.
        struct Placed {
            int id;
            const char* label;
            QRect units;
        };
        // clang-format off
        const Placed placed[] = {
            {IDC_SCH_CLOCK, "", {15, 8, 114, 13}},
            {IDC_SCH_LIST, "", {14, 22, 314, 104}},
            {-1, "Power:", {11, 127, 58, 8}},
            {IDC_SCH_OUTPUT, "", {9, 138, 58, 40}},
            {-1, "Start Date:", {71, 127, 70, 8}},
            {IDC_SCH_START_DATE, "", {70, 138, 68, 15}},
            {-1, "End Date:", {143, 127, 68, 8}},
            {IDC_SCH_END_DATE, "", {142, 138, 68, 15}},
            {-1, "Time:", {212, 127, 72, 8}},
            {IDC_SCH_TIME, "", {213, 138, 64, 15}},
            {-1, "Command:", {285, 127, 55, 8}},
            {IDC_SCH_COMMAND, "", {285, 138, 45, 40}},
            {IDC_SCH_NEW, "", {24, 158, 55, 24}},
            {IDC_SCH_EDIT, "", {80, 158, 55, 24}},
            {IDC_SCH_DEL, "", {136, 158, 55, 24}},
            {IDC_SCH_DEL_ALL, "", {191, 158, 55, 24}},
            {IDC_SCH_EXIT, "", {266, 158, 55, 24}},
        };
        // clang-format on
        const DialogUnits units = DialogUnits::FromFont(m_editor->font());
        QRect recordArea;
        for (const Placed& p : placed) {
            const QWidget* control = m_editor->GetDlgItem(p.id);
            for (const QLabel* label : m_editor->findChildren<QLabel*>())
                if (p.id < 0 && label->text() == QLatin1String(p.label))
                    control = label;
            QVERIFY2(control, p.label);
            // Drop-down lists are as high as their style makes them.
            const QRect expected = units.ToPixels(p.units);
            const QRect actual = control->geometry();
            if (p.id == IDC_SCH_OUTPUT || p.id == IDC_SCH_COMMAND)
                QCOMPARE(QRect(actual.topLeft(), QSize(actual.width(), 0)),
                         QRect(expected.topLeft(), QSize(expected.width(), 0)));
            else
                QCOMPARE(actual, expected);
            // Grows to the rectangle around the controls seen so far; the first union with the
            // empty rectangle gives just that control. The drop-down lists are left out because
            // their height depends on the style. The lowest edge comes from the buttons, 158 + 24
            // = 182 units down.
            if (p.id != IDC_SCH_OUTPUT && p.id != IDC_SCH_COMMAND)
                recordArea |= actual;
        }
        QCOMPARE(m_editor->width(), units.ToPixels(0, 0, 342, 0).width());
        // The added controls lie below all of them, inside the window.
        const QLabel* nextLabel = nullptr;
        for (const QLabel* label : m_editor->findChildren<QLabel*>())
            if (label->text() == QLatin1String("Next switchings:"))
                nextLabel = label;
        QVERIFY(nextLabel);
        for (const QWidget* added :
             std::initializer_list<const QWidget*>{m_editor->GetDlgItem(IDC_SCH_RULES),
                                                   m_editor->GetDlgItem(IDC_SCH_NEXT), nextLabel}) {
            QVERIFY(added->geometry().top() > recordArea.bottom());
            QVERIFY(m_editor->rect().contains(added->geometry()));
            // The list and the rules button need a name for screen readers. The label is exempt
            // because its visible text already serves as one.
            QVERIFY(!added->accessibleName().isEmpty() || added == nextLabel);
        }
        QCOMPARE(Control<QPushButton>(IDC_SCH_RULES)->text(), QStringLiteral("Rules..."));
    }

    // The next five switchings of the records the list shows and the rules,
    // in the order they run, again when the minute turns.
    void nextSwitchings()
    {
        // Added before AppendThree() because that ends in ReloadList(), which is when the editor
        // picks up the rule.
        AddRule(1, true, 10 * 3600);
        AppendThree();
        // At 09:05:03 record 1 has missed today's 08:00:00, so its first line is tomorrow's. Rule
        // 1 comes at 10:00:00 and record 2 at 12:30:00 on both days. Record 3 starts on 06/01 and
        // falls outside the first five.
        const QStringList expected{
            "Wed 2012-05-30 10:00:00 +02:00  Power2  ON   rule 1",
            "Wed 2012-05-30 12:30:00 +02:00  Power2  OFF  record 2",
            "Thu 2012-05-31 08:00:00 +02:00  Power1  ON   record 1",
            "Thu 2012-05-31 10:00:00 +02:00  Power2  ON   rule 1",
            "Thu 2012-05-31 12:30:00 +02:00  Power2  OFF  record 2",
        };
        QCOMPARE(NextSwitchings(), expected);
        // All five in view at once.
        m_editor->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_editor.get()));
        auto* next = Control<QListWidget>(IDC_SCH_NEXT);
        // Item 4 is the fifth and last line; if its rectangle lies fully in the viewport, the
        // lines above it fit too.
        QVERIFY(next->viewport()->rect().contains(next->visualItemRect(next->item(4))));

        // A tick reckons again from what was read: it reads no row.
        const uint64_t read = m_store->RowsRead();
        // Exactly the time of the first switching. It no longer counts as a coming one at that
        // second, so the list moves on to the 12:30:00 line, and a further one is added at the end
        // to keep five.
        m_clock.now = At(2012, 5, 30, 10, 0, 0);
        m_editor->OnClockTick();
        QCOMPARE(NextSwitchings().first(), expected[1]);
        QCOMPARE(NextSwitchings().size(), 5);
        QCOMPARE(m_store->RowsRead(), read);
    }

    void sunRulesFollowTheLocation_data()
    {
        QTest::addColumn<bool>("located");
        QTest::addColumn<QString>("first"); // the first line's start, or the whole line
        QTest::newRow("Berlin") << true << "Wed 2012-05-30 21:";
        // Without a location no sunset can be worked out, so the rule yields no switching and the
        // list shows one line saying so.
        QTest::newRow("no place") << false << "Nothing switches in the next 7 days.";
    }

    void sunRulesFollowTheLocation()
    {
        QFETCH(bool, located);
        QFETCH(QString, first);
        CRuleStore rules(*m_store);
        QVERIFY(rules.OpenTable().ok());
        RepeatRule sunset;
        sunset.anchor = RuleAnchor::Sunset;
        QVERIFY(rules.AddRule(&sunset).ok());
        // The editor from init() was opened without a location and before the rule was stored, so
        // a new one replaces it. The new editor is built first and the old one is destroyed by the
        // assignment; both use the same store.
        m_editor =
            OpenEditor(*m_store, located ? std::optional(GeoLocation{52.52, 13.405}) : std::nullopt);
        const QString line = NextSwitchings().first();
        // Only the hour is compared, because the minute of the sunset depends on the details of
        // the calculation.
        QVERIFY2(line.startsWith(first), qPrintable(line));
        QCOMPARE(line.endsWith(QLatin1String("rule 1")), located);
    }

    // The rules window is modal; what it stored shows once it closes.
    void rulesWindowRefreshesNextSwitchings()
    {
        QCOMPARE(NextSwitchings(), QStringList{"Nothing switches in the next 7 days."});
        bool opened = false;
        // Has to be queued before the click below: the click does not return until the rules
        // window closes, so anything after it would come too late to act on that window.
        QTimer::singleShot(0, this, [&] {
            // Runs inside the window's own event loop.
            auto* dialog = m_editor->findChild<CRulesDialog*>();
            // Leaves `opened` false, so that the QVERIFY after the click reports that the window
            // never came up.
            if (!dialog)
                return;
            QCOMPARE(QApplication::activeModalWidget(), dialog);
            opened = true;
            dialog->findChild<QLineEdit*>("When")->setText("11:15");
            dialog->OnAdd();
            // Closes the window and lets click() return. Without it the modal loop would keep the
            // test waiting.
            dialog->accept();
        });
        Control<QPushButton>(IDC_SCH_RULES)->click();
        QVERIFY(opened);
        QCOMPARE(NextSwitchings().first(),
                 QStringLiteral("Wed 2012-05-30 11:15:00 +02:00  Power1  ON   rule 1"));
        QVERIFY(m_boxes.texts.isEmpty());
    }

    void delSecondOfThree()
    {
        AppendThree();
        List()->selectRow(1);
        m_editor->OnDel();
        // The former third record moves up and becomes number 2, in the list as in the file:
        // numbers have no gaps after a deletion. DEL asks no question, unlike DEL ALL.
        QCOMPARE(Rows(), (QStringList{"1|Power1|2012/05/30|2012/06/30|08:00:00|ON",
                                      "2|Power1|2012/06/01|2012/06/02|23:59:59|OFF"}));
        QCOMPARE(m_store->GetRecordCount(), 2);
        QCOMPARE(StoredRows().size(), 2);
        QCOMPARE(RecordButtons(), (QList<bool>{false, false, true}));
        QVERIFY(m_boxes.texts.isEmpty());
        QVERIFY(m_questions.isEmpty());
    }

    // "Number NPower StartDate Time" of the list's rows and of the stored
    // records; the same when the list shows the file.
    QStringList ShortListRows() const
    {
        QStringList rows;
        for (const QString& row : Rows()) {
            const QStringList cells = row.split('|');
            // Indexes 0, 1, 2 and 4 mean the same in both row forms, because StoredRows() only
            // adds fields after the six that the list shows. ShortStoredRows() depends on this
            // too.
            rows << QStringList{cells[0], cells[1], cells[2], cells[4]}.join(' ');
        }
        return rows;
    }
    QStringList ShortStoredRows() const
    {
        QStringList rows;
        for (const QString& row : StoredRows()) {
            const QStringList cells = row.split('|');
            rows << QStringList{cells[0], cells[1], cells[2], cells[4]}.join(' ');
        }
        return rows;
    }

    // Another program (a second connection, as a schedule command opens)
    // changes the file while the editor lists three records; then the user
    // acts on a row. EDIT and DEL reach the record the row shows, wherever it
    // has moved; one that is no longer there as shown is left alone, the list
    // is reloaded and a box says why. NEW counts the records in the file.
    void actsOnTheRecordShown_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("row");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QStringList>("stored");
        const QString first = "1 Power1 2012/05/30 08:00:00";
        // Deleting number 1 moves the Power2 record from number 2 to number 1, while row 1 of the
        // list still shows it as 2. DEL must remove it at its new number; going by the shown
        // number would delete the 23:59:59 record instead.
        QTest::newRow("first deleted, DEL of the second row")
            << "delete 1" << "DEL" << 1 << QStringList()
            << QStringList{"1 Power1 2012/06/01 23:59:59"};
        QTest::newRow("first deleted, EDIT of the second row")
            << "delete 1" << "EDIT" << 1 << QStringList()
            << QStringList{"1 Power2 2012/06/05 10:00:00", "2 Power1 2012/06/01 23:59:59"};
        QTest::newRow("second deleted, DEL of the second row")
            << "delete 2" << "DEL" << 1 << QStringList{kRecordGone}
            << QStringList{first, "2 Power1 2012/06/01 23:59:59"};
        QTest::newRow("second deleted, EDIT of the second row")
            << "delete 2" << "EDIT" << 1 << QStringList{kRecordGone}
            << QStringList{first, "2 Power1 2012/06/01 23:59:59"};
        // The added record takes over number 3, which the list still shows for the deleted one.
        // Its contents differ from the shown row, so DEL must leave it alone and report that the
        // record is gone.
        QTest::newRow("third deleted and one added, DEL of the third row")
            << "delete 3, add" << "DEL" << 2 << QStringList{kRecordGone}
            << QStringList{first, "2 Power2 2012/05/01 12:30:00", "3 Power2 2012/08/01 06:00:00"};
        // The list knows of three records but the file has four, so the new one must get number 5.
        // Row -1 means that no row is selected.
        QTest::newRow("one added, NEW")
            << "add" << "NEW" << -1 << QStringList()
            << QStringList{first, "2 Power2 2012/05/01 12:30:00", "3 Power1 2012/06/01 23:59:59",
                           "4 Power2 2012/08/01 06:00:00", "5 Power2 2012/06/05 10:00:00"};
    }

    void actsOnTheRecordShown()
    {
        QFETCH(QString, change);
        QFETCH(QString, action);
        QFETCH(int, row);
        QFETCH(QStringList, stored);
        AppendThree();
        if (row >= 0)
            List()->selectRow(row);
        // Comes after the row selection, which would otherwise put the row's own values back into
        // the controls. DEL ignores the entry; EDIT and NEW store it.
        SetEntry(QDate(2012, 6, 5), QDate(2012, 6, 9), QTime(10, 0), kOutputPower2, kCommandOff);

        // A second store on the same file, so the editor's own store object is not told about the
        // changes. It stays open while the editor acts.
        CScheduleStore other;
        QVERIFY(other.OpenDatabase(File()).ok() && other.OpenTable().ok());
        // The steps run in order, and each deletion renumbers the records after it. "delete 3,
        // add" therefore leaves two records and gives the added one number 3.
        for (const QString& step : change.split(", ")) {
            if (step == "add")
                QVERIFY(other.AppendRecord({"Power2", "2012/08/01", "2012/08/31", "06:00:00", "ON"}).ok());
            else
                QVERIFY(other.DeleteRecord(step.section(' ', 1).toInt()).ok());
        }

        if (action == "DEL")
            m_editor->OnDel();
        else if (action == "EDIT")
            m_editor->OnEdit();
        else
            m_editor->OnNew();
        QTEST(m_boxes.texts, "boxes");
        QCOMPARE(ShortStoredRows(), stored);
        QCOMPARE(ShortListRows(), stored);
        // Whether the action went through or was refused, the list has been reloaded, so no row is
        // selected.
        QCOMPARE(RecordButtons(), (QList<bool>{false, false, true}));
    }

    void delAll_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QStringList>("questions");
        QTest::addColumn<int>("remaining");
        QTest::newRow("three rows, No") << 3 << false << QStringList{kQuestion} << 3;
        QTest::newRow("two rows, No") << 2 << false << QStringList{kQuestion} << 2;
        QTest::newRow("three rows, Yes") << 3 << true << QStringList{kQuestion} << 0;
        // With a single record there is no question, and it goes although the answer is set to No.
        // The two-row case above marks the border: from two records on, the user is asked.
        QTest::newRow("one row, no question") << 1 << false << QStringList() << 0;
    }

    void delAll()
    {
        QFETCH(int, rows);
        QFETCH(bool, answer);
        QFETCH(int, remaining);
        AppendThree();
        // Deleting number 1 each time works because the remaining records move up, so there is a
        // number 1 as long as records are left.
        while (m_store->GetRecordCount() > rows)
            QVERIFY(m_store->DeleteRecord(1).ok());
        // The records were deleted through the store, so the list still shows three rows until it
        // is reloaded.
        m_editor->ReloadList();
        m_answer = answer;

        m_editor->OnDelAll();
        QTEST(m_questions, "questions");
        QCOMPARE(List()->rowCount(), remaining);
        QCOMPARE(StoredRows().size(), remaining);
        QCOMPARE(m_store->GetRecordCount(), remaining);
        QCOMPARE(Enabled(IDC_SCH_DEL_ALL), remaining > 0);
        QVERIFY(m_boxes.texts.isEmpty());
    }

    void editAndDelWithoutSelectionDoNothing()
    {
        AppendThree();
        const QStringList before = StoredRows();
        List()->selectRow(0);
        List()->clearSelection();
        // Clearing the selection does not disable the buttons, so they can still be pressed with
        // no row selected. The handlers have to check for a selection themselves.
        QCOMPARE(RecordButtons(), (QList<bool>{true, true, true}));

        // Makes the controls differ from row 0, which is ON, so an EDIT that went ahead with the
        // row clicked before would change the file.
        Control<QComboBox>(IDC_SCH_COMMAND)->setCurrentIndex(kCommandOff);
        m_editor->OnEdit();
        m_editor->OnDel();
        QCOMPARE(StoredRows(), before);
        QCOMPARE(List()->rowCount(), 3);
        QVERIFY(m_boxes.texts.isEmpty());
    }

    void closes_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Escape key") << true;
        QTest::newRow("Exit button") << false;
    }

    void closes()
    {
        QFETCH(bool, escape);
        QSignalSpy closed(m_editor.get(), &CSchedule::closed);
        m_editor->show();
        if (escape)
            QTest::keyClick(m_editor.get(), Qt::Key_Escape);
        else
            Control<QPushButton>(IDC_SCH_EXIT)->click();
        // Both ways out must emit closed exactly once and stop the clock timer, so a hidden editor
        // does not keep ticking.
        QCOMPARE(closed.size(), 1);
        QVERIFY(!m_editor->isVisible());
        QVERIFY(!m_editor->findChild<QTimer*>(QStringLiteral("clockTimer"))->isActive());
    }

    void clockLine_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("line");
        QTest::newRow("leading zeros") << At(2012, 5, 30, 9, 5, 3) << "2012/05/30 - 09:05:03";
        // Years below 1000 are padded to four digits, so the line keeps its width: the year 999 is
        // shown as 0999.
        QTest::newRow("four-digit year") << At(999, 1, 2, 0, 0, 0) << "0999/01/02 - 00:00:00";
        QTest::newRow("end of year") << At(2024, 12, 31, 23, 59, 59) << "2024/12/31 - 23:59:59";
    }

    void clockLine()
    {
        QFETCH(QDateTime, now);
        m_clock.now = now;
        m_editor->OnClockTick();
        QTEST(Control<QLabel>(IDC_SCH_CLOCK)->text(), "line");
    }

    void storeErrorShowsBox_data()
    {
        QTest::addColumn<QString>("operation");
        for (const char* operation : {"reload", "NEW", "EDIT", "DEL", "DEL ALL"})
            QTest::newRow(operation) << QString::fromLatin1(operation);
    }

    void storeErrorShowsBox()
    {
        QFETCH(QString, operation);
        AppendThree();
        // Fills the controls with the entry of record 1, which starts today and ends on 06/30. NEW
        // and EDIT therefore pass the date and time checks and get as far as the store, and EDIT
        // and DEL have a row to work on.
        List()->selectRow(0);
        // DEL ALL asks first with three records; with No it would stop before it touched the store
        // and no error would occur.
        m_answer = true;
        // Comes last in the setup, since the table is needed for everything before it. The
        // editor's store stays open and meets the missing table at its next access.
        ExecuteOnFile(File(), "DROP TABLE SCHEDULE");

        if (operation == "reload")
            m_editor->ReloadList();
        else if (operation == "NEW")
            m_editor->OnNew();
        else if (operation == "EDIT")
            m_editor->OnEdit();
        else if (operation == "DEL")
            m_editor->OnDel();
        else
            m_editor->OnDelAll();
        // One box per failure: an operation that fails and then reloads the list must not report
        // the same trouble twice.
        QCOMPARE(m_boxes.texts.size(), 1);
        QVERIFY(m_boxes.texts[0].contains(QStringLiteral("SCHEDULE")));
        QCOMPARE(m_boxes.parents, QList<QWidget*>{m_editor.get()});
        QVERIFY(Enabled(IDC_SCH_NEW));
    }

    void unopenedStoreShowsBox()
    {
        CScheduleStore unopened;
        m_editor = OpenEditor(unopened);
        // This first box comes from opening the editor, when it tries to read the records. The
        // window still opens, with an empty list and NEW enabled.
        QCOMPARE(m_boxes.texts.size(), 1);
        QCOMPARE(List()->rowCount(), 0);
        QVERIFY(Enabled(IDC_SCH_NEW));

        // Sets the clock back so that the picker's 09:05:03 lies ahead of now. The entry then
        // gives the time check no reason to refuse it, and NEW goes on to the store.
        m_clock.now = At(2012, 5, 30, 9, 0, 0);
        m_editor->OnNew();
        QCOMPARE(m_boxes.texts.size(), 2);
        // The store is a local variable and would be gone before cleanup() runs, so the editor
        // built on it is destroyed here first.
        m_editor.reset();
    }
};

// Generates main() with an application object, which widgets need before the first one is created.
// The .moc file is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(TestScheduleEditor)
#include "test_schedule_editor.moc"
