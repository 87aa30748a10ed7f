#pragma once

#include <QString>

#include <cstdio>

namespace quorvel {

// One line of a command's answer, in the locale's encoding, flushed at once
// so that it stands before anything the program writes after it.
void PrintLine(std::FILE* stream, const QString& text);

} // namespace quorvel
