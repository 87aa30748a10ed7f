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

} // namespace quorvel
