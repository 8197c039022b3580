// Pty.h - a pseudo-terminal that stands for a serial line, reachable by the
// library under a COM name through a link in the user mapping directory.
#pragma once

#include <string>

namespace sim {

struct PtyLine {
    int master = -1;      // the emulator's side
    int slaveHold = -1;   // kept open so that the line outlives the library's opens
    std::string device;   // /dev/pts/N
    std::string link;     // <comDir>/<comName>, removed again on close
};

// Opens a raw pseudo-terminal and links <comDir>/<comName> to it, replacing
// an older link of that name (never a regular file). Throws std::runtime_error.
PtyLine openPtyLine(const std::string &comName, const std::string &comDir);
void closePtyLine(PtyLine &line);

}  // namespace sim
