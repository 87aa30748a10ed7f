/*
 * Builds the main window and stands between its controls and the controller. Clicks and edits go
 * one way: ConnectHandlers passes them to the parts of CController. Results come back through
 * IControls and IMessageBoxes, which the window implements with controls addressed by id, and
 * through two adapters for the clock displays. The constructor makes the controls, then the
 * displays, then the controller; OnInitDialog must follow, as it loads the point names and starts
 * the controller. The schedule editor is made on demand and tracked by m_editor and m_editorOpen
 * together.
 */
#include "ui/MorvaneDlg.h"

#include "widgets/DigitalClock.h"
#include "widgets/BackgroundDrag.h"
#include "widgets/KitButton.h"
#include "widgets/PlainToolTip.h"
#include "net/MacAddress.h"
#include "ui/MainDialogTemplate.h"
#include "ui/MessageBox.h"
#include "resources/ResourceImages.h"
#include "ui/ScheduleEditor.h"
#include "schedule/ScheduleStore.h"
#include "schedule/SunEvents.h"
#include "settings/OutputNames.h"
#include "settings/Settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

namespace quorvel {
namespace {

constexpr int kPortCount = 15;

// A seven-segment display as the main timer drives it.
class ClockDisplayAdapter final : public IClockDisplay {
public:
    explicit ClockDisplayAdapter(CDigitalClock* clock) : m_clock(clock) {}
    // The colour is read as 0xRRGGBB, so 0xFF0000 is red; this QColor constructor ignores the top
    // byte and gives an opaque colour.
    void SetBackgroundColor(uint32_t rgb) override { m_clock->SetBackgroundColor(QColor(QRgb(rgb))); }
    void SetSegmentColor(uint32_t rgb) override { m_clock->SetSegmentColor(QColor(QRgb(rgb))); }
    void SetDate(int year, int month, int day) override { m_clock->SetDate(year, month, day); }
    void SetTime(int hour, int minute, int second, int blink) override
    {
        m_clock->SetTime(hour, minute, second, blink);
    }

private:
    CDigitalClock* m_clock;
};

} // namespace

// The timer callback looks at m_controller only when a timer fires, so it can be handed over in
// the initializer list although the controller is made near the end of the body.
CMorvaneDlg::CMorvaneDlg(CSettings& settings, CScheduleStore& store, const IClock& clock,
                         QWidget* parent)
    : QDialog(parent), m_settings(settings), m_store(store), m_clock(clock),
      m_timers([this](int id) { m_controller->OnTimer(id); })
{
    setWindowTitle(QStringLiteral("Quorvel"));
    // CustomizeWindowHint drops the default caption buttons, so each wanted one is named. There is
    // no maximize button, as the size is fixed.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);

    // The dialog units are measured from this font, so it is set before any size or position is
    // worked out.
    QFont dialogFont = font();
    dialogFont.setPointSize(kMainDialogFontPoints);
    setFont(dialogFont);
    const DialogUnits units = DialogUnits::FromFont(dialogFont);
    const QRect frame = units.ToPixels(kMainDialogX, kMainDialogY, kMainDialogWidth,
                                       kMainDialogHeight);
    setFixedSize(frame.size());
    // At its place when the screen has room for it, else pulled back onto it.
    QRect placed(frame.topLeft(), frameGeometry().size().expandedTo(frame.size()));
    if (screen()) {
        const QRect area = screen()->availableGeometry();
        // Right and bottom come first so that left and top win when the window is larger than the
        // screen. On an area from 0 to 1023, a window 1100 wide at x = 100 has its right edge at
        // 1199; moving that to 1023 puts the left edge at -76, and the last step brings it back to
        // 0.
        placed.moveRight(std::min(placed.right(), area.right()));
        placed.moveBottom(std::min(placed.bottom(), area.bottom()));
        placed.moveLeft(std::max(placed.left(), area.left()));
        placed.moveTop(std::max(placed.top(), area.top()));
    }
    move(placed.topLeft());

    // The rest of the constructor finds its controls by id in this table, so it is filled first.
    m_controls = CreateMainControls(this, units);
    new CBackgroundDrag(this);
    m_messages = std::make_unique<CMessageListWidget>(Control<QListWidget>(IDC_LIST_MESSAGES));
    m_messages->DeleteAll();

    auto* ports = Control<QComboBox>(IDC_PORT_LIST);
    for (int n = 1; n <= kPortCount; ++n)
        ports->addItem(QStringLiteral("COM%1").arg(n));
    // A blank entry follows the ports: index 0 is COM1, index 14 is COM15 and index 15 is the
    // blank one. The drop-down is made long enough to show all 16 without scrolling.
    ports->addItem(QString());
    ports->setMaxVisibleItems(kPortCount + 1);

    for (int id : {IDC_POWER1, IDC_POWER2}) {
        auto* button = Control<QPushButton>(id);
        button->setIconSize(button->size() - QSize(8, 8));
    }

    // The controller is given references to the message list and both display adapters, so they
    // must exist before it is made.
    CreateClockDisplays();
    m_controller = std::make_unique<CController>(
        CController::Window{*this, *m_messages, *this, m_timers, *m_dateAdapter, *m_timeAdapter},
        m_settings, m_store, m_clock);
    m_controller->RunBoardOnThread();
    ConnectHandlers();
}

CMorvaneDlg::~CMorvaneDlg()
{
    // Released while the window is still whole: the members go after this body, and the child
    // widgets later still, in the base class.
    m_controller->Release();
}

void CMorvaneDlg::CreateClockDisplays()
{
    // Each display covers its static frame.
    auto place = [](QWidget* frame) {
        auto* clock = new CDigitalClock(frame);
        clock->setGeometry(frame->rect());
        return clock;
    };
    m_dateDisplay = place(GetDlgItem(IDC_DATE_DISPLAY));
    m_timeDisplay = place(GetDlgItem(IDC_TIME_DISPLAY));
    m_dateAdapter = std::make_unique<ClockDisplayAdapter>(m_dateDisplay);
    m_timeAdapter = std::make_unique<ClockDisplayAdapter>(m_timeDisplay);
}

void CMorvaneDlg::ConnectHandlers()
{
    // The cast in Control is unchecked, so the id must belong to a button. With the dialog as
    // context, a connection ends when the dialog is destroyed.
    auto onClick = [this](int id, auto handler) {
        connect(Control<QAbstractButton>(id), &QAbstractButton::clicked, this, handler);
    };
    // The handlers hold a plain reference, which works because the controller is made once in the
    // constructor and not replaced.
    CController& c = *m_controller;
    onClick(IDC_OPEN, [&c] { c.Connection().OpenBoard(); });
    onClick(IDC_CLOSE, [&c] { c.Connection().CloseBoard(); });
    onClick(IDC_CHECK_DEVICE, [&c] { c.Connection().CheckBoard(); });
    onClick(IDC_ENABLE1, [&c] { c.Connection().EnableOutput(1); });
    onClick(IDC_ENABLE2, [&c] { c.Connection().EnableOutput(2); });
    onClick(IDC_POWER1, [&c] { c.Manual().OnPowerButton(1); });
    onClick(IDC_POWER2, [&c] { c.Manual().OnPowerButton(2); });
    onClick(IDC_GET1, [&c] { c.Service().ReadBack(1); });
    onClick(IDC_GET2, [&c] { c.Service().ReadBack(2); });
    onClick(IDC_SET1, [&c] { c.Manual().OnHiddenSet(1); });
    onClick(IDC_SET2, [&c] { c.Manual().OnHiddenSet(2); });
    onClick(IDC_TIMER, [&c] { c.Cycle().ToggleCycleTimers(); });
    onClick(IDC_SCHEDULE, [this] { OnScheduleButton(); });
    onClick(IDC_SYSLOG_ON, [&c] { c.ToggleSyslog(); });
    // Only the user's edits of the address are saved; every change of the
    // port is, the one the start makes included, so the file holds the port
    // shown.
    connect(Control<QLineEdit>(IDC_SYSLOG_ADDRESS), &QLineEdit::textEdited, this,
            [&c](const QString& text) { c.SyslogAddressEdited(text); });
    connect(Control<QLineEdit>(IDC_SYSLOG_PORT), &QLineEdit::textChanged, this,
            [&c](const QString& text) { c.SyslogPortChanged(text); });
    c.Executor().SetEditor([this] { return m_editorOpen == 1; },
                           [this] {
                               if (m_editor)
                                   m_editor->ReloadList();
                           });
}

void CMorvaneDlg::OnInitDialog()
{
    setWindowIcon(LoadIcon(128));
    SetUpKitButton(IDC_CHECK_DEVICE, 139, QStringLiteral("Clear Message && Check Device"));
    SetUpKitButton(IDC_SCHEDULE, 140, QStringLiteral("Schedule"));
    SetUpKitButton(IDC_TIMER, 164, QStringLiteral("Timer"));

    // A path set beforehand is kept. It must be settled here, as the point names are read from
    // that file next.
    if (m_settings.FilePath().isEmpty())
        m_settings.SetFilePath(SettingsFilePath());
    // Before Start, because ShowPointState ignores a point whose name has not been stored yet.
    ShowPointNames();
    // The displays show the time from the first paint on, not a second later.
    m_controller->OnTimer(kClockTimer);
    m_controller->Start();
}

void CMorvaneDlg::ShowPointNames()
{
    // Read once, as the surfaces read them: a change shows after a restart.
    const PointNames names = ReadPointNames(m_settings.FilePath());
    const struct {
        int id;
        const QString& name;
        const char* fixed;
    } points[] = {
        {IDC_POWER1, names.outputs[0], "Power1"},
        {IDC_POWER2, names.outputs[1], "Power2"},
        {IDC_INPUT1, names.inputs[0], "Input1"},
        {IDC_INPUT2, names.inputs[1], "Input2"},
    };
    for (const auto& point : points) {
        m_pointNames.insert(point.id, NameWithFixed(point.name, QLatin1String(point.fixed)));
        ShowPointState(point.id, {});
    }
}

void CMorvaneDlg::ShowPointState(int id, const QString& state)
{
    // The pictures and boxes show the state by colour and text; the tooltip
    // and the accessible name say it in words, for screen readers too.
    const auto name = m_pointNames.constFind(id);
    // Lets SetPicture be called for a button that is not a named point, and before the names are
    // loaded.
    if (name == m_pointNames.constEnd())
        return;
    const QString text = state.isEmpty() ? *name : QStringLiteral("%1: %2").arg(*name, state);
    QWidget* control = GetDlgItem(id);
    control->setToolTip(PlainToolTip(text));
    control->setAccessibleName(text);
}

void CMorvaneDlg::SetUpKitButton(int id, int iconId, const QString& tooltip)
{
    Control<CKitButton>(id)->SetUp(LoadIcon(iconId), tooltip);
}

CSchedule* CMorvaneDlg::Editor() const
{
    // Null also while a new editor is still being set up, since OnScheduleButton raises the flag
    // last.
    return m_editorOpen ? m_editor.data() : nullptr;
}

// One button opens and closes the editor. On the first press m_editorOpen is 0, so an editor is
// made and the flag becomes 1; the next press finds 1 and calls CloseEditor, which resets both.
// When the controller refuses, neither happens.
void CMorvaneDlg::OnScheduleButton()
{
    if (!m_controller->MayOpenSchedule())
        return;
    if (!m_editor) {
        m_editor = new CSchedule(
            m_store, m_clock,
            [](const QString& text, QWidget* parent) { ShowMessageBox(text, parent); },
            [](const QString& text, const QString& title) {
                return AskQuestion(text, title, nullptr);
            },
            LocationFromSettings(m_settings.FilePath()), this);
        // The editor's own ways out, its Exit button and Esc, end in this signal, so the flag and
        // pointer are reset for them too.
        connect(m_editor, &CSchedule::closed, this, &CMorvaneDlg::CloseEditor);
        m_editor->OnInitDialog();
        m_editor->show();
    }
    if (m_editorOpen == 1)
        CloseEditor();
    else
        m_editorOpen = 1;
}

void CMorvaneDlg::CloseEditor()
{
    if (m_editor)
        m_editor->deleteLater();  // may be closing from inside its own handler
    // Cleared by hand: the QPointer would become null only once the deferred deletion has run, and
    // a press before that would take up the closing editor again.
    m_editor = nullptr;
    m_editorOpen = 0;
}

void CMorvaneDlg::SetEnabled(int id, bool enabled)
{
    GetDlgItem(id)->setEnabled(enabled);
}

void CMorvaneDlg::SetShown(int id, bool shown)
{
    GetDlgItem(id)->setVisible(shown);
}

// The control's type decides where the text goes; a control of another type keeps what it shows.
// Setting a line edit emits textChanged when the text differs but not textEdited, so a port set
// here reaches SyslogPortChanged while an address set here does not count as an edit.
void CMorvaneDlg::SetText(int id, const QString& text)
{
    QWidget* control = GetDlgItem(id);
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(control))
        button->setText(text);
    else if (auto* label = qobject_cast<QLabel*>(control))
        label->setText(text);
    // The text of an input's control is its state, so the tooltip and accessible name follow it.
    if (id == IDC_INPUT1 || id == IDC_INPUT2)
        ShowPointState(id, text);
}

