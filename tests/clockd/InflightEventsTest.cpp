// The events in flight to the broker: the place a position may be stored
// stops at the first event not acknowledged, whatever order the
// acknowledgements come in, and a lost connection voids its mids without
// moving the place back.
#include "clockd/InflightEvents.h"

#include <gtest/gtest.h>

using namespace Clockd;

namespace {

TEST(InflightEvents, PlaceStopsAtTheFirstEventNotAcknowledged)
{
    InflightEvents inflight;
    inflight.sent(11, 1);
    inflight.sent(12, 2);
    inflight.sent(13, 3);
    EXPECT_TRUE(inflight.acknowledged(3));
    EXPECT_TRUE(inflight.acknowledged(2));
    EXPECT_EQ(inflight.through(), 0) << "a position past event 11 would lose it";
    EXPECT_EQ(inflight.size(), 3u);
    EXPECT_TRUE(inflight.acknowledged(1));
    EXPECT_EQ(inflight.through(), 13);
    EXPECT_EQ(inflight.settled(), 3u);
    EXPECT_EQ(inflight.size(), 0u);
}

TEST(InflightEvents, PassedEventsWaitForThoseBeforeThem)
{
    InflightEvents inflight;
    inflight.passed(4);
    EXPECT_EQ(inflight.through(), 4);
    inflight.sent(5, 7);
    inflight.passed(6);
    inflight.passed(7);
    EXPECT_EQ(inflight.through(), 4);
    EXPECT_TRUE(inflight.acknowledged(7));
    EXPECT_EQ(inflight.through(), 7);
    EXPECT_EQ(inflight.settled(), 4u);
}

TEST(InflightEvents, UnknownMidIsNoEvent)
{
    InflightEvents inflight;
    inflight.sent(5, 1);
    EXPECT_FALSE(inflight.acknowledged(2)); // another message of the owner's
    EXPECT_TRUE(inflight.acknowledged(1));
    EXPECT_FALSE(inflight.acknowledged(1)) << "acknowledged twice";
    EXPECT_EQ(inflight.through(), 5);
}

TEST(InflightEvents, LostConnectionVoidsItsMidsAndKeepsThePlace)
{
    InflightEvents inflight;
    inflight.sent(20, 1);
    inflight.sent(21, 2);
    inflight.sent(22, 3);
    inflight.passed(23);
    ASSERT_TRUE(inflight.acknowledged(1));
    ASSERT_TRUE(inflight.acknowledged(3));
    EXPECT_EQ(inflight.lost(), 1); // 21; 22 and 23 come again after it
    EXPECT_EQ(inflight.size(), 0u);
    EXPECT_EQ(inflight.through(), 20);
    EXPECT_FALSE(inflight.acknowledged(2)) << "a mid of the connection that ended";

    // The next connection numbers its messages anew; what comes again from
    // the stored position may lie below the place, which stays.
    inflight.sent(19, 1);
    inflight.sent(20, 2);
    inflight.sent(21, 3);
    ASSERT_TRUE(inflight.acknowledged(1));
    EXPECT_EQ(inflight.through(), 20);
    ASSERT_TRUE(inflight.acknowledged(2));
    ASSERT_TRUE(inflight.acknowledged(3));
    EXPECT_EQ(inflight.through(), 21);
}

} // namespace
