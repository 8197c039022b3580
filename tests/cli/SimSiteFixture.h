// A test fixture for clockctl run as a process: one clocksim with terminals
// 01, 02, ... each behind its own loopback host (127.0.0.1, 127.0.0.2, ...),
// its control port, its frame trace, and a scratch folder for the files a
// command reads.
#pragma once

#include "tests/cli/ChildProcess.h"
#include "tests/sim/ControlClient.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Tests derive from this and use the helpers only after SetUp, which fills the ports that entry()
// and stored() put into their texts.
class SimSiteFixture : public ::testing::Test {
protected:
    // Only composes the folder's path; SetUp creates it. The process id keeps test programs
    // running at the same time out of each other's files.
    SimSiteFixture(const std::string &name, int terminals)
        : dir(std::filesystem::temp_directory_path() /
              ("clockctl-" + name + "-" + std::to_string(::getpid()))),
          m_terminals(terminals)
    {
    }

    std::filesystem::path dir;
    std::unique_ptr<Process> sim;
    // Terminal id is at index id - 1.
    std::vector<int> ports;
    int controlPort = -1;

    void SetUp() override
    {
        // Process ids are reused, so a folder of the same name may be left from an earlier run.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::vector<std::string> args;
        // Port 0 lets the system pick a free port, so the real ones must be read from the ready
        // lines. The "0" prefix gives two-digit ids for 1 to 9 only.
        for (int id = 1; id <= m_terminals; ++id)
            args.insert(args.end(), {"--tcp", host(id) + ":0", "--ids", "0" + std::to_string(id)});
        args.insert(args.end(), {"--control", "127.0.0.1:0", "--trace", (dir / "sim.trace").string()});
        sim = std::make_unique<Process>(CLOCKSIM_PATH, args);
        // A fatal failure here ends SetUp, and GoogleTest then skips the test body.
        ASSERT_TRUE(sim->readUntilAny("ready control"));
        const std::string ready = sim->errText + sim->outText;
        for (int id = 1; id <= m_terminals; ++id)
            ports.push_back(numberAfter(ready, "ready tcp " + host(id) + ":"));
        controlPort = numberAfter(ready, "ready control 127.0.0.1:");
        ASSERT_GT(controlPort, 0);
    }
    void TearDown() override
    {
        // The emulator's Process is destroyed before the folder holding its trace is removed.
        sim.reset();
        std::filesystem::remove_all(dir);
    }

    static std::string host(int id) { return "127.0.0." + std::to_string(id); }
    std::string entry(int id) const
    {
        return "0" + std::to_string(id) + "," + host(id) + "," + std::to_string(ports[id - 1]);
    }
    std::string file(const std::string &name, const std::string &text) const
    {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // a command gets the path. Binary mode keeps line ends exactly as given.
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    }
    // The caller keeps the Process for its exit code and texts, and calls finish() before judging
    // them.
    std::unique_ptr<Process> clockctl(std::vector<std::string> args) const
    {
        return std::make_unique<Process>(CLOCKCTL_PATH, std::move(args));
    }
    // What the emulator's control port answers to "get 0N WHAT".
    std::string stored(int id, const std::string &what) const
    {
        return control(controlPort, "get 0" + std::to_string(id) + " " + what + "\n");
    }
    std::string simTrace() const
    {
        std::ifstream in(dir / "sim.trace");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    int m_terminals;
};
