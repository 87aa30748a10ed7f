#pragma once

#include <string>

namespace quorvel {

// Where the board nodes COM1 ... COM15 are looked for when no folder is set:
// $XDG_RUNTIME_DIR/quorvel, or /tmp/quorvel-<uid> without that variable.
std::string DefaultDeviceDirectory();

// The node of a port of the port list: "COM1" ... "COM15" only; any other
// name gives an empty path, so no text can steer the path elsewhere.
std::string PortPath(const std::string& directory, const std::string& portName);

// Whether the nodes of a folder may be opened. Another local user who could
// place a node there could stand in for the board.
struct DeviceFolderCheck {
    enum class Verdict { Use, Warn, Refuse };
    Verdict verdict = Verdict::Use;
    std::string message;  // a message-list line naming the folder; empty for Use
};

// The default folder is used only when it is a folder (not a symbolic link)
// of the user's own that neither group nor others can write; when missing it
// is made, mode 0700. A folder the user set is used as set, with a warning
// when group or others can write it.
DeviceFolderCheck CheckDeviceFolder(const std::string& folder, bool setByUser);

} // namespace quorvel
