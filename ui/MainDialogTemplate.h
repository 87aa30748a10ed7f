#pragma once

#include "core/ControlIds.h"
#include "widgets/DialogTemplate.h"

#include <span>

namespace quorvel {


// The main window's size in dialog units, its font size, and its controls in
// tab order.
inline constexpr int kMainDialogWidth = 364;
inline constexpr int kMainDialogHeight = 274;
inline constexpr int kMainDialogX = 200;
inline constexpr int kMainDialogY = 200;
inline constexpr int kMainDialogFontPoints = 8;
std::span<const ControlSpec> MainDialogControls();

// Creates the main window's controls (see CreateControls). A label or check
// box whose text needs more room than the table gives it, as with a font
// wider than the one the table was laid out for, grows to the right until
// its text fits.
QHash<int, QWidget*> CreateMainControls(QWidget* dialog, const DialogUnits& units);

} // namespace quorvel
