#pragma once

#include "net/RemoteRecords.h"
#include "tests/UdpPeer.h"

#include <QByteArray>
#include <QList>

#include <optional>

namespace quorvel::test {

// A UDP socket on one of the ports the remote-control service broadcasts to.
class Listener : public UdpPeer {
public:
    using UdpPeer::UdpPeer;

    // Power1 in the last change notification waiting now, -1 without one
    // (a broadcast on the loopback has arrived by the time its send returns).
    int LastPower1() const
    {
        const QList<remote::StatusReport> all = Notifications();
        return all.isEmpty() ? -1 : all.last().states.power1;
    }

    QList<remote::StatusReport> Notifications() const
    {
        QList<remote::StatusReport> all;
        for (const QByteArray& datagram : Waiting()) {
            const std::optional<remote::StatusReport> report = remote::ParseStatus(datagram);
            if (report && report->change)
                all << *report;
        }
        return all;
    }
};

} // namespace quorvel::test
