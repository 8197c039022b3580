// The archive's swipes a page at a time on both back ends: pages read by
// their cursor, joined, are exactly the whole answer in its order for every
// filter (ties of one second, swipes whose time is no time, two terminals);
// a cursor that names no record, one from before the question's start, one
// moved on by its reader while the answer comes, and a limit that runs over
// from the timed swipes to those without a time.
#include "archive/RecordArchive.h"
#include "tests/archive/ArchiveLocationFixture.h"
#include "tests/archive/TerminalModel.h"
#include "tests/support/ArchiveBackends.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <functional>

namespace Archive {

void PrintTo(const RecordKey &key, std::ostream *os)
{
    *os << key.terminal.toStdString() << ":" << key.position;
}

void PrintTo(QueryFailure failure, std::ostream *os)
{
    *os << (failure == QueryFailure::UnknownAfter ? "UnknownAfter" : "Failed");
}

} // namespace Archive

using namespace Archive;
using archivetest::ArchiveLocationFixture;

namespace {

ArchivedRecord pageSwipe(const std::string &card, const std::string &time, int32_t clockId)
{
    archivetest::WireRecord w;
    w.card = card;
    w.time = time;
    return ArchivedRecord::fromClockRecord(clockId, archivetest::readAllLayout(w));
}

QDateTime on(int day, int hour = 0) { return QDateTime(QDate(2024, 3, day), QTime(hour, 0)); }

struct PageCase {
    std::string name;
    std::function<void(Query &)> filter;
};

void PrintTo(const PageCase &c, std::ostream *os) { *os << c.name; }

const PageCase kPageCases[] = {
    {"everything", [](Query &) {}},
    {"one_card", [](Query &q) { q.card = QStringLiteral("77"); }},
    {"one_terminal", [](Query &q) { q.terminal = QStringLiteral("B"); }},
    {"one_device_number", [](Query &q) { q.clockId = 2; }},
    {"a_day",
     [](Query &q) {
         q.from = on(6);
         q.to = on(7);
     }},
    {"from_only", [](Query &q) { q.from = on(6, 8); }},
    {"to_only", [](Query &q) { q.to = on(6, 8); }},
    {"card_and_time",
     [](Query &q) {
         q.card = QStringLiteral("77");
         q.from = on(6);
     }},
};

class ArchivePages : public testing::TestWithParam<std::tuple<PageCase, Backend>> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(m_location.create());
        QString error;
        m_archive = RecordArchive::open(m_location.location(), &error);
        ASSERT_TRUE(m_archive) << error.toStdString();
        // Two terminals with swipes in the same seconds, and on each some
        // whose time text is no time.
        ASSERT_NO_FATAL_FAILURE(store(
            QStringLiteral("A"), {pageSwipe("77", "20240305235959", 1), pageSwipe("77", "20240306080000", 1),
                                  pageSwipe("88", "20240306080000", 1), pageSwipe("77", "bad", 1),
                                  pageSwipe("77", "20240306080000", 1), pageSwipe("88", "20240307000000", 1),
                                  pageSwipe("77", "also bad", 1)}));
        ASSERT_NO_FATAL_FAILURE(store(
            QStringLiteral("B"), {pageSwipe("77", "20240306080000", 2), pageSwipe("77", "20240306075959", 2),
                                  pageSwipe("88", "none", 2), pageSwipe("77", "20240306120000", 2),
                                  pageSwipe("77", "20240306080000", 2)}));
    }

    void store(const QString &terminal, const std::vector<ArchivedRecord> &records)
    {
        QString error;
        auto intake = m_archive->begin(terminal, terminal + QStringLiteral(" entry"), 1000, &error);
        ASSERT_TRUE(intake) << error.toStdString();
        for (const auto &r : records)
            ASSERT_TRUE(intake->add(r)) << intake->error().toStdString();
        ASSERT_TRUE(intake->finish(ClearOutcome::NotSent)) << intake->error().toStdString();
    }

    // The keys a query answers; false when it fails (*why says how).
    bool keysOf(const Query &query, std::vector<RecordKey> *keys, QueryFailure *why = nullptr)
    {
        QString error;
        keys->clear();
        return m_archive->query(
            query,
            [&](const StoredRecord &r) {
                keys->push_back({r.terminal, r.position});
                return true;
            },
            &error, why);
    }

    ArchiveLocationFixture m_location{std::get<1>(GetParam())};
    std::unique_ptr<RecordArchive> m_archive;
};

TEST_P(ArchivePages, PagesJoinedAreTheWholeAnswerInItsOrder)
{
    Query whole;
    std::get<0>(GetParam()).filter(whole);
    std::vector<RecordKey> expected;
    ASSERT_TRUE(keysOf(whole, &expected));
    ASSERT_FALSE(expected.empty());

    std::vector<RecordKey> joined;
    Query page = whole;
    page.limit = 2;
    // A page more than the answer has, at most: the last one comes back short.
    for (size_t pages = 0; pages <= expected.size() / 2 + 1; ++pages) {
        std::vector<RecordKey> keys;
        ASSERT_TRUE(keysOf(page, &keys));
        ASSERT_LE(keys.size(), 2u);
        joined.insert(joined.end(), keys.begin(), keys.end());
        if (keys.size() < 2)
            break;
        page.after = keys.back();
    }
    EXPECT_EQ(joined, expected);
}

