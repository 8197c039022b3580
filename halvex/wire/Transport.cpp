/*
 * Moves bytes under an absolute deadline, either over a file descriptor or between two ends in
 * memory. The descriptor side tries the read or write first and goes to poll only when the kernel
 * would block, so it depends on the non-blocking mode set at construction. The memory side crosses
 * two queues, each with its own lock and condition variable, so that what one end writes the other
 * reads. Both report a finished peer as Closed, apart from TimedOut.
 */
#include "halvex/wire/Transport.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace hxwire {
namespace {

int millisecondsLeft(Deadline deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return 0;
    // Rounded up so that poll does not wake just before the deadline: 2.7 ms left truncates to 2
    // and gives 3. Waits over ten minutes are cut to 600000 and resumed by the caller's loop.
    return left.count() > 600000 ? 600000 : static_cast<int>(left.count()) + 1;
}

} // namespace

IoStatus waitFor(int fd, short events, Deadline deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        // Worked out anew on each pass, so interruptions by signals do not lengthen the total
        // wait.
        const int ms = millisecondsLeft(deadline);
        const int n = ::poll(&p, 1, ms);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return IoStatus::Error;
        }
        if (n == 0) {
            // A zero from poll may only mean that a capped wait ran out, so the clock decides
            // whether this is a time-out.
            if (std::chrono::steady_clock::now() >= deadline)
                return IoStatus::TimedOut;
            continue;
        }
        // Tested before the hang-up flags: when the peer leaves with data still queued, poll can
        // report both, and the data must be read first.
        if (p.revents & events)
            return IoStatus::Ok;
        if (p.revents & POLLNVAL)
            return IoStatus::Error;
        if (p.revents & (POLLHUP | POLLERR))
            return (events & POLLIN) ? IoStatus::Closed : IoStatus::Error;
    }
}

FdTransport::FdTransport(int fd, bool ownsFd) : fd_(fd), ownsFd_(ownsFd)
{
    if (fd_ >= 0) {
        const int fl = ::fcntl(fd_, F_GETFL);
        // Without O_NONBLOCK a read or write could block past its deadline. The flag belongs to
        // the open file description, so duplicates of the descriptor see it too, even when it is
        // not owned here.
        if (fl >= 0)
            ::fcntl(fd_, F_SETFL, fl | O_NONBLOCK);
        struct stat st {};
        isSocket_ = ::fstat(fd_, &st) == 0 && S_ISSOCK(st.st_mode);
        isTty_ = ::isatty(fd_) == 1;
    }
}

FdTransport::~FdTransport() { close(); }

// After any result but Ok, part of the bytes may already have gone out; the count is not reported.
IoStatus FdTransport::writeAll(std::span<const std::uint8_t> bytes, Deadline deadline)
{
    if (fd_ < 0)
        return IoStatus::Closed;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send() with MSG_NOSIGNAL: a peer that has gone must give EPIPE, not
        // kill the calling program with SIGPIPE.
        const ssize_t n = isSocket_
                              ? ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                              : ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const IoStatus s = waitFor(fd_, POLLOUT, deadline);
            if (s != IoStatus::Ok)
                return s;
            continue;
        }
        return (n < 0 && (errno == EPIPE || errno == ECONNRESET)) ? IoStatus::Closed
                                                                   : IoStatus::Error;
    }
    return IoStatus::Ok;
}

// Data already waiting is returned even if the deadline has passed, since the read comes before
// any wait. The buffer must not be empty: a zero-byte read would be taken for a hang-up.
IoStatus FdTransport::readSome(std::span<std::uint8_t> buffer, Deadline deadline,
                               std::size_t &got)
{
    got = 0;
    if (fd_ < 0)
        return IoStatus::Closed;
    bool pollSaidReadable = false;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return IoStatus::Ok;
        }
        // A raw tty (VMIN 0) reads 0 bytes when nothing is there; only after
        // poll said it was readable does 0 mean the other side hung up.
        if (n == 0 && (!isTty_ || pollSaidReadable))
            return IoStatus::Closed;
        if (n < 0 && errno == EINTR)
            continue;
        // A zero gets here only from a tty's first empty read. The flag may be set before the wait
        // because only a successful wait leads back to the read.
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            pollSaidReadable = true;
            const IoStatus s = waitFor(fd_, POLLIN, deadline);
            if (s != IoStatus::Ok)
                return s;
            continue;
        }
        return errno == ECONNRESET ? IoStatus::Closed : IoStatus::Error;
    }
}

