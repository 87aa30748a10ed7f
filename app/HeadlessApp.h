#pragma once

#include "app/CommandLine.h"

namespace quorvel {

// quorvel --headless: the engine without a window or display, until a
// signal ends it. Answers the exit status.
int RunHeadless(const CommandLine& line, const FileLocations& files);

} // namespace quorvel
