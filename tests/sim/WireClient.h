// WireClient.h - the library's side of the link, reduced to what emulator
// tests need: send one request frame, take reply frames off the line.
#pragma once

#include "halvex/wire/Commands.h"
#include "halvex/wire/Frame.h"
#include "halvex/wire/Payloads.h"
#include "halvex/wire/Transport.h"

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace simtest {

using namespace std::chrono_literals;

class WireClient {
public:
    // receiveBuffer: a small socket receive buffer (bytes) keeps a fast
    // sender waiting for this client, as a slow line or peer would.
    static WireClient tcp(int port, const char *host = "127.0.0.1", int receiveBuffer = 0)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && receiveBuffer > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, host, &sa.sin_addr);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
            throw std::runtime_error("connect failed");
        return WireClient(fd);
    }

    static WireClient device(const std::string &path)
    {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            throw std::runtime_error("open " + path + " failed");
        termios tio{};
        ::tcgetattr(fd, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
        return WireClient(fd);
    }

    void sendRaw(const std::vector<uint8_t> &bytes)
    {
        transport_->writeAll(bytes, std::chrono::steady_clock::now() + 2s);
    }

    // Sends a request to device with the given command and payload.
    void send(uint8_t device, hxwire::Command command, const hxwire::Bytes &payload = {},
              bool verify = true)
    {
        hxwire::Frame f;
        f.device = device;
        f.command = hxwire::code(command);
        f.sequence = ++sequence_;
        f.flags = verify ? hxwire::kFlagVerify : 0;
        f.payload = payload;
        sendRaw(hxwire::encodeFrame(f));
    }

    // The next frame within the wait, or nothing. Frames with a bad check
    // byte are taken (checkOk false) so that tests can see them.
    std::optional<hxwire::Frame> receive(std::chrono::milliseconds wait = 2000ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (int round = 0; round < 100000; ++round) {
            if (auto f = decoder_.next())
                return f;
            uint8_t buf[4096];
            size_t got = 0;
            const auto st = transport_->readSome(buf, deadline, got);
            if (st != hxwire::IoStatus::Ok) {
                closed_ = st == hxwire::IoStatus::Closed;
                return std::nullopt;
            }
            decoder_.feed(std::span<const uint8_t>(buf, got));
        }
        return std::nullopt;
    }

    std::optional<hxwire::Frame> request(uint8_t device, hxwire::Command command,
                                         const hxwire::Bytes &payload = {}, bool verify = true,
                                         std::chrono::milliseconds wait = 2000ms)
    {
        send(device, command, payload, verify);
        return receive(wait);
    }

    bool closed() const { return closed_; }
    int fd() const { return transport_->fd(); }
    const hxwire::FrameDecoder &decoder() const { return decoder_; }

private:
    explicit WireClient(int fd) : transport_(std::make_unique<hxwire::FdTransport>(fd, true))
    {
        decoder_.setAcceptBadCheck(true);
    }

    std::unique_ptr<hxwire::FdTransport> transport_;
    hxwire::FrameDecoder decoder_;
    uint8_t sequence_ = 0;
    bool closed_ = false;
};

}  // namespace simtest
