#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <cstddef>

namespace quorvel {

// Slows password guessing. A client is an IPv4 address or an IPv6 /64 (one
// host's share of a network, which it can rotate through at will). After a
// failed login the client waits 1 s, twice as long after each further
// failure, up to 60 s; a success clears it. A burst of failures ends once the
// client has been quiet for its wait and a minute more; the first failure of
// each burst is the one to report.
//
// Across all clients, checks draw on a small budget that comes back slowly:
// while it is spent a client that failed lately is not checked at all, and the
// others share one check a second, so a flood from many addresses guesses
// little more than one from a single address. A client that logged in lately
// and has not failed since is not held by the budget.
//
// The tables are bounded, the quietest entries dropped first, so a flood of
// addresses cannot grow them.
class CLoginThrottle {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    static constexpr std::chrono::seconds kFirstWait{1};
    static constexpr std::chrono::seconds kLongestWait{60};
    static constexpr std::chrono::seconds kBurstQuiet{60};
    static constexpr size_t kMaxAddresses = 1024;
    // Checks of all clients before the budget is spent, and one back each
    // kBudgetBack.
    static constexpr int kBudget = 10;
    static constexpr std::chrono::seconds kBudgetBack{6};
    // While the budget is spent, clients without a recent failure share one
    // check each kSharedEvery.
    static constexpr std::chrono::seconds kSharedEvery{1};
    // Clients that logged in lately, kept for as long as a session lasts.
    static constexpr size_t kMaxKnown = 64;
    static constexpr std::chrono::hours kKnownFor{12};

    // The client an address belongs to: the address itself, or for IPv6 its
    // /64 as "prefix::/64".
    static QString Client(const QString& address);

    // How long the client must still wait before its next try; zero when it
    // may try now.
    Duration Wait(const QString& client, TimePoint now) const;
    // Failed within its burst.
    bool Failing(const QString& client, TimePoint now) const;
    // Logged in lately and not failed since.
    bool Known(const QString& client, TimePoint now) const;
    // How long until a check of this client is let past the budget; zero
    // when it may be checked now (given its own wait is over).
    Duration BudgetWait(const QString& client, TimePoint now);
    // A check of the client starts: it draws on the budget.
    void Started(const QString& client, TimePoint now);

    // Counts a failure; true when it starts a burst.
    bool Failed(const QString& client, TimePoint now);
    void Succeeded(const QString& client, TimePoint now);

    size_t Size() const { return size_t(m_clients.size()); }
    size_t KnownSize() const { return size_t(m_known.size()); }

private:
    struct Record {
        int failures = 0;
        TimePoint last{};  // the last failure
        Duration wait{};   // after it
    };
    bool BurstOver(const Record& record, TimePoint now) const;
    void MakeRoom(TimePoint now);
    void Refill(TimePoint now);

    QHash<QString, Record> m_clients;
    QHash<QString, TimePoint> m_known;  // when each logged in last
    int m_budget = kBudget;
    TimePoint m_budgetAt{};  // counted up to here
    bool m_budgetStarted = false;
    TimePoint m_lastShared{};
    bool m_sharedUsed = false;
};

} // namespace quorvel
