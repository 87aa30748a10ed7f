#include "device/BoardCheck.h"

#include "device/BoardDriver.h"

#include <string>

namespace quorvel {

bool BoardPassesCheck(IBoardDevice* device)
{
    if (!EnableOutput1(device, 1))
        return false;
    WriteCheckValue(device, std::to_string(kBoardCheckValue));
    uint16_t answer = 0;
    return ReadCheckValue(device, &answer) && (answer & 0xFF) == kBoardCheckValue;
}

} // namespace quorvel