QString CMorvaneDlg::Text(int id) const
{
    QWidget* control = GetDlgItem(id);
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        return edit->text();
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        return button->text();
    if (auto* label = qobject_cast<QLabel*>(control))
        return label->text();
    return {};
}

void CMorvaneDlg::SetChecked(int id, bool checked)
{
    // This does not emit clicked, so the handlers from ConnectHandlers do not run for a change
    // made by the program.
    Control<QAbstractButton>(id)->setChecked(checked);
}

void CMorvaneDlg::SetPicture(int id, int pictureId)
{
    auto* button = Control<QAbstractButton>(id);
    button->setIcon(QIcon(LoadPicture(pictureId)));
    // An icon does not tell which picture it was made from, so the id is kept on the button.
    button->setProperty("pictureId", pictureId);
    // Any other picture reads as "Power1: unknown", not as the bare name that ShowPointNames sets
    // at first.
    ShowPointState(id, pictureId == kPictureOn    ? QStringLiteral("ON")
                       : pictureId == kPictureOff ? QStringLiteral("OFF")
                                                  : QStringLiteral("unknown"));
}

int CMorvaneDlg::SelectedItem(int id) const
{
    // -1 when nothing is selected; in the port list, 15 is the blank entry.
    return Control<QComboBox>(id)->currentIndex();
}

void CMorvaneDlg::SelectItem(int id, int index)
{
    Control<QComboBox>(id)->setCurrentIndex(index);
}

QString CMorvaneDlg::ItemText(int id, int index) const
{
    // An index out of range gives an empty string, the same as the blank entry of the port list.
    return Control<QComboBox>(id)->itemText(index);
}

void CMorvaneDlg::Show(const QString& text)
{
    ShowMessageBox(text, this);
}

void CMorvaneDlg::Withdraw(const QString& text)
{
    // Boxes are found by their text, so it must be exactly the text that was given to Show.
    CloseMessageBox(text);
}

void CMorvaneDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter presses a focused push button (the button handles that itself)
    // and otherwise confirms the field it was typed in, which has already
    // taken its value: it never ends the run, which would stop the timers and
    // the schedule. Esc and the close box still do.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter) {
        event->accept();
        // Returning here keeps the key from QDialog, which would press the default button.
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace quorvel
