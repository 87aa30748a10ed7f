/*
 * Tests the main window as its user meets it: controls, messages, keys, tooltips and layout, with
 * and without a simulated board. Open() builds settings, store and dialog afresh and runs the
 * initialisation, after which Item() reaches controls by id. Message boxes go to a handler that
 * records their texts in m_boxes, except where a case sets another handler and restores the old
 * one. A case that needs a board starts a SimProcess before Open(), because the window looks for
 * the board while it initialises. The fixed clock makes time stamps predictable.
 */
#include "widgets/DigitalClock.h"
#include "widgets/KitButton.h"
#include "ui/MainDialogTemplate.h"
#include "ui/MessageBox.h"
#include "ui/MorvaneDlg.h"
#include "settings/ProfileFile.h"
#include "ui/ScheduleEditor.h"
#include "schedule/ScheduleStore.h"
#include "settings/Settings.h"
#include "tests/SimProcess.h"
#include "tests/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace quorvel;

namespace {

// Time stands still at 09:05:07, so message lines can be compared as whole strings and 09:05:06 is
// reliably in the past.
class FixedClock final : public IClock {
public:
    QDateTime Now() const override { return QDateTime(QDate(2026, 12, 17), QTime(9, 5, 7)); }
};

// A button's text as shown: "&&" is one "&", a lone "&" marks the mnemonic.
QString Shown(const QString& text)
{
    // At an ampersand with a character after it the loop steps on and appends that character: "A
    // && B" gives "A & B" and "&Open" gives "Open". One at the very end marks nothing and is kept.
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        shown += text[i];
    }
    return shown;
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Texts of the boxes raised in the current case, in order.
    QStringList m_boxes;
    FixedClock m_clock;
    // The dialog is constructed from the settings, the store and the clock, so it is declared
    // after them and destroyed before them.
    std::unique_ptr<CSettings> m_settings;
    std::unique_ptr<CScheduleStore> m_store;
    std::unique_ptr<CMorvaneDlg> m_dialog;

    // A window initialised over the given settings file, in a working
    // directory of its own.
    CMorvaneDlg& Open(const QByteArray& ini = {}, bool connectStore = true)
    {
        // The names are relative to the temporary directory that initTestCase() makes current.
        // Removing both files keeps a case from inheriting settings or a schedule from the one
        // before.
        QFile::remove("MV4613.ini");
        QFile::remove("SCHEDULE.mdb");
        if (!ini.isEmpty())
            test::WriteFile("MV4613.ini", ini);
        m_settings = std::make_unique<CSettings>(CPasswordProtector(m_dir.filePath("key")));
        m_store = std::make_unique<CScheduleStore>();
        // Leaving the database unopened is how tableFailureIsShownAndStartGoesOn() makes the start
        // meet a store without a table.
        if (connectStore)
            m_store->OpenDatabase();
        m_dialog = std::make_unique<CMorvaneDlg>(*m_settings, *m_store, m_clock);
        // Initialises without showing the window. Cases that need painting, focus or a place on
        // the screen call show() themselves.
        m_dialog->OnInitDialog();
        return *m_dialog;
    }

    // Gives null for a control of another type. QAbstractButton will do as T where a case just
    // clicks.
    template <typename T> T* Item(int id) { return qobject_cast<T*>(m_dialog->GetDlgItem(id)); }

private slots:
    // The message list after a start: first the lines that say where things
    // are, then the web page's one-time setup link (no password is set), then
    // the board's lines, returned. The lines before the board's are taken out
    // of the list, which then counts the board's lines.
    QStringList StartLines()
    {
        // Qt Test does not run this as a case, although it stands among the slots, because it
        // returns a value. On an unexpected list it returns one line with the reason, which then
        // shows up in the caller's failed comparison.
        auto* list = Item<QListWidget>(IDC_LIST_MESSAGES);
        QStringList lines;
        for (int i = 0; i < list->count(); ++i)
            lines << list->item(i)->text();
        // The lines that say where things are come first.
        const int info = int(lines.size() - test::WithoutStartInfo(lines).size());
        if (info < 5 || test::WithoutStartInfo(lines.mid(0, info)).size() != 0)
            return {QStringLiteral("no start information first: ") + lines.join(QLatin1String(" | "))};
        lines = lines.mid(info);
        const QString setupLink = QStringLiteral("Web page: http://127.0.0.1:8080/setup?token=");
        if (lines.isEmpty() || !lines.front().startsWith(setupLink))
            return {QStringLiteral("no setup link next: ") + lines.join(QLatin1String(" | "))};
        lines.removeFirst();
        // Runs to info inclusive, because the setup link goes too: with info at 6, seven items are
        // taken. Index 0 is right each time since the rest moves up, and takeItem() hands over
        // ownership, hence the delete.
        for (int i = 0; i <= info; ++i)
            delete list->takeItem(0);
        return lines;
    }

    void initTestCase()
    {
        QVERIFY(QDir::setCurrent(m_dir.path()));
        // Board nodes are looked for here: none unless a test starts one.
        qputenv("XDG_RUNTIME_DIR", m_dir.filePath("run").toUtf8());
        // While a handler is set no real box opens, so a case does not hang waiting for a click.
        SetMessageBoxHandler([this](const MessageBoxCall& call) {
            m_boxes << call.text;
            return true;
        });
    }

