#pragma once

#include "device/BoardDevice.h"

namespace quorvel {

// The value written to a board and expected back from it.
inline constexpr int kBoardCheckValue = 6;

// Whether a Quorvel board answers on device: Power1 is enabled (nothing
// switches without it), the check value is written and must come back. The
// scan of the ports and the board watch both prove a board this way.
bool BoardPassesCheck(IBoardDevice* device);

} // namespace quorvel
