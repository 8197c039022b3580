// A delivery's view of the outbox: reading ahead of the stored position,
// going back to it after a lost connection, and an archive that fails and
// answers again; the wait a wake-up cuts short.
#include "clockd/OutboxFeed.h"

#include "archive/RecordArchive.h"
#include "tests/archive/StoreSwipes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace Clockd;

namespace {

// Checks a feed's reading, position and waiting, mostly against a real archive in a temporary
// folder. The fixture keeps one archive open as the writer, while the feeds under test get only
// its path and a destination name. Its helpers turn a read into record positions, counted from 0,
// or into the id that advance() and park() take. A destination not seen before starts at the
// archive's end, so a test that wants all its records makes one empty read before it stores any.
// The wait tests read no archive; a second thread there wakes or stops the feed.
class OutboxFeedTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp makes googletest skip the test body, so no test runs with a
        // null m_archive.
        ASSERT_TRUE(m_dir.isValid());
        QString error;
        m_archive = Archive::RecordArchive::open(m_location, &error);
        ASSERT_TRUE(m_archive) << error.toStdString();
    }

    // Positions run on across calls: two swipes and then three more take 0 to 4.
    void store(int swipes)
    {
        archivetest::storeSwipes(*m_archive, m_terminal, QStringLiteral("SN-1"), swipes);
    }

    // Each call moves the feed's read-ahead on, so a second call without rewind() gives only what
    // follows. An event without a record shows as -1.
    std::vector<int64_t> positions(OutboxFeed &feed, int limit = 100)
    {
        std::vector<Archive::OutboxEvent> events;
        QString error;
        EXPECT_TRUE(feed.read(limit, events, &error)) << error.toStdString();
        std::vector<int64_t> out;
        for (const auto &e : events)
            out.push_back(e.record ? e.record->position : -1);
        return out;
    }

    // This is a read too: the feed stands behind the event afterwards. 0 means nothing was
    // waiting.
    int64_t idOfNext(OutboxFeed &feed)
    {
        std::vector<Archive::OutboxEvent> events;
        QString error;
        EXPECT_TRUE(feed.read(1, events, &error)) << error.toStdString();
        return events.empty() ? 0 : events.front().id;
    }

    // m_dir has to come first: m_location is built from it, and destruction in reverse order
    // closes the archive before the folder is removed.
    QTemporaryDir m_dir;
    QString m_location = m_dir.filePath(QStringLiteral("records.sqlite"));
    std::unique_ptr<Archive::RecordArchive> m_archive;
    archivetest::TerminalModel m_terminal;
};

using Positions = std::vector<int64_t>;

TEST_F(OutboxFeedTest, NewDestinationGetsWhatIsStoredFromItsStartOn)
{
    store(2);
    OutboxFeed feed(m_location, QStringLiteral("mqtt"));
    // The first read places the new destination behind positions 0 and 1, so only later records
    // reach it.
    EXPECT_EQ(positions(feed), Positions{});
    store(3);
    EXPECT_EQ(positions(feed), (Positions{2, 3, 4}));
}

TEST_F(OutboxFeedTest, ReadsAheadOfThePositionAndGoesBackToItOnRewind)
{
    OutboxFeed feed(m_location, QStringLiteral("mqtt"));
    EXPECT_EQ(positions(feed), Positions{});
    store(4);
    std::vector<Archive::OutboxEvent> events;
    QString error;
    ASSERT_TRUE(feed.read(2, events, &error)) << error.toStdString();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(positions(feed), (Positions{2, 3})); // read on, nothing acknowledged yet
    // Acknowledges position 0 alone. The depth of 3 counts from this stored position, not from the
    // read-ahead, which has already passed all four.
    ASSERT_TRUE(feed.advance(events.front().id, &error)) << error.toStdString();
    int64_t depth = -1;
    ASSERT_TRUE(feed.depth(&depth, &error));
    EXPECT_EQ(depth, 3);
    // The connection to the destination was lost: what it did not
    // acknowledge comes again, in order.
    feed.rewind();
    EXPECT_EQ(positions(feed), (Positions{1, 2, 3}));
}

TEST_F(OutboxFeedTest, PositionOutlivesTheFeed)
{
    {
        OutboxFeed feed(m_location, QStringLiteral("webhook.payroll"));
        EXPECT_EQ(positions(feed), Positions{});
        store(3);
        std::vector<Archive::OutboxEvent> events;
        QString error;
        ASSERT_TRUE(feed.read(10, events, &error));
        // events[1] is position 1; advancing to it covers position 0 as well, so the next feed of
        // that name starts at 2.
        ASSERT_TRUE(feed.advance(events[1].id, &error)) << error.toStdString();
    }
    OutboxFeed again(m_location, QStringLiteral("webhook.payroll"));
    EXPECT_EQ(positions(again), Positions{2});
}

TEST_F(OutboxFeedTest, ArchiveThatFailsIsOpenedAgainAtTheNextCall)
{
    // A file where the archive's folder should be: nothing can be opened there.
    QFile blocker(m_dir.filePath(QStringLiteral("site")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    OutboxFeed feed(m_dir.filePath(QStringLiteral("site/records.sqlite")), QStringLiteral("mqtt"));
    std::vector<Archive::OutboxEvent> events;
    QString error;
    EXPECT_FALSE(feed.read(10, events, &error));
    EXPECT_FALSE(error.isEmpty());
    // The folder takes the file's own name, so the file must go first. The same feed object is
    // then read again, without being rebuilt.
    ASSERT_TRUE(blocker.remove());
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("site")));
    error.clear();
    EXPECT_TRUE(feed.read(10, events, &error)) << error.toStdString();
    EXPECT_TRUE(events.empty());
}

TEST_F(OutboxFeedTest, ParkedEventIsPassedAndKept)
{
    OutboxFeed feed(m_location, QStringLiteral("webhook.payroll"));
    EXPECT_EQ(positions(feed), Positions{});
    store(2);
    const int64_t first = idOfNext(feed);
    QString error;
    ASSERT_TRUE(feed.park(first, QStringLiteral("400 Bad Request"), &error)) << error.toStdString();
    ASSERT_TRUE(feed.advance(first, &error)) << error.toStdString();
    // idOfNext() had already read past position 0. Without going back, the next check would hold
    // even if advance() had stored nothing.
    feed.rewind();
    EXPECT_EQ(positions(feed), Positions{1});
    ASSERT_TRUE(feed.unpark(first, &error)) << error.toStdString();
}

TEST(OutboxFeedWait, WakeBeforeTheWaitEndsItAtOnceAndOnlyOnce)
{
    OutboxFeed feed(QStringLiteral("/nowhere/records.sqlite"), QStringLiteral("mqtt"));
    feed.wake();
    feed.waitFor(std::chrono::hours(1)); // returns: the wake-up was kept
    // The wake may come before or during the wait, as an early one is kept. A lost one would show
    // as an hour's hang, not as a failed check.
    std::thread waker([&] { feed.wake(); });
    feed.waitFor(std::chrono::hours(1)); // returns once the other thread woke it
    waker.join();
}

TEST(OutboxFeedWait, StopEndsEveryWaitFromThenOn)
{
    OutboxFeed feed(QStringLiteral("/nowhere/records.sqlite"), QStringLiteral("mqtt"));
    std::thread stopper([&] { feed.requestStop(); });
    feed.waitFor(std::chrono::hours(1));
    stopper.join();
    EXPECT_TRUE(feed.stopRequested());
    feed.waitFor(std::chrono::hours(1));
}

} // namespace
