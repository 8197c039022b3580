// A crowd of slow clients on loopback (slowloris): each holds a connection to
// the listener open by sending its request's head a byte at a time, never
// ending it. They come from several loopback addresses, so that a limit of
// connections per address does not simply close them; a thread of their own
// sends each one byte a second, for a bounded time.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace clockdtest {

// Raises this process's limit of open files to at least `wanted` where its
// hard limit allows; false when it does not.
inline bool openFilesAtLeast(rlim_t wanted)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur >= wanted)
        return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
        return false;
    limit.rlim_cur = wanted;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

class SlowClients {
public:
    // count connections to 127.0.0.1:port, perAddress of them from each of
    // 127.0.0.2, 127.0.0.3, ...
    SlowClients(unsigned short port, int count, int perAddress)
    {
        for (int i = 0; i < count; ++i) {
            const int fd = connectFrom(port, 2 + i / perAddress);
            if (fd < 0)
                break;
            m_fds.push_back(fd);
        }
        for (int fd : m_fds)
            sendNext(fd, 0);
        m_thread = std::thread([this] { trickle(); });
    }
    ~SlowClients()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
        for (int fd : m_fds)
            ::close(fd);
    }
    SlowClients(const SlowClients &) = delete;
    SlowClients &operator=(const SlowClients &) = delete;

    int connected() const { return static_cast<int>(m_fds.size()); }
    // Connections the server has closed (a byte could not be sent).
    int closed() const { return m_closed.load(); }

private:
    // A request's head that never ends: a header line that grows by a byte
    // each second, which takes hours to reach any header limit.
    static char byteAt(size_t index)
    {
        static const std::string head = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        return index < head.size() ? head[index] : 'a';
    }

    static int connectFrom(unsigned short port, int host)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl((127u << 24) | static_cast<unsigned>(host));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    bool sendNext(int fd, size_t index)
    {
        const char byte = byteAt(index);
        return ::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
    }

    // One byte a second on each connection, for at most five minutes: the
    // pace is the attack's own, nothing a test waits for.
    void trickle()
    {
        std::vector<bool> open(m_fds.size(), true);
        for (size_t round = 1; round <= 300; ++round) {
            std::unique_lock lock(m_mutex);
            if (m_wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_stop; }))
                return;
            lock.unlock();
            for (size_t i = 0; i < m_fds.size(); ++i)
                if (open[i] && !sendNext(m_fds[i], round)) {
                    open[i] = false;
                    ++m_closed;
                }
        }
    }

    std::vector<int> m_fds;
    std::atomic<int> m_closed{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace clockdtest
