#pragma once

#include "app/CommandLine.h"

namespace quorvel {

// The repeating rules from the command line: --rule-list, --rule-add,
// --rule-delete, --rule-enable and --rule-disable on the RULES table of the
// schedule database in the data folder. Answers the exit status: 0 done,
// 1 refused or failed (the reason on standard error, one line).
int RunRuleCommand(const CommandLine& line, const FileLocations& files);

} // namespace quorvel
