// Bytes from the library, as the emulator takes them. The input is either fed
// raw, or (first byte even) read as a list of requests - command, flags,
// length, payload - that are framed properly for terminal 1, so that the
// fuzzer reaches every command handler and not only the frame decoder.
#include "halvex/wire/Frame.h"
#include "sim/LineSession.h"
#include "sim/TerminalState.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::vector<sim::TerminalState> terminals{sim::makeTerminal(1), sim::makeTerminal(5)};
    terminals[0].addRecord(sim::SwipeRecord{});
    sim::LineSession session(terminals);
    std::vector<std::vector<std::uint8_t>> replies;
    auto drainStream = [&] {
        std::vector<std::uint8_t> frame;
        for (int i = 0; i < 64 && session.nextStreamFrame(frame); ++i) {
        }
    };
    if (data[0] & 1) {
        session.feed(data + 1, size - 1, replies);
        drainStream();
        return 0;
    }
    std::size_t pos = 1;
    std::uint8_t sequence = 0;
    while (pos + 3 <= size) {
        const std::uint8_t command = data[pos];
        const std::uint8_t flags = data[pos + 1] & 0x07;
        std::size_t n = data[pos + 2];
        pos += 3;
        if (n > size - pos)
            n = size - pos;
        std::vector<std::uint8_t> frame;
        hxwire::appendFrame(1, command, ++sequence, flags & ~hxwire::kFlagReply, 0, {data + pos, n},
                            frame);
        pos += n;
        session.feed(frame.data(), frame.size(), replies);
        drainStream();
    }
    return 0;
}
