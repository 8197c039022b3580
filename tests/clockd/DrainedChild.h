// A child program whose output a thread of its own keeps reading, for a
// child that talks the whole case long (a receiver printing a line an event):
// a Process read only while the case waits on it would stop on a full pipe.
#pragma once

#include "tests/cli/ChildProcess.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DrainedChild {
public:
    DrainedChild(const char *program, std::vector<std::string> args, const std::vector<std::string> &env = {})
        : m_process(program, std::move(args), env), m_thread([this] { run(); })
    {
    }
    ~DrainedChild()
    {
        m_stop = true;
        m_thread.join();
    }
    DrainedChild(const DrainedChild &) = delete;
    DrainedChild &operator=(const DrainedChild &) = delete;

    pid_t pid() const { return m_pid; }
    bool started() const { return m_pid > 0; }

    std::string out() const
    {
        std::lock_guard lock(m_mutex);
        return m_out;
    }
    std::string err() const
    {
        std::lock_guard lock(m_mutex);
        return m_err;
    }
    // Until done(standard output, standard error) holds or the wait is over.
    bool waitFor(const std::function<bool(const std::string &, const std::string &)> &done,
                 std::chrono::milliseconds wait)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, wait, [&] { return done(m_out, m_err); });
    }
    bool waitOut(const std::string &what, std::chrono::milliseconds wait)
    {
        return waitFor(
            [&](const std::string &out, const std::string &) { return out.find(what) != out.npos; }, wait);
    }
    // Lines of standard output that begin with `start`.
    int linesStartingWith(const std::string &start) const
    {
        std::lock_guard lock(m_mutex);
        int n = 0;
        for (size_t at = 0; at < m_out.size();) {
            const size_t end = m_out.find('\n', at);
            if (m_out.compare(at, start.size(), start) == 0 && end != std::string::npos)
                ++n;
            at = end == std::string::npos ? m_out.size() : end + 1;
        }
        return n;
    }

private:
    void run()
    {
        // Process's reading asks done() at least every 100 ms: each time it
        // hands on what came, until the holder lets go.
        m_process.readUntilDone(
            [this] {
                std::lock_guard lock(m_mutex);
                if (m_process.outText.size() != m_out.size() || m_process.errText.size() != m_err.size()) {
                    // The texts only grow: what is new is appended.
                    m_out.append(m_process.outText, m_out.size());
                    m_err.append(m_process.errText, m_err.size());
                    m_changed.notify_all();
                }
                return m_stop.load();
            },
            std::chrono::hours(24 * 365));
    }

    Process m_process;
    const pid_t m_pid = m_process.pid;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_out, m_err;
    std::atomic<bool> m_stop{false};
    std::thread m_thread; // last: it starts once the rest is made
};
