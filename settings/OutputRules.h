#pragma once

#include <QString>
#include <QStringList>

namespace quorvel {

// What an output does when a board is opened (at start and when a lost
// board comes back).
enum class PowerOn {
    Keep,  // the board's state is read and shown
    Off,
    On,
    Last,  // the state last commanded by any surface
};

// Section [Outputs] of the settings file: power_on1, power_on2 and interlock.
struct OutputRules {
    PowerOn powerOn[2] = {PowerOn::Keep, PowerOn::Keep};  // Power1, Power2
    bool interlock = false;  // the two outputs are never on together
};

struct OutputRulesRead {
    OutputRules rules;
    // One line for each key whose value is not known; that key keeps.
    QStringList problems;
};

OutputRulesRead ReadOutputRules(const QString& settingsPath);

} // namespace quorvel
