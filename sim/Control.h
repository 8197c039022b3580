// Control.h - the line-based control interface of clocksim: one command a
// line in, its answer out (data lines, then "ok" or "error <why>").
#pragma once

#include "sim/Simulator.h"

#include <string>

namespace sim {

struct ControlContext {
    std::string stateFile;  // for "save"; empty: no state file
    FaultPlan faults;       // built up by "fault" commands
};

// Runs one command line against the simulator; the answer ends with "\n".
std::string runControlCommand(Simulator &sim, const std::string &line, ControlContext &context);

// The command summary that "help" prints.
const char *controlHelp();

}  // namespace sim
