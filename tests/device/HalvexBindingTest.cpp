/*
 * Checks the function table behind hx(): what its entries answer when the library cannot be
 * loaded, and how install swaps one table for another. Each test starts from the failing table,
 * and the fixture's destructor puts back the table found at the start, so later tests are
 * unaffected.
 */
#include "device/Halvex.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Restores the table in use, whatever a test installs.
class HalvexBindingTest : public testing::Test {
protected:
    HalvexBindingTest() : m_saved(Halvex::install(Halvex::failingTable())) {}
    ~HalvexBindingTest() override { Halvex::install(m_saved); }

private:
    HalvexApi m_saved;
};

TEST_F(HalvexBindingTest, MissingLibraryIsNamedAndEveryCallFails)
{
    // mkdtemp overwrites the X characters in place, so this must be a writable array.
    char folder[] = "/tmp/clocktool-nolib-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string message = Halvex::load(folder);
    rmdir(folder);
    if (message.empty())
        GTEST_SKIP() << "a libhalvex.so.1 is installed on the system's search path";

    EXPECT_NE(message.find("libhalvex.so"), std::string::npos) << message;
    const HalvexApi &api = hx();
    EXPECT_EQ(api.OpenCommPort(1, 9600), 0);
    EXPECT_EQ(api.OpenClientSocket("127.0.0.2", 8000), 0);
    EXPECT_EQ(api.CallClock(5, 1), 0);
    EXPECT_EQ(api.RealReadClockState(5, 1, nullptr), 1);
    EXPECT_LT(api.ReadAllRecord(5, nullptr, nullptr, nullptr), 0);
    EXPECT_LT(api.BatchReadRecord(5, nullptr, 49), 1);
    api.SelectCommStyle(1); // void stand-ins are callable
}

TEST_F(HalvexBindingTest, InstallFillsNullEntriesAndReturnsThePreviousTable)
{
    HalvexApi partial;
    // Returning the number plus one (6 gives 7) cannot be confused with the 0 of a failing entry.
    partial.CallClock = [](HxHandle, int32_t clockId) -> HxBool { return clockId + 1; };
    const HalvexApi before = Halvex::install(partial);

    EXPECT_EQ(hx().CallClock(1, 6), 7);
    ASSERT_NE(hx().OpenCommPort, nullptr);
    EXPECT_EQ(hx().OpenCommPort(1, 9600), 0);
    ASSERT_NE(hx().ClearAllReadCard, nullptr);
    EXPECT_EQ(hx().ClearAllReadCard(1), 0);

    const HalvexApi mine = Halvex::install(before);
    EXPECT_EQ(mine.CallClock, partial.CallClock);
    // The failing table is back in use, so the same call gives 0 instead of 7.
    EXPECT_EQ(hx().CallClock(1, 6), 0);
}

} // namespace
