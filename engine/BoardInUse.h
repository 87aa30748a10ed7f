#pragma once

#include <QString>

namespace quorvel {

class CSettings;

// Two programs never drive one board: a program that found no board it could
// open asks whether another program holds one. Answers the first port of the
// list whose node another program holds, or an empty text.
QString PortHeldByAnotherProgram(const CSettings& settings);

// What the program says before it ends for that reason.
QString BoardInUseText(const QString& port);

} // namespace quorvel
