// LineHarness.h - terminals behind one LineSession, driven frame by frame
// without sockets: what a request gets back, decoded.
#pragma once

#include "halvex/wire/Commands.h"
#include "halvex/wire/Frame.h"
#include "halvex/wire/Payloads.h"
#include "sim/LineSession.h"
#include "sim/TerminalState.h"

#include <optional>
#include <vector>

namespace simtest {

struct LineHarness {
    std::vector<sim::TerminalState> terminals;
    sim::LineSession session;
    uint8_t sequence = 0;

    explicit LineHarness(std::vector<int> ids = {1}) : terminals(make(ids)), session(terminals) {}

    static std::vector<sim::TerminalState> make(const std::vector<int> &ids)
    {
        std::vector<sim::TerminalState> ts;
        for (int id : ids)
            ts.push_back(sim::makeTerminal(id));
        return ts;
    }

    sim::TerminalState &terminal(size_t i = 0) { return terminals[i]; }

    std::vector<hxwire::Frame> feedBytes(const std::vector<uint8_t> &bytes)
    {
        std::vector<std::vector<uint8_t>> replies;
        session.feed(bytes.data(), bytes.size(), replies);
        return decodeAll(replies);
    }

    static std::vector<hxwire::Frame> decodeAll(const std::vector<std::vector<uint8_t>> &replies)
    {
        hxwire::FrameDecoder decoder;
        for (const auto &r : replies)
            decoder.feed(r);
        std::vector<hxwire::Frame> frames;
        while (auto f = decoder.next())
            frames.push_back(*f);
        return frames;
    }

    static std::vector<uint8_t> encode(uint8_t device, hxwire::Command command,
                                       const hxwire::Bytes &payload, uint8_t flags, uint8_t seq)
    {
        hxwire::Frame f;
        f.device = device;
        f.command = hxwire::code(command);
        f.sequence = seq;
        f.flags = flags;
        f.payload = payload;
        return hxwire::encodeFrame(f);
    }

    // All replies to one request (none when the terminals stay silent).
    std::vector<hxwire::Frame> send(uint8_t device, hxwire::Command command,
                                    const hxwire::Bytes &payload = {},
                                    uint8_t flags = hxwire::kFlagVerify)
    {
        return feedBytes(encode(device, command, payload, flags, ++sequence));
    }

    // The one reply to a request to terminal 0's number; fails the test
    // through an empty optional when there is none.
    std::optional<hxwire::Frame> ask(hxwire::Command command, const hxwire::Bytes &payload = {},
                                     uint8_t flags = hxwire::kFlagVerify)
    {
        auto frames = send(static_cast<uint8_t>(terminals[0].id), command, payload, flags);
        if (frames.size() != 1)
            return std::nullopt;
        return frames[0];
    }

    // The frames of a record stream after READ_ALL, pulled to its end.
    std::vector<hxwire::Frame> drainStream(size_t most = 100000)
    {
        std::vector<std::vector<uint8_t>> raw;
        std::vector<uint8_t> frame;
        while (raw.size() < most && session.nextStreamFrame(frame))
            raw.push_back(frame);
        return decodeAll(raw);
    }
};

inline hxwire::Bytes tagged(uint8_t tag, const std::string &text)
{
    hxwire::Bytes out;
    hxwire::encodeTaggedText({tag, text}, out);
    return out;
}

inline hxwire::Bytes textPayload(const std::string &text)
{
    hxwire::Bytes out;
    hxwire::encodeText(text, out);
    return out;
}

inline std::string replyText(const hxwire::Frame &f)
{
    std::string s;
    hxwire::decodeText(f.payload, s);
    return s;
}

}  // namespace simtest
