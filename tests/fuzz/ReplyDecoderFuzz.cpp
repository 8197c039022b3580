// Bytes from a terminal, as the library takes them: every frame the decoder
// finds goes through every reply decoder, and every text into a buffer of
// exactly the caller's size (heap, so that AddressSanitizer sees one byte too
// many).
#include "halvex/halvex.h"
#include "halvex/lib/TextOut.h"
#include "halvex/wire/Frame.h"
#include "halvex/wire/Payloads.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void intoBuffer(const std::string &text, std::size_t size)
{
    auto buffer = std::make_unique<char[]>(size);
    hxlib::copyText(buffer.get(), size, text);
}

void decodeEveryWay(const hxwire::Frame &f)
{
    const hxwire::ByteView p(f.payload);
    std::string text;
    if (hxwire::decodeText(p, text))
        for (std::size_t size : {std::size_t{HX_VERSION_SIZE}, std::size_t{HX_CARD_SIZE},
                                 std::size_t{HX_REPLY_SIZE}, std::size_t{1}})
            intoBuffer(text, size);
    hxwire::ModelInfo model;
    if (hxwire::decodeModel(p, model))
        intoBuffer(std::string(model.text.begin(), model.text.end()), HX_MODEL_TEXT_SIZE);
    hxwire::ModeBytes modes;
    hxwire::decodeModes(p, modes);
    hxwire::DateTime t;
    if (hxwire::decodeDateTime(p, t))
        (void)hxwire::oleFromDateTime(t);
    hxwire::LiveState state;
    if (hxwire::decodeLiveState(p, state))
        intoBuffer(hxwire::liveStateText(state), HX_REPLY_SIZE);
    hxwire::LiveReply live;
    bool checkOk = false;
    if (hxwire::decodeLiveReply(p, live, checkOk))
        intoBuffer(hxwire::liveReplyText(live, f.device), HX_REPLY_SIZE);
    hxwire::BatchHeader h;
    hxwire::ByteView records;
    if (hxwire::decodeBatch(p, h, records)) {
        hxwire::Record r;
        for (std::size_t i = 0; i < h.count; ++i) {
            hxwire::decodeRecord(records.subspan(i * hxwire::kRecordSize, hxwire::kRecordSize), r);
            intoBuffer(hxwire::compactTime(r.time), 20);
        }
    }
    hxwire::ClearReply clear;
    hxwire::decodeClearReply(p, clear);
    std::int32_t i32 = 0;
    hxwire::decodeI32(p, i32);
}

bool sameFrame(const hxwire::Frame &a, const hxwire::Frame &b)
{
    return a.device == b.device && a.command == b.command && a.sequence == b.sequence &&
           a.flags == b.flags && a.status == b.status && a.checkOk == b.checkOk &&
           a.payload == b.payload;
}

// The library reads a link straight into the decoder's buffer and decodes the
// frames there. Read in pieces whose sizes come from the input itself, that
// path must find exactly the frames that the copying path finds.
void readInPlaceLikeTheCopyingPath(const std::uint8_t *data, std::size_t size)
{
    std::vector<hxwire::Frame> copied;
    {
        hxwire::FrameDecoder decoder;
        decoder.setAcceptBadCheck(true);
        decoder.feed({data, size});
        while (auto f = decoder.next())
            copied.push_back(*f);
    }
    hxwire::FrameDecoder decoder;
    decoder.setAcceptBadCheck(true);
    std::vector<hxwire::Frame> viewed;
    std::size_t at = 0;
    std::size_t piece = size ? (data[0] % 97) + 1 : 1;
    while (at < size) {
        const std::size_t n = std::min(piece, size - at);
        const std::span<std::uint8_t> room = decoder.prepareRead(n);
        if (room.size() < n)
            std::abort();
        std::memcpy(room.data(), data + at, n);
        decoder.commitRead(n);
        at += n;
        piece = (data[at % size] % 251) + 1;
        while (auto v = decoder.nextView()) {
            viewed.push_back(v->toFrame());
            decodeEveryWay(viewed.back());
        }
    }
    if (viewed.size() != copied.size())
        std::abort();
    for (std::size_t i = 0; i < viewed.size(); ++i)
        if (!sameFrame(viewed[i], copied[i]))
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    for (bool acceptBadCheck : {true, false}) {
        hxwire::FrameDecoder decoder;
        decoder.setAcceptBadCheck(acceptBadCheck);
        // Fed in two pieces: frames split across reads must decode the same.
        const std::size_t half = size / 2;
        decoder.feed({data, half});
        while (auto f = decoder.next())
            decodeEveryWay(*f);
        decoder.feed({data + half, size - half});
        while (auto f = decoder.next())
            decodeEveryWay(*f);
    }
    // The raw input as one payload too: most decoders never see a whole frame
    // otherwise.
    hxwire::Frame raw;
    raw.payload.assign(data, data + size);
    decodeEveryWay(raw);
    readInPlaceLikeTheCopyingPath(data, size);
    return 0;
}
