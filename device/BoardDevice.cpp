/*
 * Finds the transport that serves a target and hands opening and lock queries to it; when none
 * does, opening gives nothing and the lock query returns an empty refusal.
 */
#include "device/BoardDevice.h"

#include "device/BoardTransport.h"

namespace quorvel {

RequestOutcome OutcomeOf(const IBoardDevice& device, bool result)
{
    if (result)
        return RequestOutcome::Ok;
    const std::optional<RequestOutcome> told = device.LastOutcome();
    // A failed request never comes out as Ok: a device that reports Ok or nothing gives Failed.
    return told && *told != RequestOutcome::Ok ? *told : RequestOutcome::Failed;
}

std::unique_ptr<IBoardDevice> OpenBoardDevice(const std::string& target)
{
    const BoardTransport* transport = TransportFor(target);
    return transport ? transport->open(target) : nullptr;
}

bool BoardHeldByOther(const std::string& target)
{
    return BoardLockRefusal(target).Held();
}

LockRefusal BoardLockRefusal(const std::string& target)
{
    const BoardTransport* transport = TransportFor(target);
    return transport ? transport->lockRefusal(target) : LockRefusal{};
}

} // namespace quorvel
