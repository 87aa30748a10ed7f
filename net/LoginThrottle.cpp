#include "net/LoginThrottle.h"

#include <algorithm>

namespace quorvel {

bool CLoginThrottle::BurstOver(const Record& record, TimePoint now) const
{
    return now >= record.last + record.wait + kBurstQuiet;
}

CLoginThrottle::Duration CLoginThrottle::Wait(const QString& address, TimePoint now) const
{
    const auto found = m_addresses.constFind(address);
    if (found == m_addresses.cend())
        return Duration::zero();
    const TimePoint free = found->last + found->wait;
    return now < free ? free - now : Duration::zero();
}

bool CLoginThrottle::Failed(const QString& address, TimePoint now)
{
    auto found = m_addresses.find(address);
    if (found == m_addresses.end() || BurstOver(*found, now)) {
        if (found == m_addresses.end()) {
            MakeRoom(now);
            found = m_addresses.insert(address, Record{});
        }
        *found = Record{1, now, kFirstWait};
        return true;
    }
    ++found->failures;
    found->last = now;
    found->wait = std::min<Duration>(found->wait * 2, kLongestWait);
    return false;
}

// Bursts that are over go first; when none is, the address quiet longest.
void CLoginThrottle::MakeRoom(TimePoint now)
{
    if (size_t(m_addresses.size()) < kMaxAddresses)
        return;
    m_addresses.removeIf(
        [&](QHash<QString, Record>::iterator entry) { return BurstOver(entry.value(), now); });
    if (size_t(m_addresses.size()) < kMaxAddresses)
        return;
    const auto oldest = std::min_element(m_addresses.begin(), m_addresses.end(),
                                         [](const Record& a, const Record& b) { return a.last < b.last; });
    m_addresses.erase(oldest);
}

} // namespace quorvel
