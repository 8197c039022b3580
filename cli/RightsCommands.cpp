// clockctl cards and segments: a site's card list and time segments pushed to
// terminals, compared with what they hold, and read back.
#include "cli/CliSupport.h"

namespace ClockCtl {

void addRightsCommands(CommandLine &) {}

} // namespace ClockCtl
