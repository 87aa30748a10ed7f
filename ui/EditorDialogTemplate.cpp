#include "ui/EditorDialogTemplate.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTimeEdit>

#include <iterator>

namespace quorvel {
namespace {

// Space above and below the text of a list row, in pixels.
constexpr int kRowPadding = 4;

using K = ControlKind;

// Kinds the generic dialog builder has no place for; the editor's own.
enum class Own { None, DatePicker, TimePicker, ReportList, PreviewList };

struct EditorControl {
    ControlSpec layout;
    Own own = Own::None;
};

// Labels reach to the next label (the layout fixes only where they start), so
// that a wider font does not cut their text.
const EditorControl kControls[] = {
    {{IDC_SCH_CLOCK, K::Label, "", {15, 8, 114, 13}}},
    {{IDC_SCH_LIST, K::Frame, "", {14, 22, 314, 104}}, Own::ReportList},
    {{-1, K::Label, "Power:", {11, 127, 58, 8}}},
    {{IDC_SCH_OUTPUT, K::DropDownList, "", {9, 138, 58, 40}}},
    {{-1, K::Label, "Start Date:", {71, 127, 70, 8}}},
    {{IDC_SCH_START_DATE, K::Frame, "", {70, 138, 68, 15}}, Own::DatePicker},
    {{-1, K::Label, "End Date:", {143, 127, 68, 8}}},
    {{IDC_SCH_END_DATE, K::Frame, "", {142, 138, 68, 15}}, Own::DatePicker},
    {{-1, K::Label, "Time:", {212, 127, 72, 8}}},
    {{IDC_SCH_TIME, K::Frame, "", {213, 138, 64, 15}}, Own::TimePicker},
    {{-1, K::Label, "Command:", {285, 127, 55, 8}}},
    {{IDC_SCH_COMMAND, K::DropDownList, "", {285, 138, 45, 40}}},
    {{IDC_SCH_NEW, K::KitButton, "NEW", {24, 158, 55, 24}}},
    {{IDC_SCH_EDIT, K::KitButton, "EDIT", {80, 158, 55, 24}}},
    {{IDC_SCH_DEL, K::KitButton, "DEL", {136, 158, 55, 24}}},
    {{IDC_SCH_DEL_ALL, K::KitButton, "DEL ALL", {191, 158, 55, 24}}},
    {{IDC_SCH_EXIT, K::KitButton, "Exit", {266, 158, 55, 24}}},
    // Added below the record controls, which keep their places.
    {{-1, K::Label, "Next switchings:", {14, 188, 120, 8}}},
    {{IDC_SCH_NEXT, K::Frame, "", {14, 198, 246, 60}}, Own::PreviewList},
    {{IDC_SCH_RULES, K::Button, "Rules...", {266, 198, 55, 24}}},
};

QWidget* CreateOwnControl(QWidget* dialog, Own own)
{
    switch (own) {
    case Own::DatePicker: {
        auto* picker = new QDateEdit(dialog);
        picker->setCalendarPopup(true);
        picker->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
        return picker;
    }
    case Own::TimePicker: {
        auto* picker = new QTimeEdit(dialog);
        picker->setDisplayFormat(QStringLiteral("HH:mm:ss"));
        return picker;
    }
    case Own::ReportList: {
        auto* list = new QTableWidget(dialog);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // Rows must stay in stored order: row r is the record at position r + 1.
        list->setSortingEnabled(false);
        list->horizontalHeader()->setSortIndicatorShown(false);
        list->horizontalHeader()->setSectionsClickable(false);
        list->horizontalHeader()->setHighlightSections(false);
        list->verticalHeader()->hide();
        // Rows one line of text high, as in a report list, rather than the
        // taller default section of the style. A fixed height, not one
        // measured per row: measuring thousands of rows at every reload would
        // hold up the schedule's passes.
        QHeaderView* rows = list->verticalHeader();
        rows->setMinimumSectionSize(0);
        rows->setDefaultSectionSize(list->fontMetrics().height() + kRowPadding);
        rows->setSectionResizeMode(QHeaderView::Fixed);
        list->setShowGrid(false);
        list->setWordWrap(false);
        return list;
    }
    case Own::PreviewList: {
        auto* list = new QListWidget(dialog);
        list->setSelectionMode(QAbstractItemView::NoSelection);
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        list->setFocusPolicy(Qt::NoFocus);
        list->setUniformItemSizes(true);
        list->setWordWrap(false);
        return list;
    }
    case Own::None:
        break;
    }
    return nullptr;
}

} // namespace

QHash<int, QWidget*> CreateScheduleControls(QWidget* dialog, const DialogUnits& units)
{
    // Created one by one in table order, which is the tab order.
    QHash<int, QWidget*> byId;
    for (const EditorControl& control : kControls) {
        if (control.own == Own::None) {
            byId.insert(CreateControls(dialog, std::span(&control.layout, 1), units));
            continue;
        }
        QWidget* widget = CreateOwnControl(dialog, control.own);
        widget->setGeometry(units.ToPixels(control.layout.units));
        widget->setObjectName(QStringLiteral("ctl%1").arg(control.layout.id));
        byId.insert(control.layout.id, widget);
    }

    // No button is the default one: Enter in a picker or a list presses
    // nothing (the editor closes only by Exit and Escape).
    for (int id :
         {IDC_SCH_NEW, IDC_SCH_EDIT, IDC_SCH_DEL, IDC_SCH_DEL_ALL, IDC_SCH_EXIT, IDC_SCH_RULES}) {
        auto* button = static_cast<QPushButton*>(byId.value(id));
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    // Both lists sort their items, so they are listed here in sorted order.
    static_cast<QComboBox*>(byId.value(IDC_SCH_OUTPUT))
        ->addItems({QStringLiteral("Power1"), QStringLiteral("Power2")});
    static_cast<QComboBox*>(byId.value(IDC_SCH_COMMAND))
        ->addItems({QStringLiteral("OFF"), QStringLiteral("ON")});
    return byId;
}

} // namespace quorvel
