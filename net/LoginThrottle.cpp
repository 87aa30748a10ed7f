/*
 * Keeps two tables keyed by client, recent failures and recent logins, beside one check budget
 * shared by all clients. Wait and BudgetWait only tell how long to hold a check; Started is what
 * draws on the budget, and Failed or Succeeded then moves the client between the tables. Time
 * comes in as an argument, so the calls around one check should use the same steady clock.
 */
#include "net/LoginThrottle.h"

#include <algorithm>

#include <arpa/inet.h>

namespace quorvel {

QString CLoginThrottle::Client(const QString& address)
{
    if (!address.contains(u':'))
        return address;
    in6_addr six{};
    if (inet_pton(AF_INET6, address.toLatin1().constData(), &six) != 1)
        return address;
    // Clearing the low 8 bytes gives all addresses of one /64 the same key: 2001:db8::1 and
    // 2001:db8::2 both become "2001:db8::/64".
    std::fill(six.s6_addr + 8, six.s6_addr + 16, 0);
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &six, text, sizeof text);
    return QString::fromLatin1(text) + QStringLiteral("/64");
}

bool CLoginThrottle::BurstOver(const Record& record, TimePoint now) const
{
    return now >= record.last + record.wait + kBurstQuiet;
}

CLoginThrottle::Duration CLoginThrottle::Wait(const QString& client, TimePoint now) const
{
    const auto found = m_clients.constFind(client);
    if (found == m_clients.cend())
        return Duration::zero();
    const TimePoint free = found->last + found->wait;
    return now < free ? free - now : Duration::zero();
}

bool CLoginThrottle::Failing(const QString& client, TimePoint now) const
{
    const auto found = m_clients.constFind(client);
    return found != m_clients.cend() && !BurstOver(*found, now);
}

bool CLoginThrottle::Known(const QString& client, TimePoint now) const
{
    const auto found = m_known.constFind(client);
    return found != m_known.cend() && now - *found <= kKnownFor;
}

void CLoginThrottle::Refill(TimePoint now)
{
    // A full budget earns nothing, so the refill clock starts only once the first check has been
    // drawn.
    if (!m_budgetStarted || m_budget >= kBudget) {
        m_budgetStarted = true;
        m_budgetAt = now;
        return;
    }
    const auto back = (now - m_budgetAt) / kBudgetBack;
    if (back <= 0)
        return;
    m_budget = int(std::min<decltype(back)>(kBudget, m_budget + back));
    // Moves on by whole periods only, keeping the remainder: 15 s after the last count gives 2
    // checks back and leaves 3 s towards the next.
    m_budgetAt = m_budget >= kBudget ? now : m_budgetAt + back * kBudgetBack;
}

CLoginThrottle::Duration CLoginThrottle::BudgetWait(const QString& client, TimePoint now)
{
    Refill(now);
    if (m_budget > 0 || Known(client, now))
        return Duration::zero();
    // Refill has just run, so less than one period has passed since m_budgetAt and this is above
    // zero.
    const Duration budgetBack = m_budgetAt + kBudgetBack - now;
    if (Failing(client, now))
        return budgetBack;
    if (!m_sharedUsed || now >= m_lastShared + kSharedEvery)
        return Duration::zero();
    // Whichever comes first frees the client: a returned check or the next shared turn.
    return std::min<Duration>(budgetBack, m_lastShared + kSharedEvery - now);
}

void CLoginThrottle::Started(const QString& client, TimePoint now)
{
    Refill(now);
    if (Known(client, now))
        return;
    if (m_budget > 0) {
        --m_budget;
    } else {
        // With the budget spent, this check takes the shared turn, and BudgetWait holds the other
        // clients for kSharedEvery from now.
        m_sharedUsed = true;
        m_lastShared = now;
    }
}

bool CLoginThrottle::Failed(const QString& client, TimePoint now)
{
    // One failure ends the exemption from the budget, even for a client that logged in moments
    // ago.
    m_known.remove(client);
    auto found = m_clients.find(client);
    if (found == m_clients.end() || BurstOver(*found, now)) {
        if (found == m_clients.end()) {
            // Room is made before the insert, since erasing afterwards could invalidate the
            // iterator or drop the new entry.
            MakeRoom(now);
            found = m_clients.insert(client, Record{});
        }
        *found = Record{1, now, kFirstWait};
        return true;
    }
    ++found->failures;
    found->last = now;
    // The waits run 1, 2, 4, 8, 16, 32 and then 60 s, as 64 is capped.
    found->wait = std::min<Duration>(found->wait * 2, kLongestWait);
    return false;
}

void CLoginThrottle::Succeeded(const QString& client, TimePoint now)
{
    m_clients.remove(client);
    // A client already in the table only has its time renewed, so nobody is dropped for it.
    if (!m_known.contains(client) && size_t(m_known.size()) >= kMaxKnown) {
        const auto oldest = std::min_element(m_known.begin(), m_known.end());
        m_known.erase(oldest);
    }
    m_known.insert(client, now);
}

// Bursts that are over go first; when none is, the client quiet longest.
void CLoginThrottle::MakeRoom(TimePoint now)
{
    if (size_t(m_clients.size()) < kMaxAddresses)
        return;
    m_clients.removeIf(
        [&](QHash<QString, Record>::iterator entry) { return BurstOver(entry.value(), now); });
    if (size_t(m_clients.size()) < kMaxAddresses)
        return;
    const auto oldest = std::min_element(m_clients.begin(), m_clients.end(),
                                         [](const Record& a, const Record& b) { return a.last < b.last; });
    m_clients.erase(oldest);
}

} // namespace quorvel
