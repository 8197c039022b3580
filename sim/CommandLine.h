// CommandLine.h - the options of the clocksim program: what they mean, the
// usage text (the manual page is made from it), and reading them with a
// reason for every mistake.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// One --tcp or --pty and the options that belong to it. A --tcp may stand
// for several endpoints with the same device numbers: ports port ..
// port+count-1, or count free ports when port is 0.
struct EndpointArg {
    bool pty = false;
    std::string host;
    int port = 0;
    int count = 1;
    std::string com;
    std::vector<int> ids{1};
    int baud = -1; // -1: the default
};

struct CommandLine {
    std::vector<EndpointArg> endpoints;
    int defaultBaud = 0;
    std::string comDir;
    bool listenAny = false;
    std::string stateFile;
    std::string traceFile;
    int saveEvery = 30;
    int records = 0;
    uint64_t seed = 1;
    std::chrono::milliseconds swipeEvery{0}; // zero: no automatic swipes
    std::string swipeLog;
    std::string controlHost;
    int controlPort = -1;
    bool help = false;
    bool version = false;
};

// The program's usage text.
const char *clocksimUsage();

// Reads the arguments (without the program's name). On a mistake, error is
// set to what is wrong and the rest is not to be used.
CommandLine parseCommandLine(const std::vector<std::string> &args, std::string &error);

} // namespace sim
