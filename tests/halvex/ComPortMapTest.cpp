// COM port numbers to device files: the mapping directory first, then the
// fixed ranges.
#include "halvex/wire/ComPortMap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

using namespace hxwire;

TEST(ComPortMap, FixedRangesAndUserLinks)
{
    const auto dir = std::filesystem::temp_directory_path() /
                     ("halvex-com-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("HALVEX_COM_DIR", dir.c_str(), 1);
    EXPECT_EQ(comMapDir(), dir.string());

    const std::pair<int, std::string> fixed[] = {
        {1, "/dev/ttyS0"},    {32, "/dev/ttyS31"},  {33, "/dev/ttyUSB0"},
        {64, "/dev/ttyUSB31"}, {65, "/dev/ttyACM0"}, {70, "/dev/ttyACM5"},
        {0, ""},              {-3, ""},
    };
    for (const auto &[port, device] : fixed)
        EXPECT_EQ(comPortDevice(port), device) << port;

    // A link wins, even a dangling one: the user named that device.
    std::filesystem::create_symlink("/dev/pts/77", dir / "COM7");
    EXPECT_EQ(comPortDevice(7), (dir / "COM7").string());
    EXPECT_EQ(comPortDevice(8), "/dev/ttyS7");

    ::unsetenv("HALVEX_COM_DIR");
    ::setenv("HOME", "/home/tech", 1);
    EXPECT_EQ(comMapDir(), "/home/tech/.config/clocktool/com");
    std::filesystem::remove_all(dir);
}
