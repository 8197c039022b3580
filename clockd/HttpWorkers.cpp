// The workers' queue: jobs taken in order by whichever thread is free.
#include "clockd/HttpWorkers.h"

namespace Clockd {

HttpWorkers::HttpWorkers(unsigned threads, size_t queued) : m_queued(queued)
{
    for (unsigned i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { run(); });
}

HttpWorkers::~HttpWorkers() { stop(); }

bool HttpWorkers::post(std::function<void()> job, const std::function<void()> &accepted)
{
    {
        std::lock_guard lock(m_mutex);
        // The jobs running and those waiting, within a job a thread and the queue.
        if (m_stopping || m_jobs.size() + m_running >= m_threads.size() + m_queued)
            return false;
        accepted();
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
    return true;
}

void HttpWorkers::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread &t : m_threads)
        if (t.joinable())
            t.join();
}

void HttpWorkers::run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            ++m_running;
        }
        job();
        std::lock_guard lock(m_mutex);
        --m_running;
    }
}

} // namespace Clockd
