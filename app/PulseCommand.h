#pragma once

#include "app/CommandLine.h"

namespace quorvel {

// quorvel --pulse OUTPUT SECONDS: asks the running program, through its JSON
// API, for a pulse; opens no board and shows no window. The address is --url
// or the one of [HTTP] listen in the settings file; the token is --token or
// QUORVEL_TOKEN. Answers the exit status: 0 the pulse runs, 1 it could not be
// asked for (the reason on standard error).
int RunPulseCommand(const CommandLine& line, const FileLocations& files);

} // namespace quorvel
