// A terminal reduced to what a download needs, answering from bytes encoded
// in advance: it measures the library alone, without the emulator's own work
// per record. It answers READ_TIME with a fixed time, READ_ALL with a stream
// of prebuilt frames re-stamped with the request's sequence number, and
// every other command with an empty success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace bench {

class ScriptedTerminal {
public:
    // records: how many the READ_ALL stream carries, in frames of perFrame.
    ScriptedTerminal(std::size_t records, std::size_t perFrame);
    ~ScriptedTerminal();
    ScriptedTerminal(const ScriptedTerminal &) = delete;
    ScriptedTerminal &operator=(const ScriptedTerminal &) = delete;

    int port() const { return port_; }
    std::size_t streamBytes() const { return stream_.size(); }

private:
    void serve();

    std::vector<std::uint8_t> stream_;
    std::vector<std::size_t> frameStarts_;
    int listener_ = -1;
    int port_ = 0;
    int peer_ = -1;
    std::thread thread_;
};

} // namespace bench
