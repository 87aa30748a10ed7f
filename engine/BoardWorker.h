#pragma once

#include "device/BoardDevice.h"
#include "engine/PortMutex.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvel {

// Runs board requests one at a time, on a thread of their own once Start is
// called and on the caller's thread before. A module that takes its whole
// time-out to answer then costs that time here, not in the window or in the
// ticks of the schedule and the LAN service.
//
// Two lanes: what someone asked for (a switching, a read-back) goes first;
// the periodic reads of the outputs and inputs run only when nothing else
// waits. Within a lane the order of posting is kept.
class CBoardWorker {
public:
    // The board a job runs on, or null; read on the worker's thread with
    // portMutex held, which is also held by whoever changes the board.
    using Board = std::function<IBoardDevice*()>;
    // here: the job runs on the thread that posted it.
    using Job = std::function<void(IBoardDevice* board, bool here)>;
    enum class Lane { Asked, Poll };

    CBoardWorker(Board board, CPortMutex& portMutex);
    ~CBoardWorker();

    CBoardWorker(const CBoardWorker&) = delete;
    CBoardWorker& operator=(const CBoardWorker&) = delete;

    // From now on jobs run on the worker's thread.
    void Start();
    bool Threaded() const { return m_thread.joinable(); }
    // Ends the thread once the jobs asked for are done (a switching that
    // waits is still made); the periodic reads that wait are dropped. Later
    // jobs run on the caller's thread again.
    void Stop();

    // Runs job at once on this thread while there is no board thread, or
    // while this thread holds the port (a check in progress).
    void Post(Lane lane, Job job);

private:
    void Run();

    Board m_board;
    CPortMutex& m_portMutex;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_asked;
    std::deque<Job> m_polls;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace quorvel
