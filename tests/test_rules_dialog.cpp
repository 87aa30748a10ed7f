/*
 * Drives the rules window through its child widgets and compares three views after an action: the
 * rules in a temporary database, the rows of the table and the messages shown. init() gives each
 * test a fresh database file with a schedule store and a rule store on top of it. Open() builds
 * the dialog on that rule store and collects its messages in a list, so no message box blocks the
 * run. Rules are compared as tab-separated lines, with the stored ones read back through a second
 * connection.
 */
#include "ui/RulesDialog.h"
#include "schedule/RuleStore.h"
#include "schedule/RuleText.h"
#include "schedule/ScheduleStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace quorvel;

class TestRulesDialog : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Declared before m_rules, so that it is destroyed after the rule store built on it.
    std::unique_ptr<CScheduleStore> m_store;
    std::unique_ptr<CRuleStore> m_rules;
    QStringList m_boxes;

    // The dialog keeps working on *m_rules and the callback on this object, so it has to be gone
    // before cleanup(); as a local of the test function it is.
    std::unique_ptr<CRulesDialog> Open()
    {
        return std::make_unique<CRulesDialog>(
            *m_rules, [this](const QString& text, QWidget*) { m_boxes << text; });
    }

    // The rules as stored, one RuleLine each.
    QStringList Stored() const
    {
        // A second connection sees what has reached the file, not what m_rules may hold in memory.
        // A failed read gives one line that matches no expected rule.
        CScheduleStore other;
        CRuleStore rules(other);
        std::vector<RepeatRule> read;
        if (!other.OpenDatabase(m_dir.filePath("SCHEDULE.mdb")).ok() || !rules.ReadRules(&read).ok())
            return {QStringLiteral("read failed")};
        QStringList lines;
        for (const RepeatRule& rule : read)
            lines << RuleLine(rule);
        return lines;
    }

    static QStringList Shown(const CRulesDialog& dialog)
    {
        // Every cell needs an item, because item() returns null for a cell that was not filled.
        const auto* table = dialog.findChild<QTableWidget*>("Rules");
        QStringList rows;
        for (int r = 0; r < table->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < table->columnCount(); ++c)
                cells << table->item(r, c)->text();
            rows << cells.join('\t');
        }
        return rows;
    }

    template <typename T> static T* Child(const CRulesDialog& dialog, const char* name)
    {
        T* child = dialog.findChild<T*>(QString::fromLatin1(name));
        // Ends the run with the missing name in the log; going on would dereference null in the
        // caller.
        if (!child)
            qFatal("no %s", name);
        return child;
    }

