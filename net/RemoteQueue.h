#pragma once

// What one remote-control tick does with the datagrams that waited in its
// listener since the tick before. The service takes them all at once; this
// is the rule it then follows, apart from the sockets and the board.

#include "net/RemoteRecords.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace quorvel::remote {

// A request is carried out promptly or never: one that waited longer than
// this (from its arrival at the host to the tick that takes it) is dropped.
inline constexpr std::chrono::milliseconds kLongestWait{2000};

// Who sent a datagram: IPv4 address and port, both in network byte order.
struct Sender {
    uint32_t address = 0;
    uint16_t port = 0;
};

// One datagram as the tick took it.
struct WaitingDatagram {
    QByteArray bytes;
    std::chrono::nanoseconds age{0};  // since the host received it
    Sender sender;
};

// What the tick does, in this order: answer discovery once, switch the
// outputs once to what the last switch command asks (relays are mechanical:
// a burst of commands must not toggle them many times within one tick), read
// both outputs back once.
struct TickWork {
    bool answer = false;
    std::optional<SwitchTo> switchTo;
    bool readBack = false;

    // What was passed over, and why.
    int ownBroadcasts = 0;  // the service's own records coming back to it
    int ignored = 0;        // neither "GETPOWER"/"getpower" nor 24 bytes long
    int expired = 0;        // a request that waited longer than kLongestWait
};

// Whether a datagram can do anything in a tick: a discovery request or 24
// bytes long. Anything else is passed over.
bool IsRequest(const QByteArray& datagram);

using IsOwnBroadcast = std::function<bool(const Sender&)>;

// waiting: in the order the datagrams arrived. A discovery request asks for
// the answer, any 24-byte datagram for the read-back, and a 24-byte switch
// command naming this board exactly also switches; a request that waited too
// long does nothing at all.
TickWork PlanTick(const std::vector<WaitingDatagram>& waiting, const QString& macText,
                  const IsOwnBroadcast& isOwnBroadcast);

} // namespace quorvel::remote
