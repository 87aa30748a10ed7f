#pragma once

#include <string>

namespace quorvel {

// Where the board nodes COM1 ... COM15 are looked for when no folder is set:
// $XDG_RUNTIME_DIR/quorvel, or /tmp/quorvel-<uid> without that variable.
std::string DefaultDeviceDirectory();

// The node of a port of the port list: "COM1" ... "COM15" only; any other
// name gives an empty path, so no text can steer the path elsewhere.
std::string PortPath(const std::string& directory, const std::string& portName);

} // namespace quorvel
