/*
 * Finds the device file for a port number by trying the user's link first and falling back to
 * fixed number ranges.
 */
#include "halvex/wire/ComPortMap.h"

#include <cstdlib>
#include <sys/stat.h>

namespace hxwire {

std::string comMapDir()
{
    if (const char *dir = std::getenv("HALVEX_COM_DIR"); dir && *dir)
        return dir;
    const char *home = std::getenv("HOME");
    return std::string(home && *home ? home : "") + "/.config/clocktool/com";
}

std::string comPortDevice(int port)
{
    if (port < 1)
        return {};
    const std::string link = comMapDir() + "/COM" + std::to_string(port);
    struct stat st {};
    // lstat looks at the link itself, so a link whose target is absent still wins over the ranges
    // below.
    if (::lstat(link.c_str(), &st) == 0)
        return link;
    if (port <= 32)
        return "/dev/ttyS" + std::to_string(port - 1);
    if (port <= 64)
        return "/dev/ttyUSB" + std::to_string(port - 33);
    return "/dev/ttyACM" + std::to_string(port - 65);
}

} // namespace hxwire
