#pragma once

#include "device/LockRefusal.h"

#include <QString>

namespace quorvel {

class CSettings;

// A port whose board's lock this program cannot take, and why.
struct PortRefusal {
    QString port;  // empty when no port is refused
    LockRefusal refusal;
};

// Two programs never drive one board: a program that found no board it could
// open asks what keeps one from it. Answers the first port of the list whose
// board another program holds, else the first whose lock is refused for
// another reason (a lock file that is not one), else no port.
PortRefusal RefusedPort(const CSettings& settings);

// What the program says of it: "Board on COM3 is in use by another Quorvel
// program !! (held by process 1234)" for a board another program holds,
// else "Board on COM3 cannot be locked: " and the reason.
QString BoardInUseText(const PortRefusal& refused);

} // namespace quorvel
