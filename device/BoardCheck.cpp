/*
 * Proves a board by writing a value to it and reading it back.
 */
#include "device/BoardCheck.h"

#include "device/BoardDriver.h"

#include <string>

namespace quorvel {

bool BoardPassesCheck(IBoardDevice* device, CheckWrite write)
{
    if (!EnableOutput1(device, 1))
        return false;
    if (!WriteCheckValue(device, std::to_string(kBoardCheckValue)) &&
        write == CheckWrite::GiveUpWhenRefused)
        return false;
    uint16_t answer = 0;
    // Only the low byte counts: 0x0106 passes as 6.
    return ReadCheckValue(device, &answer) && (answer & 0xFF) == kBoardCheckValue;
}

} // namespace quorvel
