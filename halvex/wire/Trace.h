// The wire trace: one text line per frame sent or received and per time-out,
// resynchronisation or check failure, written by the library (HALVEX_TRACE)
// and by the emulator (--trace) in the same format, for field support.
#pragma once

#include "halvex/wire/Frame.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace hxwire {

enum class TraceDirection { Sent, Received };

// Payload bytes shown in hex on a frame line; the rest is only counted.
inline constexpr std::size_t kTracePayloadShown = 64;

// "2026-12-16T05:10:00.123Z h=5 >> dev=01 READ_TIME seq=12 flags=01 st=0 len=7 data=..."
std::string formatTraceFrame(int handle, TraceDirection direction, const FrameHeader &header,
                             std::span<const std::uint8_t> payload);
// "2026-12-16T05:10:00.123Z h=5 !! dev=01 READ_TIME seq=12 time-out: no answer within 1000 ms"
// device, command or sequence below 0 are left out.
std::string formatTraceEvent(int handle, int device, int command, int sequence,
                             std::string_view what);

// An open trace file. Lines from several threads never mix: each goes out in
// one append write.
class TraceFile {
public:
    // Opens (creates, appends to) path, readable by its owner only: a trace
    // holds card numbers. Null when it cannot be opened or is not a plain file.
    static std::unique_ptr<TraceFile> open(const std::string &path);
    ~TraceFile();
    TraceFile(const TraceFile &) = delete;
    TraceFile &operator=(const TraceFile &) = delete;

    void frame(int handle, TraceDirection direction, const FrameHeader &header,
               std::span<const std::uint8_t> payload);
    // The same for an encoded frame (as it goes on the line).
    void encodedFrame(int handle, TraceDirection direction, std::span<const std::uint8_t> bytes);
    void event(int handle, int device, int command, int sequence, std::string_view what);

private:
    explicit TraceFile(int fd) : m_fd(fd) {}
    void writeLine(const std::string &line);

    int m_fd;
    std::mutex m_mutex;
};

} // namespace hxwire
