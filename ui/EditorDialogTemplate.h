#pragma once

#include "widgets/DialogTemplate.h"

#include <QHash>

class QWidget;

namespace quorvel {

// Control ids of the schedule editor.
enum ScheduleControl : int {
    IDC_SCH_EXIT = 2,
    IDC_SCH_LIST = 1029,
    IDC_SCH_NEW = 1032,
    IDC_SCH_EDIT = 1034,
    IDC_SCH_DEL = 1035,
    IDC_SCH_START_DATE = 1036,
    IDC_SCH_END_DATE = 1037,
    IDC_SCH_TIME = 1038,
    IDC_SCH_COMMAND = 1039,
    IDC_SCH_OUTPUT = 1040,
    IDC_SCH_CLOCK = 1041,
    IDC_SCH_DEL_ALL = 1049,
    // Below the record controls: the rules window's button and the list of
    // the next switchings.
    IDC_SCH_RULES = 1050,
    IDC_SCH_NEXT = 1051,
};

// The editor's size and its place relative to its owner, in dialog units,
// and its font size. The record controls fill the top 198 units; the rules
// button and the next switchings lie below them, so they move none of those.
inline constexpr int kScheduleDialogWidth = 342;
inline constexpr int kScheduleRecordAreaHeight = 198;
inline constexpr int kScheduleDialogHeight = 266;
inline constexpr int kScheduleDialogX = -30;
inline constexpr int kScheduleDialogY = -400;
inline constexpr int kScheduleDialogFontPoints = 8;

// Indices of the items of the two drop-down lists, which hold them sorted.
inline constexpr int kOutputPower1 = 0;
inline constexpr int kOutputPower2 = 1;
inline constexpr int kCommandOff = 0;
inline constexpr int kCommandOn = 1;

// Creates the editor's controls on the dialog in tab order and returns those
// with an id, by id. The pickers are QDateEdit (1036, 1037) and QTimeEdit
// (1038), the record list a QTableWidget (1029) without columns yet; the
// drop-down lists already hold their items. The next switchings are a
// read-only QListWidget (1051), the rules button a QPushButton (1050).
QHash<int, QWidget*> CreateScheduleControls(QWidget* dialog, const DialogUnits& units);

} // namespace quorvel
