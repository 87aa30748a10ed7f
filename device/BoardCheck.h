#pragma once

#include "device/BoardDevice.h"

namespace quorvel {

// The value written to a board and expected back from it.
inline constexpr int kBoardCheckValue = 6;

// How far a check goes with a board that does not take the check value: the
// scan reads it back all the same, a probe in the background gives up there
// (a board that does not answer would cost it one more time-out).
enum class CheckWrite { ReadBackAnyway, GiveUpWhenRefused };

// Whether a Quorvel board answers on device: Power1 is enabled (nothing
// switches without it), the check value is written and must come back. The
// scan of the ports and the board watch both prove a board this way.
bool BoardPassesCheck(IBoardDevice* device, CheckWrite write = CheckWrite::ReadBackAnyway);

} // namespace quorvel
