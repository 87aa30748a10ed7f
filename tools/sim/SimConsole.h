#pragma once

#include <string>

namespace quorvel::sim {

class SimBoard;
class PluggableServer;

// The simulator's commands, one per line on standard input:
//   input 1 on | input 2 off   switch an input
//   output 1 on | output 2 off set an output, as a board that comes up so
//   state                      print "Power1=0 Power2=0 Input1=off Input2=off"
//   fail get on | fail get off make get-state requests fail or succeed
//   unplug | plug              stop serving and drop the connections, or come back
//   quit
// Returns the answer line; sets quit for "quit".
std::string RunCommand(const std::string& line, SimBoard& board, PluggableServer& server, bool* quit);

} // namespace quorvel::sim
