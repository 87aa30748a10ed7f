#pragma once

#include "core/Clock.h"

#include <QString>

namespace quorvel {

// What the program knows of its two outputs, Power1 (index 0) and Power2
// (index 1), and of their cycle timers.
struct OutputState {
    // The state the next switching sends: 1 after the output read off, 0 after
    // it read on, -1 while unknown.
    int nextCycleState = -1;
    // The current time fields at the output's last successful read-back.
    CurrentTimeFields lastReadBack;
};

struct CycleCounter {
    int target = 0;      // seconds, as read from the target box
    int counter = 0;     // ticks since the last switching
    QString targetText;  // the target box's text at the last start or stop
};

struct OutputsState {
    int cycleRunning = 0;  // 1 while the cycle timers run
    int switched = 0;      // 1 once a power button has switched an output
    OutputState output[2];
    CycleCounter cycle[2];

    OutputState& Of(int output) { return this->output[output - 1]; }
    CycleCounter& CycleOf(int output) { return cycle[output - 1]; }
};

} // namespace quorvel
