/*
 * Builds a serial line from a pseudo-terminal pair and publishes the slave's device path as a
 * symbolic link. Opening sets up the pair and its raw mode before touching the link, so the name
 * appears only once the line is usable. The PtyLine carries both descriptors and the link path
 * from opening to closePtyLine, which also cleans up after a failed open.
 */
#include "sim/Pty.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

// Reports the current errno, so it has to be called before another call can change it.
[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// mkdir -p for the mapping directory.
void makeDirs(const std::string &dir)
{
    // Each pass cuts dir at the next slash: "/a/b" makes "/a", then "/a/b". The search starts at
    // pos + 1, so a leading slash gives no empty path.
    std::string path;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        path = dir.substr(0, pos);
        if (path.empty())
            continue;
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
            fail("cannot create " + path);
    }
}

void makeRaw(int fd)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        fail("tcgetattr");
    ::cfmakeraw(&tio);
    // CLOCAL ignores modem control lines, which a pseudo-terminal lacks; CREAD enables receiving.
    tio.c_cflag |= CLOCAL | CREAD;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        fail("tcsetattr");
}

}  // namespace

PtyLine openPtyLine(const std::string &comName, const std::string &comDir)
{
    if (comName.empty() || comName.find('/') != std::string::npos)
        throw std::runtime_error("bad port name '" + comName + "'");
    PtyLine line;
    line.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line.master < 0)
        fail("posix_openpt");
    try {
        if (::grantpt(line.master) != 0 || ::unlockpt(line.master) != 0)
            fail("grantpt/unlockpt");
        char name[128];
        if (::ptsname_r(line.master, name, sizeof name) != 0)
            fail("ptsname");
        line.device = name;
        line.slaveHold = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (line.slaveHold < 0)
            fail("open " + line.device);
        // No echo and no line editing: every byte is data.
        makeRaw(line.slaveHold);

        makeDirs(comDir);
        line.link = comDir + "/" + comName;
        struct stat st {};
        if (::lstat(line.link.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                // lstat succeeded and set no error, so fail needs one supplied.
                errno = EEXIST;
                fail(line.link + " exists and is no link");
            }
            ::unlink(line.link.c_str());
        }
        if (::symlink(line.device.c_str(), line.link.c_str()) != 0)
            fail("symlink " + line.link);
    } catch (...) {
        // With the link cleared, closePtyLine only closes descriptors and leaves whatever stands
        // under that name alone.
        line.link.clear();
        closePtyLine(line);
        throw;
    }
    return line;
}

void closePtyLine(PtyLine &line)
{
    if (!line.link.empty()) {
        // Remove the link only while it still points at our device: another
        // emulator may have taken the name over since.
        char target[256];
        // readlink adds no terminating zero, so the comparison below uses the returned length.
        const ssize_t n = ::readlink(line.link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == line.device)
            ::unlink(line.link.c_str());
        line.link.clear();
    }
    if (line.slaveHold >= 0)
        ::close(line.slaveHold);
    if (line.master >= 0)
        ::close(line.master);
    // Marks both as closed, so a second call does nothing.
    line.slaveHold = line.master = -1;
}

}  // namespace sim
