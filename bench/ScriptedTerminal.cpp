/*
 * Encodes the whole answer to READ_ALL in the constructor, then serves a single connection from a
 * thread that decodes requests and sends bytes back. stream_ and frameStarts_ are complete before
 * the thread starts; later only the thread changes bytes of stream_, never its size. The
 * destructor shuts the sockets down to wake the thread from accept or read, and joins it before
 * closing the listener.
 */
#include "bench/ScriptedTerminal.h"

#include "bench/RawLoopback.h"

#include "halvex/wire/Commands.h"
#include "halvex/wire/Frame.h"
#include "halvex/wire/Payloads.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

using namespace hxwire;

ScriptedTerminal::ScriptedTerminal(std::size_t records, std::size_t perFrame)
{
    Record r;
    setFieldText(r.card, "0012345678");
    r.time = {2026, 6, 1, 8, 30, 0};
    setFieldText(r.version, "V1");
    Bytes payload;
    // The second condition gives an empty download its one frame. 150 records at 64 a frame make
    // frames of 64, 64 and 22, and the first two carry kFlagMore. perFrame must be above 0, or
    // first would not advance.
    for (std::size_t first = 0; first < records || first == 0; first += perFrame) {
        const std::size_t n = std::min(perFrame, records - first);
        payload.clear();
        appendBatchHeader({static_cast<std::uint32_t>(records), static_cast<std::uint32_t>(first),
                           static_cast<std::uint16_t>(n)},
                          payload);
        for (std::size_t i = 0; i < n; ++i) {
            r.serialNo = static_cast<std::int32_t>(first + i);
            appendRecord(r, true, payload);
        }
        const bool more = first + n < records;
        // Noted before the frame is appended, so it is the offset of the frame's first byte, where
        // serve() patches it.
        frameStarts_.push_back(stream_.size());
        appendFrame(1, code(Command::ReadAll), 0,
                    static_cast<std::uint8_t>(kFlagReply | kFlagVerify | (more ? kFlagMore : 0)), 0,
                    payload, stream_);
        if (records == 0)
            break;
    }
    listener_ = listenLoopback(&port_);
    thread_ = std::thread([this] { serve(); });
}

ScriptedTerminal::~ScriptedTerminal()
{
    ::shutdown(listener_, SHUT_RDWR);
    if (peer_ >= 0)
        ::shutdown(peer_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
}

void ScriptedTerminal::serve()
{
    peer_ = ::accept(listener_, nullptr, nullptr);
    if (peer_ < 0)
        return;
    const int one = 1;
    ::setsockopt(peer_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    FrameDecoder decoder;
    std::vector<std::uint8_t> in(4096), out;
    for (;;) {
        const ssize_t n = ::read(peer_, in.data(), in.size());
        if (n <= 0)
            break;
        decoder.feed({in.data(), static_cast<std::size_t>(n)});
        // One read may bring part of a frame or several frames; the decoder is kept across reads,
        // and this loop answers each complete frame.
        while (auto f = decoder.next()) {
            const std::uint8_t flags = kFlagReply | (f->flags & kFlagVerify);
            if (f->command == code(Command::ReadAll)) {
                // Only the sequence number differs: it and the header check
                // change by the same XOR, so the frame check stays right.
                for (std::size_t at : frameStarts_) {
                    // The sequence number must be written first, because the check at offset 8
                    // covers bytes 0 to 7.
                    stream_[at + 3] = f->sequence;
                    stream_[at + 8] = xorCheck({stream_.data() + at, 8});
                }
                std::size_t done = 0;
                // A send may take only part of a long stream, so it goes on from where the last
                // one stopped.
                while (done < stream_.size()) {
                    const ssize_t w = ::send(peer_, stream_.data() + done, stream_.size() - done,
                                             MSG_NOSIGNAL);
                    if (w <= 0)
                        return;
                    done += static_cast<std::size_t>(w);
                }
                continue;
            }
            out.clear();
            const Bytes payload = f->command == code(Command::ReadTime)
                                      ? encodeDateTime({2026, 6, 1, 8, 30, 0})
                                      : Bytes{};
            appendFrame(f->device, f->command, f->sequence, flags, 0, payload, out);
            if (::send(peer_, out.data(), out.size(), MSG_NOSIGNAL) <= 0)
                return;
        }
    }
    ::close(peer_);
}

} // namespace bench
