#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <cstddef>

namespace quorvel {

// Slows password guessing per client address: after a failed login the
// address waits 1 s, twice as long after each further failure, up to 60 s;
// a success clears it. A burst of failures ends once the address has been
// quiet for its wait and a minute more; the first failure of each burst is
// the one to report. At most kMaxAddresses are kept, the quietest dropped
// first, so a flood of addresses cannot grow the table.
class CLoginThrottle {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    static constexpr std::chrono::seconds kFirstWait{1};
    static constexpr std::chrono::seconds kLongestWait{60};
    static constexpr std::chrono::seconds kBurstQuiet{60};
    static constexpr size_t kMaxAddresses = 1024;

    // How long the address must still wait before its next try; zero when
    // it may try now.
    Duration Wait(const QString& address, TimePoint now) const;

    // Counts a failure; true when it starts a burst.
    bool Failed(const QString& address, TimePoint now);
    void Succeeded(const QString& address) { m_addresses.remove(address); }

    size_t Size() const { return size_t(m_addresses.size()); }

private:
    struct Record {
        int failures = 0;
        TimePoint last{};  // the last failure
        Duration wait{};   // after it
    };
    bool BurstOver(const Record& record, TimePoint now) const;
    void MakeRoom(TimePoint now);

    QHash<QString, Record> m_addresses;
};

} // namespace quorvel