INSTANTIATE_TEST_SUITE_P(Archive, ArchivePages,
                         testing::Combine(testing::ValuesIn(kPageCases),
                                          testing::Values(Backend::Sqlite, Backend::Postgres)),
                         [](const auto &info) {
                             return std::get<0>(info.param).name + "_" + backendName(std::get<1>(info.param));
                         });

class ArchivePageEdges : public ArchivePages {};

TEST_P(ArchivePageEdges, SwipesWithoutATimeComeLastByTerminalAndPosition)
{
    std::vector<RecordKey> keys;
    ASSERT_TRUE(keysOf({}, &keys));
    ASSERT_EQ(keys.size(), 12u);
    const std::vector<RecordKey> untimed = {{"A", 3}, {"A", 6}, {"B", 2}};
    EXPECT_EQ(std::vector<RecordKey>(keys.end() - 3, keys.end()), untimed);
    // The earliest swipe first; in one second by terminal, then position.
    EXPECT_EQ(keys[0], (RecordKey{"A", 0}));
    EXPECT_EQ(keys[1], (RecordKey{"B", 1}));
    const std::vector<RecordKey> tie = {{"A", 1}, {"A", 2}, {"A", 4}, {"B", 0}, {"B", 4}};
    EXPECT_EQ(std::vector<RecordKey>(keys.begin() + 2, keys.begin() + 7), tie);
}

TEST_P(ArchivePageEdges, LimitRunsOnFromTheTimedSwipesToThoseWithout)
{
    Query page;
    page.after = RecordKey{"A", 5}; // the last swipe with a time
    page.limit = 2;
    std::vector<RecordKey> keys;
    ASSERT_TRUE(keysOf(page, &keys));
    EXPECT_EQ(keys, (std::vector<RecordKey>{{"A", 3}, {"A", 6}}));
    page.after = keys.back();
    ASSERT_TRUE(keysOf(page, &keys));
    EXPECT_EQ(keys, (std::vector<RecordKey>{{"B", 2}}));
    page.after = keys.back();
    ASSERT_TRUE(keysOf(page, &keys));
    EXPECT_TRUE(keys.empty());
}

TEST_P(ArchivePageEdges, CursorBeforeTheQuestionsStartBeginsAtItsStart)
{
    Query page;
    page.from = on(6, 12);
    page.after = RecordKey{"A", 0}; // 2024-03-05 23:59:59
    std::vector<RecordKey> keys;
    ASSERT_TRUE(keysOf(page, &keys));
    EXPECT_EQ(keys, (std::vector<RecordKey>{{"B", 3}, {"A", 5}}));
    // A cursor among the swipes without a time has nothing after it in a
    // question bounded by time.
    page.after = RecordKey{"A", 3};
    ASSERT_TRUE(keysOf(page, &keys));
    EXPECT_TRUE(keys.empty());
}

// A reader that moves its cursor on as each record comes (to ask for the
// next page) still gets the whole answer: the swipes without a time too.
TEST_P(ArchivePageEdges, CursorMovedOnWhileTheAnswerComesChangesNothingOfIt)
{
    Query page;
    page.limit = 100;
    std::vector<RecordKey> keys;
    QString error;
    ASSERT_TRUE(m_archive->query(
        page,
        [&](const StoredRecord &r) {
            keys.push_back({r.terminal, r.position});
            page.after = keys.back();
            return true;
        },
        &error))
        << error.toStdString();
    std::vector<RecordKey> expected;
    ASSERT_TRUE(keysOf({}, &expected));
    EXPECT_EQ(keys, expected);
}

TEST_P(ArchivePageEdges, CursorThatNamesNoRecordIsRefused)
{
    const auto why = [this](const RecordKey &key) {
        Query page;
        page.after = key;
        std::vector<RecordKey> keys;
        QueryFailure failure = QueryFailure::Failed;
        return keysOf(page, &keys, &failure) ? std::nullopt : std::optional(failure);
    };
    EXPECT_EQ(why({"A", 99}), QueryFailure::UnknownAfter);
    EXPECT_EQ(why({"C", 0}), QueryFailure::UnknownAfter);
    EXPECT_EQ(why({"A' OR '1'='1", 0}), QueryFailure::UnknownAfter);
}

INSTANTIATE_TEST_SUITE_P(Archive, ArchivePageEdges,
                         testing::Combine(testing::Values(kPageCases[0]),
                                          testing::Values(Backend::Sqlite, Backend::Postgres)),
                         [](const auto &info) { return backendName(std::get<1>(info.param)); });

} // namespace