    void init() { m_boxes.clear(); }
    // Open() replaces the settings and the store, which must not happen under a living dialog that
    // was built on them.
    void cleanup() { m_dialog.reset(); }

    // Each row runs as a test of its own with a new window and is named after the control id, so
    // one wrong control does not hide the others.
    void controlsAfterInitialisation_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("enabled");
        struct Row { int id; const char* type; const char* text; bool shown, enabled; };
        const Row rows[] = {
            {1022, "quorvel::CKitButton", "Clear Message && Check Device", true, true},
            {1003, "QComboBox", "COM3", true, true},  // no board found
            {1002, "QPushButton", "&Open", true, true},
            {1004, "QPushButton", "&Close", true, true},
            {1024, "QPushButton", "", true, true},
            {1030, "quorvel::CKitButton", "", true, false},
            {1005, "QCheckBox", "Output1 Enable", false, true},
            {1007, "QPushButton", "Set", false, false},
            {1006, "QPushButton", "Get", false, true},
            {1008, "QLineEdit", "", false, false},
            {1001, "QListWidget", "", true, true},
            {1042, "QLineEdit", "5", true, false},
            {1046, "quorvel::CKitButton", "Timer Start", true, false},
            {1047, "QFrame", "", true, true},
            {1048, "QFrame", "", true, true},
            {1025, "QPushButton", "", true, true},
            {1009, "QCheckBox", "Output2 Enable", false, true},
            {1010, "QPushButton", "Get", false, true},
            {1011, "QPushButton", "Set", false, false},
            {1012, "QLineEdit", "", false, false},
            {1043, "QLineEdit", "5", true, false},
            {1044, "QLineEdit", "", false, false},
            {1045, "QLineEdit", "", false, false},
            {1051, "QLineEdit", "", true, false},
            {1052, "QLineEdit", "", true, false},
            {1078, "QLabel", "MAC", true, true},  // see below
            {1079, "QLineEdit", "", true, true},
            {1080, "QLineEdit", "", true, true},
            {1081, "QCheckBox", "Syslog Service", true, true},
            {1082, "QLineEdit", "0.0.0.0", true, false},  // enabled while syslog is on
            {1083, "QLineEdit", "514", true, false},
        };
        for (const Row& r : rows)
            QTest::newRow(QByteArray::number(r.id)) << r.id << r.type << r.text << r.shown << r.enabled;
    }

    void controlsAfterInitialisation()
    {
        QFETCH(int, id);
        QFETCH(QString, type);
        QFETCH(QString, text);
        QFETCH(bool, shown);
        QFETCH(bool, enabled);
        CMorvaneDlg& dialog = Open();
        QWidget* control = dialog.GetDlgItem(id);
        QVERIFY(control);
        QCOMPARE(QString(control->metaObject()->className()), type);
        // isVisibleTo() tells whether the control would show if the dialog did. The dialog is not
        // on screen here, so isVisible() would be false for every row.
        QCOMPARE(control->isVisibleTo(&dialog), shown);
        QCOMPARE(control->isEnabled(), enabled);
        // The cast that fits the control supplies the text. Kinds not listed, such as the message
        // list and the plain frames, leave it empty, as their rows expect.
        QString actual;
        if (auto* b = qobject_cast<QAbstractButton*>(control)) actual = b->text();
        if (auto* e = qobject_cast<QLineEdit*>(control)) actual = e->text();
        if (auto* l = qobject_cast<QLabel*>(control)) actual = l->text();
        if (auto* c = qobject_cast<QComboBox*>(control)) actual = c->currentText();
        // "MAC" in the table is a marker and not the text on screen. The value differs between
        // machines, so only its form is checked: six pairs of capital hex digits joined by
        // hyphens.
        if (text == "MAC")  // this host's address, or random bytes where it has none
            QVERIFY2(QRegularExpression("^([0-9A-F]{2}-){5}[0-9A-F]{2}$").match(actual).hasMatch(),
                     qPrintable(actual));
        else
            QCOMPARE(actual, text);
    }

    void noBoardAtStart()
    {
        CMorvaneDlg& dialog = Open();
        QCOMPARE(m_boxes, QStringList{"Check Quorvel !!"});
        QCOMPARE(StartLines(), QStringList{"No Device or Not Support Quorvel !!"});
        for (int id : {IDC_POWER1, IDC_POWER2})
            QCOMPARE(dialog.GetDlgItem(id)->property("pictureId").toInt(), int(kPictureUnknown));
        QVERIFY(!Item<QPushButton>(IDC_POWER1)->icon().isNull());
        // Stays editable while no board is open; boardOnCom3OpensAtStart() checks that an open
        // port locks it.
        QVERIFY(Item<QLineEdit>(IDC_USER_NAME)->isEnabled());
        QVERIFY(!dialog.Connection().Board());
    }

    void boardOnCom3OpensAtStart()
    {
        test::SimProcess sim;
        // Must run before Open(), which tries the port while initialising. The folder is "quorvel"
        // under the XDG_RUNTIME_DIR set in initTestCase().
        QVERIFY(sim.Start(m_dir.filePath("run/quorvel"), "COM3"));
        CMorvaneDlg& dialog = Open();
        QVERIFY(m_boxes.isEmpty());
        auto* list = Item<QListWidget>(IDC_LIST_MESSAGES);
        QCOMPARE(StartLines(), (QStringList{"OPEN COM3 port Successfully", "Quorvel OK !!",
                                            "09:05:07 --> Power1 status: Off",
                                            "09:05:07 --> Power2 status: Off"}));
        for (int id : {IDC_POWER1, IDC_POWER2})
            QCOMPARE(dialog.GetDlgItem(id)->property("pictureId").toInt(), int(kPictureOff));
        for (int id : {1, 4, 5, 6})
            QVERIFY(dialog.Timers().IsRunning(id));
        QVERIFY(!dialog.Timers().IsRunning(2));
        QVERIFY(dialog.Connection().Board());
        QCOMPARE(Item<QComboBox>(IDC_PORT_LIST)->currentText(), QString("COM3"));
        // An open port locks the fields that choose or open a connection, and the next loop checks
        // that it releases the controls that need a board.
        for (int id : {IDC_PORT_LIST, IDC_OPEN, IDC_USER_NAME, IDC_PASSWORD})
            QVERIFY2(!dialog.GetDlgItem(id)->isEnabled(), qPrintable(QString::number(id)));
        for (int id : {IDC_CLOSE, IDC_SCHEDULE, IDC_CYCLE_SECONDS1, IDC_CYCLE_SECONDS2, IDC_TIMER})
            QVERIFY2(dialog.GetDlgItem(id)->isEnabled(), qPrintable(QString::number(id)));
        QCOMPARE(Item<QLineEdit>(IDC_USER_NAME)->text(), QString("admin"));
        QCOMPARE(Item<QLineEdit>(IDC_PASSWORD)->text(), QString("40496213"));
        QVERIFY(Item<QCheckBox>(IDC_ENABLE1)->isChecked());
        QVERIFY(Item<QCheckBox>(IDC_ENABLE2)->isChecked());

        // "&Close" and "&Open" by their buttons.
        // The power button switches Power1 on, read back as soon as the
        // board answers.
        Item<QPushButton>(IDC_POWER1)->click();
        // StartLines() has cut the list down to the board's four lines, so the new one is the
        // fifth, at index 4. The retry gives the answer time to arrive.
        QTRY_COMPARE(list->count(), 5);
        QCOMPARE(list->item(4)->text(), QString("09:05:07 --> Power1 status: On"));
        QCOMPARE(dialog.GetDlgItem(IDC_POWER1)->property("pictureId").toInt(), int(kPictureOn));
        // Asks the simulator itself, so that the window's own picture and message are not the only
        // evidence of the switch.
        QCOMPARE(sim.Command("state"), QString("Power1=1 Power2=0 Input1=off Input2=off"));
        // The state in words, not by colour alone, for a tooltip and a
        // screen reader; the buttons stay where they were.
        const QRect placed = dialog.GetDlgItem(IDC_POWER1)->geometry();
        for (auto [id, said] : {std::pair{IDC_POWER1, "Power1: ON"}, {IDC_POWER2, "Power2: OFF"}}) {
            QCOMPARE(dialog.GetDlgItem(id)->toolTip(), QString(said));
            QCOMPARE(dialog.GetDlgItem(id)->accessibleName(), QString(said));
        }

        // "&Close" and "&Open" by their buttons.
        Item<QPushButton>(IDC_CLOSE)->click();
        QCOMPARE(list->item(5)->text(), QString("Close COM3 port Successfully!"));
        QCOMPARE(Item<QLineEdit>(IDC_INPUT1)->text(), QString("None"));
        QVERIFY(Item<QPushButton>(IDC_OPEN)->isEnabled());
        QVERIFY(!dialog.Timers().IsRunning(1));
        Item<QPushButton>(IDC_OPEN)->click();
        QCOMPARE(list->item(6)->text(), QString("OPEN COM3 port Successfully"));

        sim.Command("input 2 on");
        QTRY_COMPARE(dialog.GetDlgItem(IDC_INPUT2)->accessibleName(), QString("Input2: ON"));
        QCOMPARE(dialog.GetDlgItem(IDC_INPUT1)->toolTip(), QString("Input1: OFF"));
        // placed was taken before the port was closed and opened again, so this also covers the
        // pictures and texts that have changed since.
        QCOMPARE(dialog.GetDlgItem(IDC_POWER1)->geometry(), placed);
    }

    void scheduleButtonOpensAndClosesTheEditor()
    {
        test::SimProcess sim;
        QVERIFY(sim.Start(m_dir.filePath("run/quorvel"), "COM3"));
        CMorvaneDlg& dialog = Open();
        auto* button = Item<QAbstractButton>(IDC_SCHEDULE);
        QVERIFY(button->isEnabled());
        button->click();
        // A QPointer turns null when its object is destroyed. The dialog forgets the editor at
        // once, but the object itself may go a little later, which is why the first check is
        // immediate and the second retries.
        QPointer<CSchedule> editor = dialog.Editor();
        QVERIFY(editor);
        QVERIFY(editor->isVisible());
        QCOMPARE(editor->windowTitle(), QString("Schedule"));
        button->click();
        QVERIFY(!dialog.Editor());
        QTRY_VERIFY(!editor);  // destroyed

        // Exit closes it too; a later click opens a new one.
        button->click();
        editor = dialog.Editor();
        QVERIFY(editor);
        editor->OnExit();
        QVERIFY(!dialog.Editor());
        QTRY_VERIFY(!editor);
        button->click();
        QVERIFY(dialog.Editor());

        // While the cycle timers run the button only refuses.
        Item<QAbstractButton>(IDC_TIMER)->click();
        // The editor is open at this point, so a click that was not refused would close it. The
        // last check shows that it stays.
        button->click();
        QCOMPARE(m_boxes, QStringList{"Timer Stop First !!"});
        QVERIFY(dialog.Editor());
    }

    void sameBoxIsNotRaisedTwice()
    {
        // A box raised while the same text waits on screen (ticks go on
        // under a box) is dropped; another text still comes up.
        QStringList shown;
        // The nested calls run while the first box still counts as open. The same text is dropped
        // and the other is recorded; the later call with the first text is recorded again because
        // its box has closed. That gives the three entries expected below.
        const MessageBoxHandler previous = SetMessageBoxHandler([&](const MessageBoxCall& call) {
            shown << call.text;
            // Nests on the first box alone; without the condition the inner box would raise
            // further ones.
            if (shown.size() == 1) {
                ShowMessageBox("Timer Stop First !!");
                ShowMessageBox("Check Quorvel !!");
            }
            return true;
        });
        ShowMessageBox("Timer Stop First !!");
        ShowMessageBox("Timer Stop First !!");  // the first one is closed by now
        // Restored before the comparison: a failed QCOMPARE returns at once and would leave a
        // handler behind that refers to locals of this case.
        SetMessageBoxHandler(previous);
        QCOMPARE(shown, (QStringList{"Timer Stop First !!", "Check Quorvel !!", "Timer Stop First !!"}));
    }

    // A real box still on screen is closed when the window takes it back;
    // another text stays.
    void withdrawnBoxCloses()
    {
        CMorvaneDlg& dialog = Open();
        // An empty handler brings up real boxes. ShowMessageBox() then does not return until the
        // box has closed, so the timer has to act on it from inside that wait.
        const MessageBoxHandler previous = SetMessageBoxHandler({});
        QStringList seen;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen << box->text();
            // The first box must survive the withdrawal of another text and close on that of its
            // own. If it stayed open, the next tick would record its text again and the final
            // count would be 3 instead of 2.
            if (seen.size() == 1) {
                dialog.Withdraw("Timer Stop First !!");  // another box's text
                dialog.Withdraw("Check Quorvel !!");
            } else {
                box->done(QMessageBox::Ok);  // not taken back: as if clicked
            }
        });
        poll.start(50);
        ShowMessageBox("Check Quorvel !!", &dialog);
        ShowMessageBox("Timer Stop First !!", &dialog);
        SetMessageBoxHandler(previous);
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen.front(), QString("Check Quorvel !!"));
        QCOMPARE(seen.back(), QString("Timer Stop First !!"));
    }

    void clockDisplaysShowTheTime()
    {
        CMorvaneDlg& dialog = Open();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Calls the tick directly, so the case does not depend on when the real timer fires.
        dialog.Controller().OnTimer(1);
        const QImage surface = dialog.TimeDisplay()->Surface();
        QVERIFY(!surface.isNull());
        // Black background with green segments somewhere on it.
        QCOMPARE(surface.pixelColor(0, 0), QColor(Qt::black));
        bool lit = false;
        // Looks for pure green along the middle row. Together with the black corner this rules out
        // a display filled with a single colour.
        for (int x = 0; x < surface.width() && !lit; ++x)
            lit = surface.pixelColor(x, surface.height() / 2) == QColor(0, 255, 0);
        QVERIFY(lit);
        QCOMPARE(dialog.DateDisplay()->parentWidget(), dialog.GetDlgItem(IDC_DATE_DISPLAY));
    }

    // The displays show the date and time from the window's first paint on,
    // before the clock timer first ticks.
    void clockShowsTheTimeAtTheFirstPaint()
    {
        CMorvaneDlg& dialog = Open();
        dialog.Timers().Stop(1);  // nothing but the window's start draws
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        for (CDigitalClock* display : {dialog.DateDisplay(), dialog.TimeDisplay()}) {
            // grab() takes what the widget paints, whereas clockDisplaysShowTheTime() reads the
            // display's own surface after a tick.
            const QImage shown = display->grab().toImage();
            QCOMPARE(shown.pixelColor(0, 0), QColor(Qt::black));
            bool lit = false;
            for (int x = 0; x < shown.width() && !lit; ++x)
                lit = shown.pixelColor(x, shown.height() / 2) == QColor(0, 255, 0);
            QVERIFY(lit);
        }
    }

    // The editor's boxes come up over the editor, not over the main window.
    void editorBoxesAreCentredOnTheEditor()
    {
        test::SimProcess sim;
        QVERIFY(sim.Start(m_dir.filePath("run/quorvel"), "COM3"));
        CMorvaneDlg& dialog = Open();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        Item<QAbstractButton>(IDC_SCHEDULE)->click();
        CSchedule* editor = dialog.Editor();
        QVERIFY(editor);
        QVERIFY(QTest::qWaitForWindowExposed(editor));

        // A real box this time; it is looked at and closed as soon as it shows.
        const MessageBoxHandler previous = SetMessageBoxHandler({});
        // Written by the timer's lambda and read once a box has been seen. It stays null until
        // then, which is what the retry below waits for.
        QPointer<QWidget> parent;
        QPoint centre;
        QTimer closer;
        // OnNew() may not return while its box is open, so the box is looked for and accepted from
        // a timer. Its place is read before accept(), while it is still on screen.
        connect(&closer, &QTimer::timeout, this, [&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(window);
                if (box && box->isVisible()) {
                    parent = box->parentWidget();
                    centre = box->geometry().center();
                    box->accept();
                }
            }
        });
        closer.start(10);
        // The clock has passed the time picker's second: the time is refused.
        auto* time = editor->findChild<QTimeEdit*>();
        // One second before the fixed clock's 09:05:07, so OnNew() refuses the entry and raises
        // the box this case needs.
        time->setTime(QTime(9, 5, 6));
        editor->OnNew();
        QTRY_VERIFY(parent);
        closer.stop();
        SetMessageBoxHandler(previous);
        QCOMPARE(parent.data(), editor);
        const QPoint offset = centre - editor->geometry().center();
        // Halving odd sizes can shift a centre by a pixel. The length is |x| + |y|, so an offset
        // of (1, -1) passes with 2 and (2, 1) fails with 3.
        QVERIFY2(offset.manhattanLength() <= 2,
                 qPrintable(QStringLiteral("%1, %2").arg(offset.x()).arg(offset.y())));
    }

    void windowAndLayout()
    {
        CMorvaneDlg& dialog = Open();
        QCOMPARE(dialog.windowTitle(), QString("Quorvel"));
        QVERIFY(!dialog.windowIcon().isNull());
        QVERIFY(!(dialog.windowFlags() & Qt::WindowMaximizeButtonHint));
        // Equal limits fix the window's size, so the user cannot stretch it.
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());

        // Positions follow the dialog units of the layout.
        const DialogUnits units = DialogUnits::FromFont(dialog.font());
        // The units come from the dialog's own font, so the expected pixels are worked out anew
        // and hold for whatever font the machine supplies.
        QCOMPARE(dialog.size(), units.ToPixels(0, 0, 364, 274).size());
        QCOMPARE(dialog.GetDlgItem(IDC_CHECK_DEVICE)->geometry(), units.ToPixels(202, 230, 153, 33));
        QCOMPARE(dialog.GetDlgItem(IDC_SYSLOG_PORT)->geometry(), units.ToPixels(329, 37, 25, 12));

        // Tab order follows the table, starting at the check button.
        QWidget* first = dialog.GetDlgItem(IDC_CHECK_DEVICE);
        QCOMPARE(first->nextInFocusChain(), dialog.GetDlgItem(IDC_PORT_LIST));

        auto* ports = Item<QComboBox>(IDC_PORT_LIST);
        QCOMPARE(ports->count(), 16);
        QCOMPARE(ports->itemText(0), QString("COM1"));
        QCOMPARE(ports->itemText(14), QString("COM15"));
        // The sixteenth entry is empty, after COM1 to COM15.
        QCOMPARE(ports->itemText(15), QString());

        QCOMPARE(Item<QLineEdit>(IDC_PASSWORD)->echoMode(), QLineEdit::Password);
        // These values come from FixedClock, which shows that the window asks the clock it was
        // given and not the system's.
        QCOMPARE(dialog.TimeFields().year, 2026);
        QCOMPARE(dialog.TimeFields().second, 7);
    }

    void pointNames_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QStringList>("tips");  // Power1, Power2, Input1, Input2
        // Kept apart from the tooltips because Qt may take a tooltip for rich text: a name with
        // markup has to be escaped there, while the accessible name stays plain.
        QTest::addColumn<QStringList>("accessible");
        // No board: the outputs' state is unknown, the inputs show nothing.
        const QStringList fixed{"Power1: unknown", "Power2: unknown", "Input1", "Input2"};
        QTest::newRow("defaults") << QByteArray() << fixed << fixed;
        QTest::newRow("named")
            << QByteArray("[Outputs]\nname1=Kitchen pump\n[Inputs]\nname2=Door\n")
            << QStringList{"Kitchen pump (Power1): unknown", "Power2: unknown", "Input1", "Door (Input2)"}
            << QStringList{"Kitchen pump (Power1): unknown", "Power2: unknown", "Input1", "Door (Input2)"};
        // Markup in a name is shown as typed, not as rich text.
        QTest::newRow("markup")
            << QByteArray("[Outputs]\nname2=<b>Fan</b>\n")
            << QStringList{"Power1: unknown",
                           "<p style=\"white-space:pre\">&lt;b&gt;Fan&lt;/b&gt; (Power2): unknown</p>",
                           "Input1", "Input2"}
            << QStringList{"Power1: unknown", "<b>Fan</b> (Power2): unknown", "Input1", "Input2"};
    }

    // The names show as tooltips and accessible names, with the state.
    void pointNames()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QStringList, tips);
        QFETCH(QStringList, accessible);
        Open(ini);
        // Same order as the entries in the tips and accessible columns.
        const int ids[] = {IDC_POWER1, IDC_POWER2, IDC_INPUT1, IDC_INPUT2};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(m_dialog->GetDlgItem(ids[i])->toolTip(), tips[i]);
            QCOMPARE(m_dialog->GetDlgItem(ids[i])->accessibleName(), accessible[i]);
        }
    }

    void kitButtons_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("tooltip");
        // A tooltip shows "&&" as one "&", as the button's text does.
        QTest::newRow("check") << int(IDC_CHECK_DEVICE) << "Clear Message & Check Device";
        QTest::newRow("schedule") << int(IDC_SCHEDULE) << "Schedule";
        QTest::newRow("timer") << int(IDC_TIMER) << "Timer";
    }

    void kitButtons()
    {
        QFETCH(int, id);
        QFETCH(QString, tooltip);
        Open();
        auto* button = Item<CKitButton>(id);
        QVERIFY(!button->icon().isNull());
        QCOMPARE(button->toolTip(), tooltip);
        QCOMPARE(button->InactiveBackground(), QColor(236, 233, 216));
        QCOMPARE(button->ActiveBackground(), QColor(255, 255, 246));
        QVERIFY(button->IsRounded());
    }

    // Each channel is moved by the offset and held within 0 to 255. With +30, 10 becomes 40 while
    // 240 and 255 stop at 255; with -30, 10 stops at 0, 240 becomes 210 and 255 becomes 225.
    void offsetColorStopsAtLimits()
    {
        QCOMPARE(CKitButton::OffsetColor(QColor(10, 240, 255), 30), QColor(40, 255, 255));
        QCOMPARE(CKitButton::OffsetColor(QColor(10, 240, 255), -30), QColor(0, 210, 225));
    }

    void messageList()
    {
        CMorvaneDlg& dialog = Open();
        auto* list = Item<QListWidget>(IDC_LIST_MESSAGES);
        QCOMPARE(list->selectionMode(), QAbstractItemView::NoSelection);
        IMessageList& messages = dialog.Messages();
        // Clears the lines left by the start, so that the counts below begin at zero.
        messages.DeleteAll();
        for (int i = 1; i <= 60; ++i)
            messages.Append(QStringLiteral("line %1").arg(i));
        QCOMPARE(messages.Count(), 60);
        // Append() has to make the newest line the current one, index 59 of 60, even though the
        // list allows no selection.
        QCOMPARE(list->currentRow(), 59);
        messages.DeleteFirst();
        QCOMPARE(list->item(0)->text(), QString("line 2"));
        messages.DeleteAll();
        QCOMPARE(messages.Count(), 0);
        messages.DeleteFirst();  // on an empty list: nothing happens
        QCOMPARE(messages.Count(), 0);

        // Only a vertical scroll bar: a line wider than the list is cut, and
        // its tooltip shows it whole (markup in it as typed).
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        messages.Append(QString(200, u'W'));
        // Lets the list lay out the long line before its scroll bar is looked at; right after
        // Append() the bar might not have been updated yet.
        QCoreApplication::processEvents();
        QVERIFY(!list->horizontalScrollBar()->isVisible());
        QCOMPARE(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(list->item(0)->toolTip(), QString(200, u'W'));
        messages.Append(QStringLiteral("MQTT: the last on q/set: \"<b>x</b>\""));
        QCOMPARE(list->item(1)->toolTip(),
                 QString("<p style=\"white-space:pre\">MQTT: the last on q/set: &quot;&lt;b&gt;x&lt;/b&gt;&quot;</p>"));
    }

    // The password box after a close holds the hidden password: a click
    // anywhere in it and typing give the new password alone, and the hidden
    // characters fit in the box.
    void passwordBoxTakesANewPassword()
    {
        test::SimProcess sim;
        QVERIFY(sim.Start(m_dir.filePath("run/quorvel"), "COM3"));
        CMorvaneDlg& dialog = Open();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // The start filled in the password and locked the box. Closing the port unlocks it and
        // leaves the text where it was.
        Item<QPushButton>(IDC_CLOSE)->click();
        auto* box = Item<QLineEdit>(IDC_PASSWORD);
        QVERIFY(box->isEnabled());
        QCOMPARE(box->text(), QString("40496213"));

        // The room for text: inside the frame and the box's own margin of
        // two pixels on either side.
        QStyleOptionFrame option;
        option.initFrom(box);
        const int frame = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box);
        // The frame counts on both sides, and the margin of two pixels on either side makes the 4.
        // A box 80 wide with a frame of 2 leaves 80 - 4 - 4 = 72.
        const int room = box->contentsRect().width() - 2 * frame - 4;
        const QChar dot(box->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, &option, box));
        // Eight characters for the eight of the password, measured with the character the style
        // hides them behind, since its width differs between styles.
        const int dots = box->fontMetrics().horizontalAdvance(QString(8, dot));
        QVERIFY2(dots <= room, qPrintable(QString("%1 px of dots in %2 px").arg(dots).arg(room)));

        QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
        // The click has to select the whole text, because typing replaces a selection but would
        // otherwise insert at the place clicked. The retry allows for a selection that is made
        // after the click has been handled.
        QTRY_VERIFY(box->hasSelectedText());
        QTest::keyClicks(box, QStringLiteral("newsecret"));
        QCOMPARE(box->text(), QString("newsecret"));
    }

    // Every text on the window is shown whole in the room its control gives it.
    void textsAreNotCut()
    {
        CMorvaneDlg& dialog = Open();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QStringList cut;
        // Direct children are the window's own controls; deeper ones are parts those controls are
        // built from.
        for (QWidget* control : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!control->isVisible())
                continue;
            QString text;
            // A control of a kind not handled below keeps an empty text and no room. It does not
            // count as cut, since 0 > 0 is false.
            int room = 0;
            QStyleOptionButton option;
            option.initFrom(control);
            if (auto* box = qobject_cast<QCheckBox*>(control)) {
                text = box->text();
                option.text = text;
                // The style is asked for the room, because the indicator and its spacing take part
                // of the control's width.
                room = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box).width();
            } else if (auto* label = qobject_cast<QLabel*>(control)) {
                text = label->text();
                room = label->contentsRect().width();
            } else if (auto* button = qobject_cast<QPushButton*>(control)) {
                text = button->text();
                room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
            } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
                text = group->title();
                room = group->width();
            }
            // The mnemonic sign takes up no room on screen, so the text is measured as Shown()
            // gives it.
            const int needed = control->fontMetrics().horizontalAdvance(Shown(text));
            // Collects the cut texts instead of stopping at the first, so one run names them all
            // with the width needed and the width available.
            if (needed > room)
                cut << QStringLiteral("%1 (%2 > %3)").arg(text).arg(needed).arg(room);
        }
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(", ")));
        // The syslog check box grew no further than its neighbour.
        QVERIFY(dialog.GetDlgItem(IDC_SYSLOG_ON)->geometry().right() <
                dialog.GetDlgItem(IDC_SYSLOG_ADDRESS)->geometry().left());
    }

    void syslogControlsFollowTheFile_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("port");
        QTest::newRow("on") << QByteArray("[Syslog]\nsyslog_flag=1\nsyslog_IP=10.0.0.9\nsyslog_Port=1514\n")
                            << true << "10.0.0.9" << "1514";
        // A flag of "yes" counts as off, and an empty port falls back to 514 just as a missing one
        // does.
        QTest::newRow("yes is off") << QByteArray("[Syslog]\nsyslog_flag=yes\nsyslog_Port=\n")
                                    << false << "0.0.0.0" << "514";
        QTest::newRow("no file") << QByteArray() << false << "0.0.0.0" << "514";
    }

    void syslogControlsFollowTheFile()
    {
        QFETCH(QByteArray, ini);
        QFETCH(bool, checked);
        QFETCH(QString, address);
        QFETCH(QString, port);
        CMorvaneDlg& dialog = Open(ini);
        QCOMPARE(Item<QCheckBox>(IDC_SYSLOG_ON)->isChecked(), checked);
        QCOMPARE(dialog.SyslogEnabled(), checked);
        QCOMPARE(Item<QLineEdit>(IDC_SYSLOG_ADDRESS)->text(), address);
        QCOMPARE(Item<QLineEdit>(IDC_SYSLOG_PORT)->text(), port);
        // The port shown is in the file after every start; the address only
        // once the user edits it.
        const CProfileFile file("MV4613.ini");
        QCOMPARE(file.ReadString("Syslog", "syslog_Port", {}, 49), port);
        // "unset" is the default for a missing key, so it tells an address that was never written
        // from one written as 0.0.0.0.
        QCOMPARE(file.ReadString("Syslog", "syslog_IP", "unset", 49),
                 ini.contains("syslog_IP") ? address : QString("unset"));
    }

    void syslogControlsWriteTheirKeys()
    {
        CMorvaneDlg& dialog = Open("[Syslog]\nsyslog_flag=0\n[GAE]\nUsername=bob\n");
        // One object serves all the reads below, so each ReadString() has to reflect what the
        // window has written in the meantime.
        const CProfileFile file("MV4613.ini");
        auto* flag = Item<QCheckBox>(IDC_SYSLOG_ON);
        flag->click();
        QCOMPARE(file.ReadString("Syslog", "syslog_flag", {}, 9), QString("1"));
        QVERIFY(dialog.SyslogEnabled());
        QVERIFY(flag->isChecked());
        QVERIFY(dialog.GetDlgItem(IDC_SYSLOG_ADDRESS)->isEnabled());

        auto* address = Item<QLineEdit>(IDC_SYSLOG_ADDRESS);
        address->clear();
        QTest::keyClicks(address, "192.168.1.300x");  // the last digits and letter are refused
        QCOMPARE(address->text(), QString("192.168.1.30"));
        QCOMPARE(file.ReadString("Syslog", "syslog_IP", {}, 49), QString("192.168.1.30"));

        auto* port = Item<QLineEdit>(IDC_SYSLOG_PORT);
        // setText() emits textChanged but not textEdited, so saving the port must not depend on
        // typed input.
        port->setText("1514");
        QCOMPARE(file.ReadString("Syslog", "syslog_Port", {}, 49), QString("1514"));
        // A key from another section has to survive the rewriting of the syslog keys.
        QCOMPARE(file.ReadString("GAE", "Username", {}, 49), QString("bob"));

        flag->click();
        QCOMPARE(file.ReadString("Syslog", "syslog_flag", {}, 9), QString("0"));
        QVERIFY(!dialog.SyslogEnabled());
        QVERIFY(!flag->isChecked());
        QVERIFY(!dialog.GetDlgItem(IDC_SYSLOG_PORT)->isEnabled());
    }

    void numberBoxesTakeDigitsOnly()
    {
        Open();
        auto* box = Item<QLineEdit>(IDC_CYCLE_SECONDS1);
        // The box is disabled without a board, and a disabled box takes no keys.
        box->setEnabled(true);
        box->clear();
        QTest::keyClicks(box, "1a2-3");
        QCOMPARE(box->text(), QString("123"));
    }

    void tableFailureIsShownAndStartGoesOn()
    {
        CMorvaneDlg& dialog = Open({}, /*connectStore=*/false);
        // The second box, about the missing board, proves that the start went on after the first.
        // The first one's wording is not fixed here; it just must not be empty.
        QCOMPARE(m_boxes.size(), 2);
        QVERIFY(!m_boxes.front().isEmpty());
        QCOMPARE(m_boxes.back(), QString("Check Quorvel !!"));
        QVERIFY(!m_store->IsTableOpen());
        QCOMPARE(Item<QLineEdit>(IDC_SYSLOG_PORT)->text(), QString("514"));
        QVERIFY(dialog.GetDlgItem(IDC_CHECK_DEVICE)->isEnabled());
    }

    // Enter confirms a field and never ends the run; Esc does.
    void keysAndTheRun_data()
    {
        QTest::addColumn<int>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("result");  // -1: the run goes on
        QTest::newRow("enter in a text box") << int(IDC_USER_NAME) << int(Qt::Key_Return) << -1;
        QTest::newRow("keypad enter") << int(IDC_PASSWORD) << int(Qt::Key_Enter) << -1;
        QTest::newRow("enter in the port box") << int(IDC_SYSLOG_PORT) << int(Qt::Key_Return) << -1;
        QTest::newRow("enter in a seconds box") << int(IDC_CYCLE_SECONDS1) << int(Qt::Key_Return) << -1;
        QTest::newRow("enter on check box") << int(IDC_SYSLOG_ON) << int(Qt::Key_Return) << -1;
        QTest::newRow("escape") << int(IDC_USER_NAME) << int(Qt::Key_Escape) << int(QDialog::Rejected);
    }

    void keysAndTheRun()
    {
        QFETCH(int, focus);
        QFETCH(int, key);
        QFETCH(int, result);
        CMorvaneDlg& dialog = Open();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QSignalSpy finished(&dialog, &QDialog::finished);
        QWidget* control = dialog.GetDlgItem(focus);
        // Some rows name a box that is disabled without a board and could not take the focus
        // otherwise.
        control->setEnabled(true);
        control->setFocus();
        // Typing first gives Enter a changed value to confirm, as when a user has just edited the
        // field.
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            QTest::keyClicks(edit, QStringLiteral("10"));
        QTest::keyClick(control, Qt::Key(key));
        if (result < 0) {
            QCOMPARE(finished.size(), 0);
            QVERIFY(dialog.isVisible());
        } else {
            QCOMPARE(finished.size(), 1);
            // The spy holds a list of arguments for each signal: the first front() is the first
            // emission, the second its result code.
            QCOMPARE(finished.front().front().toInt(), result);
        }
    }

    void enterOnAPushButtonPressesIt()
    {
        CMorvaneDlg& dialog = Open();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QSignalSpy finished(&dialog, &QDialog::finished);
        auto* open = Item<QPushButton>(IDC_OPEN);
        QSignalSpy clicked(open, &QPushButton::clicked);
        open->setFocus();
        // The counterpart to keysAndTheRun(): on a push button Enter clicks that button once and
        // still leaves the dialog running.
        QTest::keyClick(open, Qt::Key_Return);
        QCOMPARE(clicked.size(), 1);
        QCOMPARE(finished.size(), 0);
    }

    void closeBoxEndsTheRun()
    {
        CMorvaneDlg& dialog = Open();
        dialog.show();
        QSignalSpy finished(&dialog, &QDialog::finished);
        // QDialog turns a close into reject(), and with it finished(), only while it is visible;
        // hence the show() above.
        dialog.close();
        QCOMPARE(finished.size(), 1);
    }

    void dragByTheBackgroundMovesTheWindow()
    {
        CMorvaneDlg& dialog = Open();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QPoint start = dialog.pos();
        // Inside the "Power Control Area" frame but on no control: the frame
        // lets the press through to the window.
        const QPoint local = DialogUnits::FromFont(dialog.font()).ToPixels(180, 250, 0, 0).topLeft();
        // Tests the assumption about the point before the drag. A control placed there later then
        // fails here and not as a puzzling window position.
        QVERIFY(!dialog.childAt(local) || dialog.childAt(local)->testAttribute(Qt::WA_TransparentForMouseEvents));
        const QPointF global = dialog.mapToGlobal(QPointF(local));
        // The local position is worked out from the global one at each event, because the window
        // moves during the drag and the same global point then has other local coordinates. A move
        // event names no button of its own, just the buttons held down.
        auto send = [&](QEvent::Type type, QPointF to, Qt::MouseButtons buttons) {
            QMouseEvent event(type, dialog.mapFromGlobal(to), to,
                              type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                              Qt::NoModifier);
            QApplication::sendEvent(&dialog, &event);
        };
        send(QEvent::MouseButtonPress, global, Qt::LeftButton);
        send(QEvent::MouseMove, global + QPointF(40, 25), Qt::LeftButton);
        send(QEvent::MouseButtonRelease, global + QPointF(40, 25), Qt::NoButton);
        // The release comes at the same global point as the move, so it must add nothing: the
        // window ends exactly 40 right and 25 down of its start.
        QCOMPARE(dialog.pos(), start + QPoint(40, 25));
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
