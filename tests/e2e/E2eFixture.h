// A running emulator with terminals 1 and 5 behind one loopback TCP listener
// or behind one pseudo-terminal mapped as COM7, and the library set up as the
// program sets it up. Emulated uses TCP; LinkTest takes the link from its
// parameter.
#pragma once

#include "halvex/halvex.h"
#include "sim/Simulator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <unistd.h>

namespace e2e {

enum class Link { Tcp, Pty };

inline constexpr int kTimeoutMs = 250;
inline constexpr int kComPort = 7;

inline std::string linkName(const ::testing::TestParamInfo<Link> &info)
{
    return info.param == Link::Tcp ? "Tcp" : "Pty";
}

inline void PrintTo(Link link, std::ostream *os) { *os << (link == Link::Tcp ? "Tcp" : "Pty"); }

// A record's text field of 20 bytes, padded with NULs or not.
inline std::string text20(const char *field) { return std::string(field, strnlen(field, 20)); }

class Emulated : public ::testing::Test {
protected:
    explicit Emulated(Link link = Link::Tcp) : link_(link) {}

    void SetUp() override
    {
        comDir = std::filesystem::temp_directory_path() /
                 ("halvex-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++counter()));
        std::filesystem::create_directories(comDir);
        ::setenv("HALVEX_COM_DIR", comDir.c_str(), 1);
        sim = std::make_unique<sim::Simulator>();
        if (link_ == Link::Tcp)
            port = sim->addTcp("127.0.0.1", 0, {1, 5});
        else
            sim->addPty("COM" + std::to_string(kComPort), {1, 5}, comDir.string());
        SetPortTimeOut(kTimeoutMs);
        SetCmdVerify(1);
    }

    void TearDown() override
    {
        if (handle > 0)
            closeLink(handle);
        sim.reset();
        std::filesystem::remove_all(comDir);
    }

    HxHandle openLink()
    {
        if (link_ == Link::Tcp) {
            SelectCommStyle(HX_STYLE_TCP);
            return OpenClientSocket("127.0.0.1", port);
        }
        SelectCommStyle(HX_STYLE_SERIAL);
        return OpenCommPort(kComPort, 115200);
    }

    void closeLink(HxHandle h)
    {
        if (link_ == Link::Tcp)
            CloseClientSocket(h);
        else
            ClosePortHandle(h);
    }

    // The program's open sequence; leaves the handle in `handle`.
    bool openClock(int clockId)
    {
        handle = openLink();
        return handle > 0 && CallClock(handle, clockId) != 0;
    }

    static int &counter()
    {
        static int n = 0;
        return n;
    }

    Link link_;
    std::filesystem::path comDir;
    std::unique_ptr<sim::Simulator> sim;
    int port = 0;
    HxHandle handle = 0;
};

class LinkTest : public Emulated, public ::testing::WithParamInterface<Link> {
protected:
    LinkTest() : Emulated(GetParam()) {}
};

// Each link with each row of a table of cases (a struct with a name).
template <typename Case>
class LinkCaseTest : public Emulated,
                     public ::testing::WithParamInterface<std::tuple<Link, Case>> {
protected:
    LinkCaseTest() : Emulated(std::get<0>(this->GetParam())) {}
    const Case &row() const { return std::get<1>(this->GetParam()); }
};

template <typename Case>
std::string linkCaseName(const ::testing::TestParamInfo<std::tuple<Link, Case>> &info)
{
    return std::string(std::get<0>(info.param) == Link::Tcp ? "Tcp_" : "Pty_") +
           std::get<1>(info.param).name;
}

} // namespace e2e
