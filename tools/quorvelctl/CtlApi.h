#pragma once

// quorvelctl --url: what it prints of the state the JSON API gives, and the
// exit code of a call that failed.

#include "net/ApiClient.h"

#include <QJsonObject>
#include <QStringList>

namespace quorvel::ctl {

// One line each for the outputs (number, name, state and a running pulse),
// the inputs and the board:
//   output 1  Kitchen pump: on, pulse: off in 42 s
//   input  2  Input2: off
//   board     open (COM3)
// Control characters in names show as "?".
QStringList ApiStateLines(const QJsonObject& state);

// kExitNoAnswer when nothing answered in time, kExitRefused when the program
// refused; kExitOk for an answer that holds the state.
int ExitCodeOf(const ApiAnswer& answer);

} // namespace quorvel::ctl
