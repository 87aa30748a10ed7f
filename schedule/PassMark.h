#pragma once

#include <cstdint>
#include <optional>

namespace quorvel {

// Which seconds an executor pass does. A pass does its own second, and the
// one before it when two ticks came two seconds apart; longer gaps between
// passes are not made up. A pass whose work no commit kept (another program
// held the write lock, say) leaves its seconds owed: the next passes do them
// first, as long as they are no older than a minute.
class CPassMark {
public:
    static constexpr int64_t kCatchUpSeconds = 60;

    // The first second the pass at now does; it does every second from there
    // to now.
    int64_t FirstSecond(int64_t now) const;
    // The pass at now was kept, or had nothing to keep: its seconds are done.
    void Done(int64_t now);
    // The pass that began at first could not commit: the mark stays, and the
    // seconds from first on are owed.
    void Failed(int64_t first);
    // True once for every stretch of passes that could not commit: at the
    // first pass at which owed seconds are older than a minute and so are
    // given up.
    bool TakeOverdueReport(int64_t now);
    // Seconds no commit kept are waiting to be done again.
    bool Owes() const { return m_owedFrom.has_value(); }

private:
    std::optional<int64_t> m_last;      // the second of the last pass done
    std::optional<int64_t> m_owedFrom;  // the first second no commit kept
    bool m_overdueReported = false;
};

} // namespace quorvel
