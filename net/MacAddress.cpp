/*
 * Picks six bytes to stand for this host and turns them into text with remote::MacText. A usable
 * interface address wins; otherwise the node comes from the fallback file, or from the random
 * generator when that file yields none. A file that cannot be read or written never stops the
 * caller from getting a text: the trouble is told in the result's problem field.
 */
#include "net/MacAddress.h"

#include "core/AtomicFile.h"
#include "net/RemoteRecords.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {
namespace {

using Node = std::array<unsigned char, 6>;

std::optional<Node> InterfaceNode()
{
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0)
        return std::nullopt;
    std::optional<Node> found;
    for (const ifaddrs* i = interfaces; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
        // sockaddr_ll has room for 8 address bytes, and other link types may use a different
        // length.
        if (link->sll_halen != 6)
            continue;
        Node node;
        std::copy(link->sll_addr, link->sll_addr + 6, node.begin());
        // An all-zero address identifies no adapter, so the search goes on.
        if (node != Node{})
            found = node;
    }
    freeifaddrs(interfaces);
    return found;
}

Node RandomNode()
{
    Node node;
    for (unsigned char& byte : node)
        byte = static_cast<unsigned char>(QRandomGenerator::system()->bounded(256));
    // The lowest bit of the first byte marks a multicast address, which no adapter has as its own:
    // 0x52 becomes 0x53.
    node[0] |= 0x01;
    return node;
}

// Twelve hex digits with the multicast bit set, as RandomNode makes them.
std::optional<Node> ParseNode(const QByteArray& text)
{
    const QByteArray digits = text.trimmed();
    if (digits.size() != 12)
        return std::nullopt;
    const QByteArray bytes = QByteArray::fromHex(digits);
    // fromHex skips characters that aren't hex, so the size alone proves little: "1g2233445566"
    // still decodes to six bytes, but they read back as "012233445566" and are rejected.
    if (bytes.size() != 6 || bytes.toHex().compare(digits, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    Node node;
    std::copy(bytes.begin(), bytes.end(), node.begin());
    if (!(node[0] & 0x01))
        return std::nullopt;
    return node;
}

// Renamed over the file, so a reader sees the old node or the new one,
// never half of one.
QString WriteNode(const QString& file, const Node& node)
{
    return WriteFileAtomically(
        file, QByteArray(reinterpret_cast<const char*>(node.data()), 6).toHex() + '\n');
}

} // namespace

MacTextResult KeptFallbackMacText(const QString& file)
{
    MacTextResult result;
    QFile kept(file);
    const bool exists = kept.exists();
    if (exists && kept.open(QIODevice::ReadOnly)) {
        // A valid file holds 13 bytes, the digits and a newline, so a bounded read is enough
        // however large a damaged file is.
        if (const std::optional<Node> node = ParseNode(kept.read(64))) {
            result.macText = remote::MacText(node->data());
            return result;
        }
    }
    const Node node = RandomNode();
    result.macText = remote::MacText(node.data());
    // A missing file is the normal first use and reports no problem.
    if (exists)
        result.problem = QStringLiteral("The kept MAC text in %1 is damaged; a new one is made").arg(file);
    // A failed write replaces the damage message, since it means the text will not last; the new
    // node is still returned for this run.
    if (const QString why = WriteNode(file, node); !why.isEmpty()) {
        result.problem = QStringLiteral("The MAC text cannot be kept in %1 (%2); it changes at the next start")
                             .arg(file, why);
    }
    return result;
}

MacTextResult BuildMacText(const QString& fallbackFile)
{
    if (const std::optional<Node> node = InterfaceNode())
        return {remote::MacText(node->data()), {}};
    if (fallbackFile.isEmpty())
        return {remote::MacText(RandomNode().data()), {}};
    return KeptFallbackMacText(fallbackFile);
}

} // namespace quorvel
