// Threads of their own for the listener's handlers that take long (a
// password's check, a terminal's answer), with a bounded queue: the
// listener's threads hand such a request over and go on serving the others.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Clockd {

class HttpWorkers {
public:
    // threads run the jobs; at most `queued` more wait for one.
    HttpWorkers(unsigned threads, size_t queued);
    // stop()
    ~HttpWorkers();
    HttpWorkers(const HttpWorkers &) = delete;
    HttpWorkers &operator=(const HttpWorkers &) = delete;

    // Queues the job, first calling accepted() (with the queue held, so that
    // no thread starts the job before accepted() has returned); false, with
    // neither called, when the queue is full or the workers stop.
    bool post(std::function<void()> job, const std::function<void()> &accepted);
    // Runs every job queued, then ends the threads; later posts are refused.
    void stop();

private:
    void run();

    const size_t m_queued;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    size_t m_running = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace Clockd
