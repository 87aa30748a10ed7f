#pragma once

#include <QString>

namespace quorvel {

// The MAC text of this host: the hardware address of the first network
// interface other than the loopback that has one. When there is none (no
// interface, or a sandbox that cannot read them), the node kept in
// fallbackFile, made there on first use as six random bytes with the
// multicast bit set (as a time-based UUID's node would be), so the text never
// passes for a real adapter and stays the same from run to run. An empty
// fallbackFile keeps nothing: a new random node every call.
struct MacTextResult {
    QString macText;
    QString problem;  // why the kept node was not used or kept; empty when all went well
};
MacTextResult BuildMacText(const QString& fallbackFile = {});

// The node kept in file, or a new one written there (atomically, mode 0600)
// when the file is missing or damaged.
MacTextResult KeptFallbackMacText(const QString& file);

// The kept node's file name in the data folder.
inline constexpr char kFallbackNodeFile[] = "node-address";

} // namespace quorvel
