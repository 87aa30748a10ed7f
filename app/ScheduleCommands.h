#pragma once

#include "app/CommandLine.h"

namespace quorvel {

// The schedule from the command line: --schedule-list, --schedule-add,
// --schedule-delete and --schedule-delete-all on the schedule database in
// the data folder, with the editor's rules and messages. Answers the exit
// status: 0 done, 1 refused or failed (the reason on standard error).
int RunScheduleCommand(const CommandLine& line, const FileLocations& files);

} // namespace quorvel
