#include "net/MacAddress.h"

#include "net/RemoteRecords.h"

#include <QRandomGenerator>

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>

namespace quorvel {

QString BuildMacText()
{
    unsigned char node[6] = {};
    bool found = false;
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) == 0) {
        for (const ifaddrs* i = interfaces; i && !found; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET || (i->ifa_flags & IFF_LOOPBACK))
                continue;
            const auto* link = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
            if (link->sll_halen != 6)
                continue;
            bool zero = true;
            for (int b = 0; b < 6; ++b)
                zero = zero && link->sll_addr[b] == 0;
            if (zero)
                continue;
            std::copy(link->sll_addr, link->sll_addr + 6, node);
            found = true;
        }
        freeifaddrs(interfaces);
    }
    if (!found) {
        for (unsigned char& byte : node)
            byte = static_cast<unsigned char>(QRandomGenerator::system()->bounded(256));
        node[0] |= 0x01;
    }
    return remote::MacText(node);
}

} // namespace quorvel
