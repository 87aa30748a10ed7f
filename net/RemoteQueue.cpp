/*
 * Folds the datagrams that waited for a tick into one plan: each passes the sender, shape and age
 * checks in turn, and those left are merged into flags and a single switching.
 */
#include "net/RemoteQueue.h"

namespace quorvel::remote {

bool IsRequest(const QByteArray& datagram)
{
    return datagram.size() == kSwitchLength ||
           (datagram.size() == kDiscoveryLength && IsDiscoveryRequest(datagram));
}

TickWork PlanTick(const std::vector<WaitingDatagram>& waiting, const QString& macText,
                  const IsOwnBroadcast& isOwnBroadcast)
{
    TickWork work;
    for (const WaitingDatagram& datagram : waiting) {
        if (isOwnBroadcast && isOwnBroadcast(datagram.sender)) {
            ++work.ownBroadcasts;
            continue;
        }
        if (!IsRequest(datagram.bytes)) {
            ++work.ignored;
            continue;
        }
        // A request aged exactly 2000 ms is still carried out.
        if (datagram.age > kLongestWait) {
            ++work.expired;
            continue;
        }
        const RequestAction action = ReadRequest(datagram.bytes, macText);
        work.answer = work.answer || action.discovery;
        work.readBack = work.readBack || action.readBack;
        // A 24-byte datagram that is no command for this board leaves an earlier choice standing.
        if (action.to)
            work.switchTo = action.to;  // the last one decides
    }
    return work;
}

} // namespace quorvel::remote
