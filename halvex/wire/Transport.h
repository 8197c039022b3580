// The byte channel under a connection: a serial port, a TCP socket, or an
// in-memory pair for tests. Every wait is bounded by a deadline on the
// monotonic clock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace hxwire {

using Deadline = std::chrono::steady_clock::time_point;

enum class IoStatus {
    Ok,
    TimedOut,
    Closed, // the peer closed the connection (or the channel was closed)
    Error,  // the system reported an error
};

// Waits for the poll events (POLLIN, POLLOUT) on fd until the deadline: Ok
// when ready, TimedOut, Closed on hang-up without data while reading, Error.
IoStatus waitFor(int fd, short events, Deadline deadline);

class Transport {
public:
    virtual ~Transport() = default;
    // Writes every byte before the deadline.
    virtual IoStatus writeAll(std::span<const std::uint8_t> bytes, Deadline deadline) = 0;
    // Waits until at least one byte is there or the deadline passes, then reads
    // what is there (at most buffer.size()); got is the number read.
    virtual IoStatus readSome(std::span<std::uint8_t> buffer, Deadline deadline,
                              std::size_t &got) = 0;
    // Drops whatever has arrived and not been read.
    virtual void discardInput() = 0;
    virtual void close() = 0;
};

// Over a file descriptor (serial port or socket), which it switches to
// non-blocking mode. With ownsFd it closes the descriptor in close() and on
// destruction; without, it never does.
class FdTransport final : public Transport {
public:
    FdTransport(int fd, bool ownsFd);
    ~FdTransport() override;
    FdTransport(const FdTransport &) = delete;
    FdTransport &operator=(const FdTransport &) = delete;

    IoStatus writeAll(std::span<const std::uint8_t> bytes, Deadline deadline) override;
    IoStatus readSome(std::span<std::uint8_t> buffer, Deadline deadline,
                      std::size_t &got) override;
    void discardInput() override;
    void close() override;

    int fd() const { return fd_; }
    // Waits until there is something to read (or the peer hung up): Ok,
    // TimedOut, or Error. Waiting first spares a read that would find
    // nothing right after a request went out.
    IoStatus waitReadable(Deadline deadline);
    // Stops close() and the destructor from closing the descriptor (used when
    // someone else closed it already and the number may be in use again).
    void release() { ownsFd_.store(false); }

private:
    int fd_;
    std::atomic<bool> ownsFd_;
    bool isSocket_ = false;
    bool isTty_ = false;
};

// Two connected in-memory ends: what one writes the other reads. Thread-safe;
// closing either end makes reads on the other report Closed once its bytes
// are used up.
std::pair<std::unique_ptr<Transport>, std::unique_ptr<Transport>> makeMemoryPair();

} // namespace hxwire
