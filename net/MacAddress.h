#pragma once

#include <QString>

namespace quorvel {

// The MAC text of this host: the hardware address of the first network
// interface other than the loopback that has one; when there is none, six
// random bytes with the multicast bit set (as a time-based UUID's node would
// be), so the text never passes for a real adapter.
QString BuildMacText();

} // namespace quorvel
