// clockctl's command line: every command group registers its commands on one
// CLI11 application, which parses the arguments and runs the command chosen.
#include "cli/ClockCtl.h"

#include "cli/CliSupport.h"

#include <pthread.h>

namespace ClockCtl {

int run(const QStringList &argv)
{
    // Blocked before any thread starts (the scan's, the parallel lines'), so
    // that every thread leaves the stop signals to sigtimedwait.
    const sigset_t set = stopSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);

    CommandLine line;
    addTimeCommands(line);
    addInfoCommands(line);
    addLockCommand(line);
    addRecordCommands(line);
    addCollectCommands(line);
    addRightsCommands(line);
    addScanCommand(line);
    addStatusCommand(line);
    addEventsCommands(line);
    return line.run(argv);
}

} // namespace ClockCtl
