// clockctl's commands: each takes its arguments, talks to the terminals
// through the device library and the plain routines, prints its result and
// returns one of the exit codes below.
#pragma once

#include <QStringList>

namespace ClockCtl {

// Exit codes, documented in the README and in --help.
enum Exit : int {
    Ok = 0,
    Failed = 1,     // anything else (a file that cannot be written)
    BadArguments = 2,
    NoAnswer = 3,   // the terminal did not answer (or could not be opened)
    Refused = 4,    // the terminal answered with a refusal
};

// Runs the command line (without the program name).
int run(const QStringList &args);

} // namespace ClockCtl
