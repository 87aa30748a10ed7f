#pragma once

#include <QString>

namespace quorvel {

// Key enabled of section [Remote]: whether the remote-control service runs
// on the LAN. On unless the key holds "0", as files written before the key
// existed expect.
bool RemoteControlEnabled(const QString& filePath);

} // namespace quorvel
