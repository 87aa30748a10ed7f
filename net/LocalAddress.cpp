/*
 * Tests the fixed ranges first and asks the system for its interface addresses only when they
 * don't match; a failed query counts as not local.
 */
#include "net/LocalAddress.h"

#include <ifaddrs.h>

namespace quorvel {

bool IsLocalAddress(in_addr address)
{
    if (address.s_addr == htonl(INADDR_ANY) || (ntohl(address.s_addr) >> 24) == 127)
        return true;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (const ifaddrs* i = list; i && !found; i = i->ifa_next) {
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
            found = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr ==
                    address.s_addr;
    }
    ::freeifaddrs(list);
    return found;
}

} // namespace quorvel
