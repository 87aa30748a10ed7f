/*
 * Runs each posted job inline or on one thread that drains two queues; both paths lock the port
 * before fetching the board, so it stays the same throughout the job.
 */
#include "engine/BoardWorker.h"

namespace quorvel {

CBoardWorker::CBoardWorker(Board board, CPortMutex& portMutex)
    : m_board(std::move(board)), m_portMutex(portMutex)
{
}

CBoardWorker::~CBoardWorker()
{
    Stop();
}

void CBoardWorker::Start()
{
    if (Threaded())
        return;
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
}

void CBoardWorker::Stop()
{
    if (!Threaded())
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
        m_polls.clear();
    }
    m_wake.notify_one();
    m_thread.join();
}

void CBoardWorker::Post(Lane lane, Job job)
{
    // An inline job overtakes whatever is queued, and the port mutex must let its holder lock it
    // again.
    if (!Threaded() || m_portMutex.HeldHere()) {
        const std::lock_guard port(m_portMutex);
        job(m_board(), true);
        return;
    }
    {
        const std::lock_guard lock(m_mutex);
        (lane == Lane::Asked ? m_asked : m_polls).push_back(std::move(job));
    }
    m_wake.notify_one();
}

void CBoardWorker::Run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_asked.empty() || !m_polls.empty(); });
            // With stop set and two asked jobs queued, both still run before the thread returns.
            if (m_stop && m_asked.empty())
                return;
            std::deque<Job>& lane = m_asked.empty() ? m_polls : m_asked;
            job = std::move(lane.front());
            lane.pop_front();
        }
        // The queue lock is already released here, so Post never waits out a slow request.
        const std::lock_guard port(m_portMutex);
        job(m_board(), false);
    }
}

} // namespace quorvel
