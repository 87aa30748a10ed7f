#pragma once

#include <cstddef>

namespace quorvel {

// Raises the soft limit on open descriptors to the hard one: the web
// server's connections, the board, the store, MQTT and the files all count
// against it, and systemd's soft default is 1024.
void RaiseOpenFileLimit();

// The soft limit on open descriptors.
size_t OpenFileLimit();

// How many descriptors the process has open now.
size_t OpenFileCount();

} // namespace quorvel