IoStatus FdTransport::waitReadable(Deadline deadline)
{
    if (fd_ < 0)
        return IoStatus::Closed;
    const IoStatus s = waitFor(fd_, POLLIN, deadline);
    return s == IoStatus::Closed ? IoStatus::Ok : s; // the read reports the hang-up
}

void FdTransport::discardInput()
{
    if (fd_ < 0)
        return;
    if (isTty_)
        ::tcflush(fd_, TCIFLUSH);
    // Also for a tty: what the line discipline had not yet taken is read off.
    std::uint8_t sink[4096];
    // Bounded at 256 reads of 4096 bytes, 1 MiB, so a peer that keeps sending cannot hold the
    // caller here.
    for (int i = 0; i < 256; ++i) {
        const ssize_t n = ::read(fd_, sink, sizeof sink);
        if (n <= 0)
            break;
    }
}

void FdTransport::close()
{
    if (fd_ >= 0 && ownsFd_.load())
        ::close(fd_);
    // Makes a repeated close, including the destructor's, do nothing, and later reads and writes
    // return Closed. A descriptor that is not owned stays open.
    fd_ = -1;
}

namespace {

// One direction of the pair; mutex guards both bytes and closed.
struct Channel {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::uint8_t> bytes;
    bool closed = false;
};

struct MemoryShared {
    Channel aToB, bToA;
};

// The shared pointer keeps both channels alive for the references in_ and out_, even after the
// other end is destroyed.
class MemoryEnd final : public Transport {
public:
    MemoryEnd(std::shared_ptr<MemoryShared> shared, Channel &in, Channel &out)
        : shared_(std::move(shared)), in_(in), out_(out)
    {
    }
    ~MemoryEnd() override { close(); }

    // The deadline goes unused because the queue has no size limit, so a write never waits for
    // room.
    IoStatus writeAll(std::span<const std::uint8_t> bytes, Deadline) override
    {
        std::lock_guard lock(out_.mutex);
        if (out_.closed)
            return IoStatus::Closed;
        out_.bytes.insert(out_.bytes.end(), bytes.begin(), bytes.end());
        out_.ready.notify_all();
        return IoStatus::Ok;
    }

    IoStatus readSome(std::span<std::uint8_t> buffer, Deadline deadline,
                      std::size_t &got) override
    {
        got = 0;
        std::unique_lock lock(in_.mutex);
        if (!in_.ready.wait_until(lock, deadline,
                                  [&] { return !in_.bytes.empty() || in_.closed; }))
            return IoStatus::TimedOut;
        // Closed is reported only once the queue is drained, so bytes written before the close
        // still arrive.
        if (in_.bytes.empty())
            return IoStatus::Closed;
        while (got < buffer.size() && !in_.bytes.empty()) {
            buffer[got++] = in_.bytes.front();
            in_.bytes.pop_front();
        }
        return IoStatus::Ok;
    }

    void discardInput() override
    {
        std::lock_guard lock(in_.mutex);
        in_.bytes.clear();
    }

    void close() override
    {
        // Closing both directions wakes a peer blocked in a read and makes its writes fail. The
        // locks are taken one at a time, so two ends closing together, in opposite order, cannot
        // deadlock.
        for (Channel *c : {&in_, &out_}) {
            std::lock_guard lock(c->mutex);
            c->closed = true;
            c->ready.notify_all();
        }
    }

private:
    std::shared_ptr<MemoryShared> shared_;
    Channel &in_;
    Channel &out_;
};

} // namespace

std::pair<std::unique_ptr<Transport>, std::unique_ptr<Transport>> makeMemoryPair()
{
    auto shared = std::make_shared<MemoryShared>();
    auto a = std::make_unique<MemoryEnd>(shared, shared->bToA, shared->aToB);
    auto b = std::make_unique<MemoryEnd>(shared, shared->aToB, shared->bToA);
    return {std::move(a), std::move(b)};
}

} // namespace hxwire
