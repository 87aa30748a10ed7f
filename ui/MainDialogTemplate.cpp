/*
 * Keeps the main window's layout as one constant table and builds the widgets from it. The table
 * can be read as it stands through one function, while the other passes it to the shared control
 * builder and then makes a second pass over the finished widgets. Positions in the table are
 * dialog units, but the second pass works on pixel sizes, so it has to come after the builder.
 */
#include "ui/MainDialogTemplate.h"

#include <QCheckBox>
#include <QLabel>
#include <QWidget>

namespace quorvel {
namespace {

using K = ControlKind;

// The four numbers are x, y, width and height: {202, 230, 153, 33} ends at x 355 and y 263, inside
// the 364 by 274 window. The kHidden rows lie over the picture buttons 1024 and 1025, so showing
// one makes it overlap a picture.
const ControlSpec kControls[] = {
    {1022, K::KitButton, "Clear Message && Check Device", {202, 230, 153, 33}},
    {1003, K::DropDownList, "", {239, 5, 54, 69}},
    {1002, K::Button, "&Open", {296, 4, 27, 15}},
    {1004, K::Button, "&Close", {324, 4, 28, 15}},
    {1024, K::PictureButton, "", {9, 137, 90, 83}},
    {1030, K::KitButton, "", {9, 54, 71, 67}},
    {1005, K::CheckBox, "Output1 Enable", {11, 135, 63, 9}, kHidden},
    {1007, K::Button, "Set", {32, 143, 22, 10}, kHidden | kDisabled},
    {1006, K::Button, "Get", {10, 144, 22, 10}, kHidden},
    {1008, K::NumberBox, "", {55, 143, 14, 14}, kHidden | kDisabled},
    {1001, K::List, "", {203, 52, 152, 175}},
    {-1, K::GroupBox, "Power Control Area", {8, 126, 189, 136}},
    {1042, K::NumberBox, "", {21, 222, 30, 14}, kAlignRight | kDisabled},
    {-1, K::Label, "SEC.", {55, 227, 17, 8}},
    {1046, K::KitButton, "Timer Start", {60, 238, 73, 21}, kDisabled},
    {1047, K::Frame, "", {15, 28, 128, 24}},
    {1048, K::Frame, "", {15, 4, 128, 24}},
    {1025, K::PictureButton, "", {104, 138, 90, 83}},
    {1009, K::CheckBox, "Output2 Enable", {106, 135, 63, 9}, kHidden},
    {1010, K::Button, "Get", {105, 144, 22, 10}, kHidden},
    {1011, K::Button, "Set", {130, 143, 22, 10}, kHidden | kDisabled},
    {1012, K::NumberBox, "", {153, 143, 14, 14}, kHidden | kDisabled},
    {-1, K::Label, "SEC.", {149, 227, 17, 8}},
    {-1, K::Label, "1.", {12, 223, 8, 8}},
    {-1, K::Label, "2.", {107, 224, 8, 8}},
    {1043, K::NumberBox, "", {116, 222, 30, 14}, kAlignRight | kDisabled},
    {1044, K::NumberBox, "", {70, 222, 29, 14}, kReadOnly | kAlignCenter | kNoBorder | kDisabled},
    {1045, K::NumberBox, "", {164, 222, 29, 14}, kReadOnly | kAlignCenter | kNoBorder | kDisabled},
    {-1, K::GroupBox, "IO Read Area", {87, 56, 106, 65}},
    {-1, K::Label, "Input1:", {99, 77, 25, 8}},
    {-1, K::Label, "Input2:", {150, 77, 25, 8}},
    {1051, K::TextBox, "", {98, 94, 27, 14}, kAlignCenter | kDisabled},
    {1052, K::TextBox, "", {149, 94, 27, 14}, kAlignCenter | kDisabled},
    {1078, K::Label, "", {153, 7, 75, 8}},
    {-1, K::Label, "User Name:", {150, 23, 38, 8}},
    {-1, K::Label, "Password:", {257, 23, 34, 8}},
    {1079, K::TextBox, "", {192, 21, 61, 14}},
    {1080, K::TextBox, "", {294, 21, 61, 14}, kMasked},
    {1081, K::CheckBox, "Syslog Service", {148, 37, 56, 10}},
    {1082, K::IpAddress, "", {214, 37, 100, 12}},
    {-1, K::Label, " :", {318, 38, 8, 8}},
    {1083, K::TextBox, "", {329, 37, 25, 12}},
};

} // namespace

// The span refers to the constant table itself, which lives as long as the program, so a caller
// may keep it.
std::span<const ControlSpec> MainDialogControls()
{
    return kControls;
}

QHash<int, QWidget*> CreateMainControls(QWidget* dialog, const DialogUnits& units)
{
    QHash<int, QWidget*> byId = CreateControls(dialog, kControls, units);
    // Walks the dialog's children rather than byId, because the captions share the id -1 and one
    // hash key cannot lead to them all. Widgets nested inside another control are left alone.
    for (QWidget* control : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!qobject_cast<QLabel*>(control) && !qobject_cast<QCheckBox*>(control))
            continue;
        // The hint follows the font in effect now, so the dialog's font must be set before this
        // call.
        const int needed = control->sizeHint().width();
        // Widths only grow: with 63 pixels given, a hint of 80 widens the control to 80, while a
        // hint of 50 leaves it at 63.
        if (needed > control->width())
            control->resize(needed, control->height());
    }
    return byId;
}

} // namespace quorvel
