#pragma once

#include <QString>

#include <cstdio>

namespace quorvel {

// One line of a command's answer, in the locale's encoding, flushed at once
// so that it stands before anything the program writes after it.
void PrintLine(std::FILE* stream, const QString& text);

// Exit statuses of the commands that do one thing and end.
constexpr int kExitDone = 0;
constexpr int kExitRefused = 1;

// Says on standard error why a command was refused; answers kExitRefused.
int RefuseCommand(const QString& message);

} // namespace quorvel
