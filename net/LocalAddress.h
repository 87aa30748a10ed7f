#pragma once

#include <netinet/in.h>

namespace quorvel {

// Whether an IPv4 address belongs to this host: 0.0.0.0 ("this host", the
// source of a broadcast sent before any interface has an address), the
// loopback network or an address of one of its interfaces.
bool IsLocalAddress(in_addr address);

} // namespace quorvel
