#pragma once

#include "app/CommandLine.h"

namespace quorvel {

// The web login from the command line: --set-web-password, --web-token and
// --web-token-revoke on section [HTTP] of the settings file. A running
// program takes the change at its next request. Answers the exit status: 0
// done, 1 refused or failed (the reason on standard error).
int RunWebCommand(const CommandLine& line, const FileLocations& files);

} // namespace quorvel
