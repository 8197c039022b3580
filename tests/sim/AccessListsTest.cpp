// Card lists and time-segment tables of a terminal.
#include "sim/AccessLists.h"

#include <gtest/gtest.h>

using hxwire::Result;
using sim::TerminalState;

namespace {

// Tests the card lists and time-segment tables by calling the functions on a TerminalState
// directly, with no connection involved. The card functions number things differently.
// Registration takes 0 to 2 for single cards, 3 to 5 for ranges of those same three kinds and 6
// for super users; queries use 0 to 3 for lookups and 4 for counts; deletion takes the kinds 0 to
// 3. This fixture registers one entry of each registration type, so each of the three kinds starts
// with two entries.
TerminalState withCards()
{
    TerminalState t = sim::makeTerminal(1);
    EXPECT_EQ(sim::registerCard(t, 0, "11111,907158,8531,01,0102"), Result::Ok);
    EXPECT_EQ(sim::registerCard(t, 1, "22222,Halvex"), Result::Ok);
    EXPECT_EQ(sim::registerCard(t, 2, "33333"), Result::Ok);
    EXPECT_EQ(sim::registerCard(t, 3, "00100,00200"), Result::Ok);
    EXPECT_EQ(sim::registerCard(t, 4, "500,600"), Result::Ok);
    EXPECT_EQ(sim::registerCard(t, 5, "A10,A20"), Result::Ok);
    EXPECT_EQ(sim::registerCard(t, 6, "05,90715800,85310000,0102"), Result::Ok);
    return t;
}

TEST(Cards, RegistrationNeedsTheFieldsOfItsType)
{
    struct Case {
        int type;
        const char *text;
        Result expected;
    };
    // The type decides how many fields are required: five for type 0, two for 1, one for 2, two
    // range ends for 3 to 5, and four for 6.
    const Case cases[] = {
        {0, "11111,907158,8531,01,0102", Result::Ok},
        {0, "11111,907158,8531,01", Result::Parameter},  // no reader field
        {0, ",907158,8531,01,0102", Result::Parameter},  // empty key
        {1, "11111,Halvex", Result::Ok},
        {1, "11111,", Result::Ok},                       // an empty name is a name
        {1, "11111", Result::Parameter},
        {2, "11111", Result::Ok},
        {2, "", Result::Parameter},
        {3, "11111,22222", Result::Ok},
        {4, "11111,", Result::Parameter},
        {5, "11111", Result::Parameter},
        {6, "01,FFFFFFFF,FFFFFFFF,0102", Result::Ok},
        {6, "01,FFFFFFFF,FFFFFFFF", Result::Parameter},
        {7, "11111", Result::Parameter},
        {-1, "11111", Result::Parameter},
    };
    for (const Case &c : cases) {
        // A fresh terminal for each case keeps an entry stored by one case from affecting the
        // next.
        TerminalState t = sim::makeTerminal(1);
        EXPECT_EQ(sim::registerCard(t, c.type, c.text), c.expected) << c.type << " " << c.text;
    }
}

TEST(Cards, QueryFindsEntriesAndRanges)
{
    const TerminalState t = withCards();
    struct Case {
        int type;
        const char *key;
        Result status;
        const char *text;
    };
    // Digit-only cards compare as numbers: as text "5000" would fall between "500" and "600", as a
    // number it lies outside. "A15" is compared as text and falls between "A10" and "A20". For
    // type 4 the key selects a count: "0" is the total, 3 single cards plus 3 ranges = 6, and "1"
    // to "3" are the kinds 0 to 2.
    const Case cases[] = {
        {0, "11111", Result::Ok, "11111,907158,8531,01,0102"},
        {0, "150", Result::Ok, "00100,00200"},      // numerically inside the door range
        {0, "00000150", Result::Ok, "00100,00200"}, // leading zeros do not count
        {0, "201", Result::Failed, ""},
        {0, "22222", Result::Failed, ""},           // an attendance card, not a door card
        {1, "22222", Result::Ok, "22222,Halvex"},
        {1, "550", Result::Ok, "500,600"},
        {1, "5000", Result::Failed, ""},            // longer number, larger
        {2, "33333", Result::Ok, "33333"},
        {2, "A15", Result::Ok, "A10,A20"},          // non-digit cards compare as texts
        {3, "05", Result::Ok, "05,90715800,85310000,0102"},
        {3, "5", Result::Failed, ""},               // super users by their number text
        {4, "0", Result::Ok, "6"},                  // the three kinds; super users are no cards
        {4, "1", Result::Ok, "2"},
        {4, "2", Result::Ok, "2"},
        {4, "3", Result::Ok, "2"},
        {4, "4", Result::Parameter, ""},
        {0, "", Result::Parameter, ""},
    };
    for (const Case &c : cases) {
        const auto a = sim::queryCards(t, c.type, c.key);
        EXPECT_EQ(a.status, c.status) << c.type << " " << c.key;
        // The text is checked for refused queries too: it must be empty and not hold a partial
        // answer.
        EXPECT_EQ(a.text, c.text) << c.type << " " << c.key;
    }
}

TEST(Cards, RegisteringAgainReplacesTheEntry)
{
    TerminalState t = withCards();
    ASSERT_EQ(sim::registerCard(t, 1, "22222,Other"), Result::Ok);
    // A range is replaced as well when both its ends are the same, so the count of its kind stays
    // at 2 rather than growing to 3.
    ASSERT_EQ(sim::registerCard(t, 4, "500,600"), Result::Ok);
    EXPECT_EQ(sim::queryCards(t, 1, "22222").text, "22222,Other");
    EXPECT_EQ(sim::queryCards(t, 4, "2").text, "2");
}

// The counts are texts because queryCards answers in text. The last field is no count but the
// super user's whole entry, empty once it has been deleted.
struct DeleteCase {
    const char *name;
    int kind;
    const char *countAll, *count0, *count1, *count2, *super;
};

void PrintTo(const DeleteCase &c, std::ostream *os) { *os << c.name; }

class CardDelete : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(CardDelete, EmptiesAKindWithItsRanges)
{
    const DeleteCase &c = GetParam();
    TerminalState t = withCards();
    ASSERT_EQ(sim::deleteCards(t, c.kind), Result::Ok);
    EXPECT_EQ(sim::queryCards(t, 4, "0").text, c.countAll);
    // Count keys run one ahead of the kinds: key "1" counts kind 0, since key "0" is taken by the
    // total.
    EXPECT_EQ(sim::queryCards(t, 4, "1").text, c.count0);
    EXPECT_EQ(sim::queryCards(t, 4, "2").text, c.count1);
    EXPECT_EQ(sim::queryCards(t, 4, "3").text, c.count2);
    EXPECT_EQ(sim::queryCards(t, 3, "05").text, c.super);
}

// Deleting one of the first three kinds removes its single card and its range, so the total drops
// from 6 to 4. Deleting the super users leaves the total at 6, because they are not counted as
// cards.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CardDelete,
    ::testing::Values(DeleteCase{"doorAccess", 0, "4", "0", "2", "2", "05,90715800,85310000,0102"},
                      DeleteCase{"attendance", 1, "4", "2", "0", "2", "05,90715800,85310000,0102"},
                      DeleteCase{"blackList", 2, "4", "2", "2", "0", "05,90715800,85310000,0102"},
                      DeleteCase{"superUsers", 3, "6", "2", "2", "2", ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Cards, DeleteOfAnUnknownKindIsRefused)
{
    TerminalState t = withCards();
    EXPECT_EQ(sim::deleteCards(t, 4), Result::Parameter);
}

TEST(Cards, StorageFullIsRefused)
{
    TerminalState t = sim::makeTerminal(1);
    // The list of kind 2 is filled directly, with the keys "0", "1" and so on up to the limit.
    // "new" can't match one of these and needs a free place, whereas "5" is already there.
    auto &list = t.cards[2];
    for (size_t i = 0; i < sim::kMaxCardEntries; ++i)
        list.emplace(std::to_string(i), std::to_string(i));
    EXPECT_EQ(sim::registerCard(t, 2, "new"), Result::Failed);
    EXPECT_EQ(sim::registerCard(t, 2, "5"), Result::Ok);  // replacing takes no room
}

// The text is what gets stored, the key is what finds it again, and the lines are what reading
// gives back: the text after its first comma.
struct SegmentCase {
    const char *name;
    int kind;
    const char *text;
    const char *key;
    const char *lines;
};

void PrintTo(const SegmentCase &c, std::ostream *os) { *os << c.name; }

class SegmentKind : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(SegmentKind, StoredUnderTheKeyOfItsKind)
{
    const SegmentCase &c = GetParam();
    TerminalState t = sim::makeTerminal(1);
    ASSERT_EQ(sim::setSegments(t, c.kind, c.text), Result::Ok);
    const auto a = sim::readSegments(t, c.kind, c.key);
    EXPECT_EQ(a.status, Result::Ok);
    EXPECT_EQ(a.text, c.lines);
    // The next kind, wrapping from 4 to 0 so that it stays valid, must not find the table: the
    // same key in two kinds means two separate tables.
    EXPECT_EQ(sim::readSegments(t, (c.kind + 1) % 5, c.key).status, Result::Failed);
    EXPECT_EQ(sim::deleteSegments(t, c.kind, c.key), Result::Ok);
    EXPECT_EQ(sim::readSegments(t, c.kind, c.key).status, Result::Failed);
    // Deleting is not silent when nothing is there: the second call reports failure.
    EXPECT_EQ(sim::deleteSegments(t, c.kind, c.key), Result::Failed);
}

// The key is cut from the head before the first comma, and its length depends on the kind. Kind 0
// takes two characters, "05" from "0520240301", and kind 1 takes one, "1" from "102"; for the
// other three the whole head is the key. What follows the key in the head is not returned by a
// read.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SegmentKind,
    ::testing::Values(
        SegmentCase{"holidayDoorAccess", 0, "0520240301,0100120001900102", "05",
                    "0100120001900102"},
        SegmentCase{"weeklyDoorAccess", 1, "102,0100120001900102,1300180001900102", "1",
                    "0100120001900102,1300180001900102"},
        SegmentCase{"weeklyTimeControl", 2, "40,010012000102", "40", "010012000102"},
        SegmentCase{"weeklyMultiCard", 3, "6,0100120001902010102", "6", "0100120001902010102"},
        SegmentCase{"weeklyBell", 4, "7,07300005,12000010", "7", "07300005,12000010"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Segments, ASecondTableUnderTheSameKeyReplacesTheFirst)
{
    TerminalState t = sim::makeTerminal(1);
    ASSERT_EQ(sim::setSegments(t, 1, "101,A"), Result::Ok);
    // The heads "101" and "102" differ, but both give the key "1". The new table replaces the old
    // one whole, so reading returns "B" with no trace of "A".
    ASSERT_EQ(sim::setSegments(t, 1, "102,B"), Result::Ok);
    EXPECT_EQ(sim::readSegments(t, 1, "1").text, "B");
}

TEST(Segments, TextWithoutHeadOrCommaIsRefused)
{
    TerminalState t = sim::makeTerminal(1);
    EXPECT_EQ(sim::setSegments(t, 0, "0520240301"), Result::Parameter);
    EXPECT_EQ(sim::setSegments(t, 0, ",0100"), Result::Parameter);
    EXPECT_EQ(sim::setSegments(t, 5, "1,0100"), Result::Parameter);
    // A refused text must leave no trace, not even an empty table under a key.
    EXPECT_TRUE(t.segments.empty());
}

}  // namespace
