#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace quorvel {

// Guards the open board: held by whoever opens, closes or checks it, and by
// the board thread for each request. Recursive, and it knows whether the
// calling thread holds it: a read-back asked for in the middle of a check
// then runs at once, between the check's own requests, as it would without
// a board thread.
class CPortMutex {
public:
    void lock()
    {
        m_mutex.lock();
        if (m_depth++ == 0)
            m_owner = std::this_thread::get_id();
    }

    void unlock()
    {
        if (--m_depth == 0)
            m_owner = std::thread::id();
        m_mutex.unlock();
    }

    bool HeldHere() const { return m_owner == std::this_thread::get_id(); }

private:
    std::recursive_mutex m_mutex;
    int m_depth = 0;  // changed only by the holder
    std::atomic<std::thread::id> m_owner;
};

} // namespace quorvel
