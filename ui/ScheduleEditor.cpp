#include "ui/ScheduleEditor.h"

#include "ui/EditorDialogTemplate.h"
#include "ui/RulesDialog.h"
#include "widgets/BackgroundDrag.h"
#include "widgets/KitButton.h"
#include "resources/ResourceImages.h"
#include "schedule/RuleStore.h"
#include "schedule/RulesModel.h"
#include "schedule/SchedulePreview.h"
#include "schedule/ScheduleStore.h"

#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTimeEdit>
#include <QWindow>

#include <algorithm>
#include <vector>

namespace quorvel {
namespace {

constexpr int kClockPeriodMs = 1000;
// The next switchings: how many, and how far ahead they are looked for.
constexpr int kNextSwitchings = 5;
constexpr int kNextSwitchingDays = 7;

const QString kDateFormat = QString::fromLatin1(kEntryDateFormat);
const QString kTimeFormat = QString::fromLatin1(kEntryTimeFormat);

struct Column {
    const char* header;
    int width;
};
const Column kColumns[] = {
    {"Number", 60}, {"Power", 80}, {"Start Date", 80}, {"End Date", 80}, {"Time", 80}, {"Command", 60},
};
constexpr int kColumnCount = int(std::size(kColumns));

// Column 0 is left-aligned, the others right-aligned.
Qt::Alignment ColumnAlignment(int column)
{
    return (column == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter;
}

// The row id a row's first cell keeps of the record it shows.
constexpr int kRowIdRole = Qt::UserRole;

// Shown over the reloaded list when EDIT or DEL found their record changed or
// deleted by another program.
const QString kRecordGone =
    QStringLiteral("This record has been changed or deleted by another program. The list now "
                   "shows the schedule as it is.");

// What a picker shows for a cell it cannot show.
const QString kUnreadableDate = QStringLiteral("----/--/--");
const QString kUnreadableTime = QStringLiteral("--:--:--");

bool PickerCanShow(const QDateEdit* picker, const QDate& date)
{
    return date.isValid() && date >= picker->minimumDate() && date <= picker->maximumDate();
}

} // namespace

CSchedule::CSchedule(CScheduleStore& store, const IClock& clock, BoxFunction show,
                     QuestionFunction ask, std::optional<GeoLocation> location, QWidget* owner)
    : QDialog(owner), m_store(store), m_clock(clock), m_show(std::move(show)), m_ask(std::move(ask)),
      m_clockTimer(this), m_ruleStore(std::make_unique<CRuleStore>(store)), m_location(location)
{
    setWindowTitle(QStringLiteral("Schedule"));
    // A caption without system menu or close box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(false);

    QFont dialogFont = font();
    dialogFont.setPointSize(kScheduleDialogFontPoints);
    setFont(dialogFont);
    const DialogUnits units = DialogUnits::FromFont(dialogFont);
    setFixedSize(units.ToPixels(0, 0, kScheduleDialogWidth, kScheduleDialogHeight).size());
    PlaceBesideOwner(owner, units);

    m_controls = CreateScheduleControls(this, units);
    new CBackgroundDrag(this);

    auto* list = Control<QTableWidget>(IDC_SCH_LIST);
    connect(list, &QTableWidget::itemSelectionChanged, this, &CSchedule::OnRowClick);
    connect(list, &QTableWidget::cellClicked, this, &CSchedule::OnRowClick);
    auto onClick = [this](int id, void (CSchedule::*handler)()) {
        connect(Control<QAbstractButton>(id), &QAbstractButton::clicked, this, handler);
    };
    onClick(IDC_SCH_NEW, &CSchedule::OnNew);
    onClick(IDC_SCH_EDIT, &CSchedule::OnEdit);
    onClick(IDC_SCH_DEL, &CSchedule::OnDel);
    onClick(IDC_SCH_DEL_ALL, &CSchedule::OnDelAll);
    onClick(IDC_SCH_EXIT, &CSchedule::OnExit);
    connect(Control<QPushButton>(IDC_SCH_RULES), &QPushButton::clicked, this, &CSchedule::OnRules);
    // A picker showing dashes shows its value again once it changes.
    for (int id : {IDC_SCH_START_DATE, IDC_SCH_END_DATE, IDC_SCH_TIME}) {
        auto* picker = Control<QDateTimeEdit>(id);
        connect(picker, &QDateTimeEdit::dateTimeChanged, this,
                [picker] { picker->setSpecialValueText(QString()); });
    }

    m_clockTimer.setObjectName(QStringLiteral("clockTimer"));
    m_clockTimer.setInterval(kClockPeriodMs);
    connect(&m_clockTimer, &QTimer::timeout, this, &CSchedule::OnClockTick);
}

CSchedule::~CSchedule() = default;

void CSchedule::PlaceBesideOwner(QWidget* owner, const DialogUnits& units)
{
    if (!owner)
        return;
    const QPoint offset = units.ToPixels(kScheduleDialogX, kScheduleDialogY, 0, 0).topLeft();
    QRect placed(owner->mapToGlobal(QPoint(0, 0)) + offset, size());
    // Pulled back onto the screen where the place lies off it.
    if (QScreen* screen = owner->screen()) {
        const QRect area = screen->availableGeometry();
        placed.moveRight(std::min(placed.right(), area.right()));
        placed.moveBottom(std::min(placed.bottom(), area.bottom()));
        placed.moveLeft(std::max(placed.left(), area.left()));
        placed.moveTop(std::max(placed.top(), area.top()));
    }
    move(placed.topLeft());
}

void CSchedule::OnInitDialog()
{
    auto* list = Control<QTableWidget>(IDC_SCH_LIST);
    list->setColumnCount(kColumnCount);
    for (int column = 0; column < kColumnCount; ++column) {
        auto* header = new QTableWidgetItem(QString::fromLatin1(kColumns[column].header));
        header->setTextAlignment(ColumnAlignment(column));
        list->setHorizontalHeaderItem(column, header);
        list->setColumnWidth(column, kColumns[column].width);
    }

    SetUpKitButton(IDC_SCH_NEW, 143, QStringLiteral("Append Record"));
    SetUpKitButton(IDC_SCH_EDIT, 144, QStringLiteral("Modify Record"));
    SetUpKitButton(IDC_SCH_DEL, 145, QStringLiteral("Delete Record"));
    SetUpKitButton(IDC_SCH_DEL_ALL, 168, QStringLiteral("Delete All Record"));
    SetUpKitButton(IDC_SCH_EXIT, 138, QStringLiteral("Exit"));
    auto* rules = GetDlgItem(IDC_SCH_RULES);
    rules->setAccessibleName(QStringLiteral("Rules"));
    rules->setToolTip(QStringLiteral("Open the repeating rules"));
    auto* next = GetDlgItem(IDC_SCH_NEXT);
    next->setAccessibleName(QStringLiteral("Next switchings"));
    next->setToolTip(QStringLiteral("The next %1 switchings of the records and rules, "
                                    "in the order they run")
                         .arg(kNextSwitchings));

    SelectDefaultChoices();
    ReloadList();
    // The clock line is filled at once rather than left empty for a second.
    OnClockTick();
    m_clockTimer.start();
}

void CSchedule::SetUpKitButton(int id, int iconId, const QString& tooltip)
{
    Control<CKitButton>(id)->SetUp(LoadIcon(iconId), tooltip);
}

void CSchedule::SetPickerFormats()
{
    Control<QDateEdit>(IDC_SCH_START_DATE)->setDisplayFormat(kDateFormat);
    Control<QDateEdit>(IDC_SCH_END_DATE)->setDisplayFormat(kDateFormat);
    Control<QTimeEdit>(IDC_SCH_TIME)->setDisplayFormat(kTimeFormat);
}

void CSchedule::SetPickers(const QDateTime& value)
{
    SetPickerDate(IDC_SCH_START_DATE, value.date());
    SetPickerDate(IDC_SCH_END_DATE, value.date());
    SetPickerTime(value.time());
}

void CSchedule::SetPickerDate(int id, const QDate& date)
{
    auto* picker = Control<QDateEdit>(id);
    picker->setSpecialValueText(QString());
    picker->setDate(date);
}

void CSchedule::SetPickerTime(const QTime& time)
{
    auto* picker = Control<QTimeEdit>(IDC_SCH_TIME);
    picker->setSpecialValueText(QString());
    picker->setTime(time);
}

void CSchedule::ShowUnreadable(int id)
{
    // The special text shows while the picker holds its lowest value. A value
    // set by the editor clears it first; one set by the user clears it as it
    // changes the value.
    auto* picker = Control<QDateTimeEdit>(id);
    picker->setDateTime(picker->minimumDateTime());
    picker->setSpecialValueText(id == IDC_SCH_TIME ? kUnreadableTime : kUnreadableDate);
}

QString CSchedule::PickerText(int id) const
{
    const auto* picker = Control<QDateTimeEdit>(id);
    return picker->specialValueText().isEmpty() ? picker->text() : QString();
}

void CSchedule::ShowBox(const QString& text)
{
    m_show(text, this);
}

void CSchedule::SelectDefaultChoices()
{
    Control<QComboBox>(IDC_SCH_OUTPUT)->setCurrentIndex(kOutputPower1);
    Control<QComboBox>(IDC_SCH_COMMAND)->setCurrentIndex(kCommandOn);
}

void CSchedule::UpdateDelAll()
{
    GetDlgItem(IDC_SCH_DEL_ALL)->setEnabled(Control<QTableWidget>(IDC_SCH_LIST)->rowCount() > 0);
}

void CSchedule::ReloadList()
{
    SetPickerFormats();

    auto* list = Control<QTableWidget>(IDC_SCH_LIST);
    std::vector<ScheduleRecord> records;
    const StoreResult read = m_store.ReadRecords(&records);

    list->setUpdatesEnabled(false);
    list->setRowCount(0);
    for (const ScheduleRecord& record : records) {
        const int row = list->rowCount();
        list->insertRow(row);
        const QString cells[kColumnCount] = {record.number, record.npower, record.startDate,
                                             record.endDate, record.time, record.power};
        for (int column = 0; column < kColumnCount; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            item->setTextAlignment(ColumnAlignment(column));
            if (column == 0)
                item->setData(kRowIdRole, QVariant::fromValue<qint64>(record.rowId));
            list->setItem(row, column, item);
        }
    }
    list->setUpdatesEnabled(true);
    m_shownRecords = std::move(records);
    ReadRules();
    RefreshNextSwitchings();
    // The rows read before a failure stay; the rest of the reload goes on.
    Report(read);

    GetDlgItem(IDC_SCH_NEW)->setEnabled(true);
    GetDlgItem(IDC_SCH_EDIT)->setEnabled(false);
    GetDlgItem(IDC_SCH_DEL)->setEnabled(false);
    UpdateDelAll();
    SetPickers(m_clock.Now());
    SelectDefaultChoices();
    m_mode = EntryMode::None;
}

std::optional<int> CSchedule::SelectedRow() const
{
    const QModelIndexList rows =
        Control<QTableWidget>(IDC_SCH_LIST)->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return std::nullopt;
    return rows.last().row();
}

ScheduleRecord CSchedule::ShownRecord(int row) const
{
    const auto* list = Control<QTableWidget>(IDC_SCH_LIST);
    auto cell = [list, row](int column) {
        const QTableWidgetItem* item = list->item(row, column);
        return item ? item->text() : QString();
    };
    ScheduleRecord record;
    const QTableWidgetItem* first = list->item(row, 0);
    record.rowId = first ? first->data(kRowIdRole).value<qint64>() : 0;
    record.number = cell(0);
    record.npower = cell(1);
    record.startDate = cell(2);
    record.endDate = cell(3);
    record.time = cell(4);
    record.power = cell(5);
    return record;
}

void CSchedule::OnRowClick()
{
    SetPickerFormats();
    const std::optional<int> row = SelectedRow();
    if (!row)
        return;

    const ScheduleRecord shown = ShownRecord(*row);
    const QDate start = StoredDate(shown.startDate);
    const QDate end = StoredDate(shown.endDate);
    const std::optional<QTime> time = StoredTime(shown.time);
    const bool startShown = PickerCanShow(Control<QDateEdit>(IDC_SCH_START_DATE), start);
    const bool endShown = PickerCanShow(Control<QDateEdit>(IDC_SCH_END_DATE), end);
    // EDIT would write what the pickers show, which is not the row's value
    // where a cell cannot be read.
    GetDlgItem(IDC_SCH_EDIT)->setEnabled(startShown && endShown && time);
    GetDlgItem(IDC_SCH_DEL)->setEnabled(true);

    Control<QComboBox>(IDC_SCH_OUTPUT)
        ->setCurrentIndex(shown.npower == QLatin1String("Power1") ? kOutputPower1 : kOutputPower2);
    if (startShown)
        SetPickerDate(IDC_SCH_START_DATE, start);
    else
        ShowUnreadable(IDC_SCH_START_DATE);
    m_rememberedEndDate = endShown ? end : QDate();
    if (endShown)
        SetPickerDate(IDC_SCH_END_DATE, end);
    else
        ShowUnreadable(IDC_SCH_END_DATE);
    if (time)
        SetPickerTime(*time);
    else
        ShowUnreadable(IDC_SCH_TIME);
    Control<QComboBox>(IDC_SCH_COMMAND)
        ->setCurrentIndex(shown.power == QLatin1String("ON") ? kCommandOn : kCommandOff);
}

ScheduleEntry CSchedule::ReadEntry()
{
    SetPickerFormats();
    ScheduleEntry entry;
    entry.startDate = PickerText(IDC_SCH_START_DATE);
    entry.endDate = PickerText(IDC_SCH_END_DATE);
    entry.time = PickerText(IDC_SCH_TIME);
    entry.npower = Control<QComboBox>(IDC_SCH_OUTPUT)->currentIndex() == kOutputPower1
                       ? QStringLiteral("Power1")
                       : QStringLiteral("Power2");
    entry.power = Control<QComboBox>(IDC_SCH_COMMAND)->currentIndex() == kCommandOn
                      ? QStringLiteral("ON")
                      : QStringLiteral("OFF");
    return entry;
}

int CSchedule::ValidateEntry()
{
    EntryCheckInput input;
    input.mode = m_mode;
    // A picker that shows no value gives no text, which fails its check.
    input.startDate = PickerText(IDC_SCH_START_DATE);
    input.endDate = PickerText(IDC_SCH_END_DATE);
    input.time = PickerText(IDC_SCH_TIME);
    input.now = m_clock.Now();
    input.fresh = m_clock.Now();
    input.rememberedEndDate = m_rememberedEndDate;

    const EntryCheck check = quorvel::ValidateEntry(input);
    m_result = check.result;
    if (check.result == kEntryAccepted)
        return m_result;

    ShowBox(check.message);
    // The rejected picker is set back and gets the keyboard focus.
    int picker = 0;
    switch (check.result) {
    case kStartDateRejected:
        picker = IDC_SCH_START_DATE;
        SetPickerDate(picker, check.repair.date());
        break;
    case kEndDateRejected:
        picker = IDC_SCH_END_DATE;
        SetPickerDate(picker, check.repair.date());
        break;
    case kSettingTimeRejected:
        picker = IDC_SCH_TIME;
        SetPickerTime(check.repair.time());
        break;
    }
    if (picker)
        GetDlgItem(picker)->setFocus();
    return m_result;
}

bool CSchedule::Report(const StoreResult& result)
{
    if (CScheduleStore::IsRecordGone(result)) {
        // The list shows what is there before the box says why it changed.
        ReloadList();
        ShowBox(kRecordGone);
    } else if (!result.ok()) {
        ShowBox(result.message);
    }
    return result.ok();
}

void CSchedule::OnNew()
{
    const ScheduleEntry entry = ReadEntry();
    m_mode = EntryMode::New;
    if (ValidateEntry() != kEntryAccepted)
        return;
    // The store numbers the record by the rows in the file, which may be
    // more than the list shows. A failed write leaves the store as it was,
    // so the list stays as it is.
    if (Report(m_store.AppendRecord(entry)))
        ReloadList();
}

void CSchedule::OnEdit()
{
    // While EDIT is disabled (as for a row whose values the pickers cannot
    // show) it does nothing.
    const std::optional<int> row = SelectedRow();
    if (!row || !GetDlgItem(IDC_SCH_EDIT)->isEnabled())
        return;
    const ScheduleEntry entry = ReadEntry();
    m_mode = EntryMode::Edit;
    if (ValidateEntry() != kEntryAccepted)
        return;
    // The record the row shows, wherever another program has moved it.
    if (Report(m_store.UpdateShownRecord(ShownRecord(*row), entry)))
        ReloadList();
}

void CSchedule::OnDel()
{
    const std::optional<int> row = SelectedRow();
    if (!row)
        return;
    if (Report(m_store.DeleteShownRecord(ShownRecord(*row))))
        ReloadList();
}

void CSchedule::OnDelAll()
{
    const int rows = Control<QTableWidget>(IDC_SCH_LIST)->rowCount();
    if (rows >= 2 && !m_ask(QStringLiteral("Do you delete all records ?"),
                            QStringLiteral("Taskadi Schedule")))
        return;
    if (Report(m_store.DeleteAllRecords()))
        ReloadList();
}

void CSchedule::OnClockTick()
{
    m_time = CurrentTimeFields::From(m_clock.Now());
    Control<QLabel>(IDC_SCH_CLOCK)
        ->setText(QString::asprintf("%.4d/%.2d/%.2d - %.2d:%.2d:%.2d", m_time.year, m_time.month,
                                    m_time.day, m_time.hour, m_time.minute, m_time.second));
    // Once a minute, from what was read last: a tick reads nothing.
    if (m_clock.Now().toSecsSinceEpoch() / 60 != m_nextMinute)
        RefreshNextSwitchings();
}

void CSchedule::ReadRules()
{
    const StoreResult read = m_ruleStore->ReadRules(&m_rules);
    m_rulesProblem = read.ok() ? QString() : read.message;
}

void CSchedule::RefreshNextSwitchings()
{
    const int64_t now = m_clock.Now().toSecsSinceEpoch();
    m_nextMinute = now / 60;
    const std::vector<PlannedSwitching> planned =
        PreviewSwitchings(m_shownRecords, m_rules, now, kNextSwitchingDays, m_location);
    QStringList lines;
    if (!m_rulesProblem.isEmpty())
        lines << QStringLiteral("Rules not read: %1").arg(m_rulesProblem);
    for (size_t i = 0; i < planned.size() && i < size_t(kNextSwitchings); ++i)
        lines << NextSwitchingLine(planned[i]);
    if (planned.empty())
        lines << QStringLiteral("Nothing switches in the next %1 days.").arg(kNextSwitchingDays);
    auto* next = Control<QListWidget>(IDC_SCH_NEXT);
    next->clear();
    next->addItems(lines);
}

void CSchedule::OnRules()
{
    // Events run while the window is open, and one may destroy the editor
    // (and the window with it); neither may then be touched again.
    QPointer<CSchedule> alive(this);
    QPointer<CRulesDialog> dialog = new CRulesDialog(*m_ruleStore, m_show, this);
    dialog->exec();
    if (!alive)
        return;
    delete dialog.data();
    ReadRules();
    RefreshNextSwitchings();
}

void CSchedule::OnExit()
{
    m_clockTimer.stop();
    hide();
    emit closed();
}

void CSchedule::reject()
{
    OnExit();
}

void CSchedule::keyPressEvent(QKeyEvent* event)
{
    // There is no default button: Enter presses the push button that has
    // the focus and nothing anywhere else.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled())
            button->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace quorvel
