// The record page's store on a thread of its own, against SQLite files in a
// temporary folder: every record handed over is stored once in the order
// added, also when the store goes without a commit; a failure is said and
// refuses the records after it; a store that cannot begin says why.
#include "records/StoreThread.h"

#include "archive/ArchiveTesting.h"
#include "tests/records/RecordSamples.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace {

const QString kStoreTerminal = QStringLiteral("SN-store");

Archive::ArchivedRecord numberedRecord(int n)
{
    return Archive::ArchivedRecord::fromClockRecord(1, samples::swipe(std::to_string(n), "20240305140709"));
}

QStringList cardsOf(int first, int count)
{
    QStringList cards;
    for (int n = first; n < first + count; ++n)
        cards.append(QString::number(n));
    return cards;
}

class StoreThreadTest : public testing::Test {
protected:
    void TearDown() override { Archive::Testing::setSqliteLimits({}); }

    QString path() const { return m_dir.filePath(QStringLiteral("records.sqlite")); }

    std::unique_ptr<StoreThread> start()
    {
        QString error;
        auto store =
            StoreThread::start(path(), kStoreTerminal, QStringLiteral("01,127.0.0.1,8000"), 0, &error);
        EXPECT_TRUE(store) << error.toStdString();
        return store;
    }

    static bool commit(StoreThread &store)
    {
        store.requestCommit();
        while (!store.waitForCommit(1000)) {
        }
        return store.committed();
    }

    // The cards the archive holds, in the order of their positions.
    QStringList storedCards() const
    {
        QString error;
        const auto archive = Archive::RecordArchive::open(path(), &error);
        EXPECT_TRUE(archive) << error.toStdString();
        QStringList cards;
        if (!archive)
            return cards;
        Archive::Query query;
        query.terminal = kStoreTerminal;
        EXPECT_TRUE(archive->query(
            query,
            [&cards](const Archive::StoredRecord &stored) {
                cards.append(stored.record.card);
                return true;
            },
            &error))
            << error.toStdString();
        return cards;
    }

    QTemporaryDir m_dir;
};

// More records than one transaction takes, so that the thread writes while
// records still come.
TEST_F(StoreThreadTest, StoresEveryRecordOnceInTheOrderAdded)
{
    const int count = Archive::kRowsPerTransaction + 5000;
    auto store = start();
    ASSERT_TRUE(store);
    for (int n = 0; n < count; ++n)
        ASSERT_TRUE(store->add(numberedRecord(n)));
    ASSERT_TRUE(commit(*store)) << store->error().toStdString();
    EXPECT_EQ(store->handled(), count);
    EXPECT_EQ(store->storedNew(), count);
    EXPECT_EQ(store->alreadyStored(), 0);
    EXPECT_TRUE(store->finish(Archive::ClearOutcome::Confirmed)) << store->error().toStdString();
    EXPECT_FALSE(store->finish(Archive::ClearOutcome::Confirmed)) << "finished twice";
    store.reset();
    EXPECT_EQ(storedCards(), cardsOf(0, count));
}

// Without a commit or a finish (a download that ends on the way out) the
// thread still stores what it was given before it is joined.
TEST_F(StoreThreadTest, GoneWithoutACommitStillStoresWhatWasAdded)
{
    auto store = start();
    ASSERT_TRUE(store);
    for (int n = 0; n < 3; ++n)
        ASSERT_TRUE(store->add(numberedRecord(n)));
    store.reset();
    EXPECT_EQ(storedCards(), cardsOf(0, 3));
}

// A full disk (a page limit) at the first transaction: the commit fails with
// the database's reason, and no record is taken after it.
TEST_F(StoreThreadTest, AFailedStoreSaysWhyAndRefusesTheRecordsAfter)
{
    QString error;
    ASSERT_TRUE(Archive::RecordArchive::open(path(), &error)) << error.toStdString();
    Archive::Testing::setSqliteLimits({10000, 300});
    auto store = start();
    ASSERT_TRUE(store);
    for (int n = 0; n < Archive::kRowsPerTransaction + 10 && store->add(numberedRecord(n)); ++n) {
    }
    EXPECT_FALSE(commit(*store));
    EXPECT_TRUE(store->error().contains(QStringLiteral("database or disk is full")))
        << store->error().toStdString();
    EXPECT_FALSE(store->add(numberedRecord(-1)));
    store.reset();
    Archive::Testing::setSqliteLimits({});
    EXPECT_TRUE(storedCards().isEmpty());
}

struct StartCase {
    std::string name;
    bool archiveIsAFolder; // else another collector holds the terminal
    QString reasonContains;
};

void PrintTo(const StartCase &c, std::ostream *os) { *os << c.name; }

class StoreThreadStart : public StoreThreadTest, public testing::WithParamInterface<StartCase> {};

TEST_P(StoreThreadStart, ThatCannotBeginSaysWhy)
{
    const StartCase &c = GetParam();
    QString error;
    std::unique_ptr<Archive::RecordArchive> other;
    std::unique_ptr<Archive::Intake> holder;
    if (c.archiveIsAFolder) {
        ASSERT_TRUE(QDir().mkpath(path()));
    } else {
        other = Archive::RecordArchive::open(path(), &error);
        ASSERT_TRUE(other) << error.toStdString();
        holder = other->begin(kStoreTerminal, QStringLiteral("e"), 0, &error);
        ASSERT_TRUE(holder) << error.toStdString();
    }
    error.clear();
    EXPECT_FALSE(StoreThread::start(path(), kStoreTerminal, QStringLiteral("e"), 0, &error));
    EXPECT_TRUE(error.contains(c.reasonContains)) << error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, StoreThreadStart,
                         testing::Values(StartCase{"archive_is_a_folder", true,
                                                   QStringLiteral("cannot open the archive")},
                                         StartCase{"terminal_taken_by_another_collector", false,
                                                   QStringLiteral("another collector is taking terminal")}),
                         [](const testing::TestParamInfo<StartCase> &info) { return info.param.name; });

} // namespace