private slots:
    void init()
    {
        // The rule store goes before the store it refers to is replaced. The old file goes before
        // the open, so ids start at 1 again for each data row.
        m_boxes.clear();
        m_rules.reset();
        m_store = std::make_unique<CScheduleStore>();
        QFile::remove(m_dir.filePath("SCHEDULE.mdb"));
        QVERIFY(m_store->OpenDatabase(m_dir.filePath("SCHEDULE.mdb")).ok());
        QVERIFY(m_store->OpenTable().ok());
        // No RULES table yet: the first rule added creates it.
        m_rules = std::make_unique<CRuleStore>(*m_store);
    }

    void cleanup()
    {
        m_rules.reset();
        m_store.reset();
    }

    // In each row either stored or message is empty: an input is taken silently or refused with
    // one message.
    void add_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("uncheck"); // day boxes cleared
        QTest::addColumn<bool>("dates");      // first 2027-04-01, last 2027-03-01
        QTest::addColumn<QString>("stored");  // the line stored, or empty
        QTest::addColumn<QString>("message");
        // Clearing Sat and Sun leaves Monday to Friday, which the line shows as "weekdays"; 07:30
        // comes back with its seconds, as 07:30:00.
        QTest::newRow("time, weekdays")
            << "07:30"
            << "Sat,Sun" << false
            << "1\tPower2\tOFF\t07:30:00\tweekdays\t-\t-\tenabled\tcatch-up\tCoffee"
            << "";
        // The blanks around the text are dropped, and with no box cleared the rule is daily.
        QTest::newRow("sun offset")
            << " sunset-30 "
            << "" << false << "1\tPower2\tOFF\tsunset-30\tdaily\t-\t-\tenabled\tcatch-up\tCoffee"
            << "";
        QTest::newRow("bad time") << "25:00"
                                  << "" << false << ""
                                  << "WHEN \"25:00\" is not a time of day (00:00 to 23:59:59)";
        QTest::newRow("not a when")
            << "soon"
            << "" << false << ""
            << "WHEN must be HH:MM, HH:MM:SS, or sunrise, sunset, dawn or dusk with an optional "
               "offset in minutes (e.g. sunset-30), not \"soon\"";
        // 721 is the first value beyond the limit of 720.
        QTest::newRow("offset too wide")
            << "sunrise+721"
            << "" << false << ""
            << "The offset of WHEN \"sunrise+721\" must lie between -720 and 720 minutes";
        QTest::newRow("no day") << "07:30"
                                << "Mon,Tue,Wed,Thu,Fri,Sat,Sun" << false << ""
                                << "A rule needs at least one weekday";
        QTest::newRow("last before first")
            << "07:30"
            << "" << true << ""
            << "The first date of a rule must not be after its last date";
    }

    void add()
    {
        QFETCH(QString, when);
        QFETCH(QString, uncheck);
        QFETCH(bool, dates);
        QFETCH(QString, stored);
        QFETCH(QString, message);
        auto dialog = Open();
        // Index 1 is the second choice of each list, Power2 and OFF in the stored lines.
        Child<QComboBox>(*dialog, "Output")->setCurrentIndex(1);
        Child<QComboBox>(*dialog, "State")->setCurrentIndex(1);
        Child<QLineEdit>(*dialog, "When")->setText(when);
        // Without SkipEmptyParts an empty string would give one empty name to look up.
        for (const QString& day : uncheck.split(',', Qt::SkipEmptyParts))
            Child<QCheckBox>(*dialog, qPrintable(day))->setChecked(false);
        if (dates) {
            Child<QCheckBox>(*dialog, "Use first date")->setChecked(true);
            Child<QDateEdit>(*dialog, "First date")->setDate(QDate(2027, 4, 1));
            Child<QCheckBox>(*dialog, "Use last date")->setChecked(true);
            Child<QDateEdit>(*dialog, "Last date")->setDate(QDate(2027, 3, 1));
        }
        Child<QCheckBox>(*dialog, "Catch up")->setChecked(true);
        Child<QLineEdit>(*dialog, "Name")->setText("Coffee");
        Child<QPushButton>(*dialog, "Add")->click();

        QCOMPARE(m_boxes, message.isEmpty() ? QStringList() : QStringList{message});
        QCOMPARE(Stored(), stored.isEmpty() ? QStringList() : QStringList{stored});
        // This holds for a refused rule too: the table must not show a row the database lacks.
        QCOMPARE(Shown(*dialog), Stored());
    }

    void disableEnableDelete()
    {
        QVERIFY(m_rules->OpenTable().ok());
        // 3600 and 7200 seconds after midnight are the 01:00:00 and 02:00:00 below; the other
        // fields keep their defaults.
        for (int second : {3600, 7200}) {
            RepeatRule rule;
            rule.secondOfDay = second;
            QVERIFY(m_rules->AddRule(&rule).ok());
        }
        auto dialog = Open();
        auto* table = Child<QTableWidget>(*dialog, "Rules");
        auto* toggle = Child<QPushButton>(*dialog, "Enable or disable");
        auto* remove = Child<QPushButton>(*dialog, "Delete");
        QVERIFY(!toggle->isEnabled() && !remove->isEnabled());

        table->selectRow(0);
        QCOMPARE(toggle->text(), QStringLiteral("Disable"));
        toggle->click();
        QCOMPARE(Stored(), QStringList({"1\tPower1\tON\t01:00:00\tdaily\t-\t-\tdisabled\t-\t",
                                        "2\tPower1\tON\t02:00:00\tdaily\t-\t-\tenabled\t-\t"}));
        QCOMPARE(Shown(*dialog), Stored());
        // The second click works without selecting again, so the row must stay selected while the
        // table is refreshed.
        QCOMPARE(toggle->text(), QStringLiteral("Enable"));
        toggle->click();
        QVERIFY(Stored().first().contains("\tenabled\t"));

        table->selectRow(0);
        remove->click();
        QCOMPARE(Stored(), QStringList({"2\tPower1\tON\t02:00:00\tdaily\t-\t-\tenabled\t-\t"}));
        QCOMPARE(Shown(*dialog), Stored());
        QVERIFY(m_boxes.isEmpty());

        // Deleted behind the window's back: it says so and shows what is left.
        QVERIFY(m_rules->DeleteRule(2).ok());
        // Row 0 still shows rule 2, since the dialog has not read the rules again after the delete
        // above.
        table->selectRow(0);
        remove->click();
        QCOMPARE(m_boxes, QStringList{"This rule has been deleted by another program."});
        QCOMPARE(table->rowCount(), 0);
    }

    void controlsNamedAndExplained()
    {
        auto dialog = Open();
        // The search covers the whole tree, so the inner parts of a control turn up as well and
        // are sorted out by their parent.
        const QList<QWidget*> controls = dialog->findChildren<QWidget*>();
        int checked = 0;
        for (const QWidget* w : controls) {
            if (!qobject_cast<const QAbstractButton*>(w) && !qobject_cast<const QLineEdit*>(w) &&
                !qobject_cast<const QComboBox*>(w) && !qobject_cast<const QDateEdit*>(w) &&
                !qobject_cast<const QTableWidget*>(w))
                continue;
            if (w->parentWidget() != dialog.get())
                continue; // parts of a control, as a table's corner button
            QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
            QVERIFY2(!w->toolTip().isEmpty(), qPrintable(w->objectName()));
            ++checked;
        }
        // Without this the test would pass if no control had been looked at.
        QVERIFY(checked > 0);
    }
};

QTEST_MAIN(TestRulesDialog)
#include "test_rules_dialog.moc"
