// The wire trace's line format and its append-only file.
#include "halvex/wire/Trace.h"

#include "halvex/wire/Commands.h"

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hxwire {
namespace {

void appendTime(std::string &out)
{
    // One millisecond count supplies both the whole seconds and the fraction, so the two cannot
    // disagree: 1500 ms gives second 1 and ".500".
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
    const std::time_t secs = static_cast<std::time_t>(ms.count() / 1000);
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char buf[40];
    const int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                tm.tm_sec, static_cast<int>(ms.count() % 1000));
    // snprintf's return value serves as the length, so the text has to fit buf; with a four-digit
    // year it is 24 characters.
    out.append(buf, static_cast<std::size_t>(n));
}

void appendHex(std::string &out, unsigned value)
{
    static const char digits[] = "0123456789ABCDEF";
    out.push_back(digits[(value >> 4) & 0xF]);
    out.push_back(digits[value & 0xF]);
}

void appendPrefix(std::string &out, int handle, const char *arrow)
{
    appendTime(out);
    out += " h=";
    out += std::to_string(handle);
    out += ' ';
    out += arrow;
}

// Each part brings its own leading space, so a negative value drops it without leaving a gap,
// while 0 is still printed.
void appendAddress(std::string &out, int device, int command, int sequence)
{
    if (device >= 0) {
        out += " dev=";
        appendHex(out, static_cast<unsigned>(device));
    }
    if (command >= 0) {
        out += ' ';
        out += commandName(static_cast<std::uint8_t>(command));
    }
    if (sequence >= 0) {
        out += " seq=";
        out += std::to_string(sequence);
    }
}

} // namespace

std::string formatTraceFrame(int handle, TraceDirection direction, const FrameHeader &header,
                             std::span<const std::uint8_t> payload)
{
    std::string out;
    // Room for 64 payload bytes at two digits each plus 120 for the rest; a longer line would
    // merely grow the string.
    out.reserve(120 + 2 * kTracePayloadShown);
    appendPrefix(out, handle, direction == TraceDirection::Sent ? ">>" : "<<");
    appendAddress(out, header.device, header.command, header.sequence);
    out += " flags=";
    appendHex(out, header.flags);
    out += " st=";
    out += std::to_string(header.status);
    out += " len=";
    out += std::to_string(payload.size());
    if (!header.checkOk)
        out += " check=BAD";
    if (!payload.empty()) {
        out += " data=";
        // len= above carries the full size, so a cut stays visible: 100 bytes give len=100, 128
        // hex digits and then "...".
        const std::size_t shown = payload.size() < kTracePayloadShown ? payload.size()
                                                                      : kTracePayloadShown;
        for (std::size_t i = 0; i < shown; ++i)
            appendHex(out, payload[i]);
        if (shown < payload.size())
            out += "...";
    }
    out += '\n';
    return out;
}

std::string formatTraceEvent(int handle, int device, int command, int sequence,
                             std::string_view what)
{
    std::string out;
    appendPrefix(out, handle, "!!");
    appendAddress(out, device, command, sequence);
    out += ' ';
    out += what;
    out += '\n';
    return out;
}

std::unique_ptr<TraceFile> TraceFile::open(const std::string &path)
{
    if (path.empty())
        return nullptr;
    // O_APPEND places each write at the current end of the file, O_NOFOLLOW refuses a path whose
    // last part is a symbolic link, and O_CLOEXEC keeps the descriptor out of programs started by
    // exec.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                          0600);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    // Checked on the open descriptor, not the path, so the answer concerns the very object that
    // will be written; a device or FIFO is closed again here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<TraceFile>(new TraceFile(fd));
}

TraceFile::~TraceFile() { ::close(m_fd); }

// The lock is held over all retries, so a line finished in several writes is not split by another
// thread using this object. Failures are dropped without telling the caller.
void TraceFile::writeLine(const std::string &line)
{
    std::lock_guard lock(m_mutex);
    std::size_t done = 0;
    // Bounded: a write that makes no progress ends the line.
    for (int tries = 0; done < line.size() && tries < 16; ++tries) {
        const ssize_t n = ::write(m_fd, line.data() + done, line.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR)
            return;
    }
}

void TraceFile::frame(int handle, TraceDirection direction, const FrameHeader &header,
                      std::span<const std::uint8_t> payload)
{
    writeLine(formatTraceFrame(handle, direction, header, payload));
}

void TraceFile::encodedFrame(int handle, TraceDirection direction,
                             std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < kHeaderSize + kTrailerSize) {
        // Too short to hold header and trailer, so the fixed positions below cannot be read; -1
        // leaves out device, command and sequence.
        event(handle, -1, -1, -1, "short frame of " + std::to_string(bytes.size()) + " bytes");
        return;
    }
    FrameHeader h;
    h.device = bytes[1];
    h.command = bytes[2];
    h.sequence = bytes[3];
    h.flags = bytes[4];
    h.status = bytes[5];
    const auto payload = bytes.subspan(kHeaderSize, bytes.size() - kHeaderSize - kTrailerSize);
    // The check covers everything but the first byte and the last two: in a 20-byte frame, bytes 1
    // to 17 are compared with byte 18. A mismatch still logs the frame, marked check=BAD.
    h.checkOk = xorCheck(bytes.subspan(1, bytes.size() - 3)) == bytes[bytes.size() - 2];
    frame(handle, direction, h, payload);
}

void TraceFile::event(int handle, int device, int command, int sequence, std::string_view what)
{
    writeLine(formatTraceEvent(handle, device, command, sequence, what));
}

} // namespace hxwire
