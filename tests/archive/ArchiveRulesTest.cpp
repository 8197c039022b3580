// The archive's plain rules: where it is (option, environment, default file,
// PostgreSQL URIs and the password kept out of every text), the shift that
// places a download against the stored tail, and the fingerprint that makes a
// batch record and a read-all record of one swipe the same.
#include "archive/ArchiveLocation.h"
#include "archive/RecordArchive.h"
#include "archive/TailAlignment.h"
#include "tests/archive/TerminalModel.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Archive;
using archivetest::WireRecord;

namespace {

// --- PostgreSQL locations ------------------------------------------------------

struct UriCase {
    std::string name;
    QString location;
    std::optional<PostgresLocation> parts; // nullopt: refused
    QString errorPart = {};
};

void PrintTo(const UriCase &c, std::ostream *os) { *os << c.name; }

PostgresLocation parts(QString user, QString password, QString host, int port, QString database,
                       QString schema = {})
{
    return {user, password, host, port, database, schema};
}

const UriCase kUriCases[] = {
    {"everything", "postgresql://site:s3cret@db.example:5433/swipes?schema=clocks",
     parts("site", "s3cret", "db.example", 5433, "swipes", "clocks")},
    {"short_scheme_and_no_password", "postgres://site@127.0.0.1/swipes",
     parts("site", "", "127.0.0.1", -1, "swipes")},
    {"percent_escapes_in_user_password_and_name", "postgresql://a%40b:p%3Aw%2Fd%25@h/my%20db",
     parts("a@b", "p:w/d%", "h", -1, "my db")},
    {"password_with_raw_colon_and_at", "postgresql://u:pa:ss@w@h:1/d", parts("u", "pa:ss@w", "h", 1, "d")},
    {"ipv6_host", "postgresql://u@[::1]:5432/d", parts("u", "", "::1", 5432, "d")},
    {"no_user_leaves_it_to_libpq", "postgresql://h/d", parts("", "", "h", -1, "d")},
    {"no_database", "postgresql://u:secret@h:5432", std::nullopt, "names no database"},
    {"empty_database", "postgresql://u@h/", std::nullopt, "names no database"},
    {"port_not_a_number", "postgresql://u:secret@h:54x/d", std::nullopt, "port"},
    {"port_out_of_range", "postgresql://u@h:70000/d", std::nullopt, "port"},
    {"bad_escape", "postgresql://u:secret@h/d%zz", std::nullopt, "%-escape"},
    {"schema_with_a_quote", "postgresql://u:secret@h/d?schema=a%22b", std::nullopt, "plain name"},
    {"schema_with_a_semicolon", "postgresql://u@h/d?schema=x;drop", std::nullopt, "plain name"},
    {"schema_starting_with_a_digit", "postgresql://u@h/d?schema=1x", std::nullopt, "plain name"},
    {"unknown_option", "postgresql://u:secret@h/d?sslmode=require", std::nullopt, "unknown option"},
};

class PostgresUri : public testing::TestWithParam<UriCase> {};

TEST_P(PostgresUri, ReadsThePartsOrSaysWhatIsWrongWithoutThePassword)
{
    const UriCase &c = GetParam();
    QString error;
    const auto read = parsePostgresLocation(c.location, &error);
    if (c.parts) {
        ASSERT_TRUE(read) << error.toStdString();
        EXPECT_EQ(read->user, c.parts->user);
        EXPECT_EQ(read->password, c.parts->password);
        EXPECT_EQ(read->host, c.parts->host);
        EXPECT_EQ(read->port, c.parts->port);
        EXPECT_EQ(read->database, c.parts->database);
        EXPECT_EQ(read->schema, c.parts->schema);
        return;
    }
    ASSERT_FALSE(read);
    EXPECT_TRUE(error.contains(c.errorPart)) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("secret"))) << error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Archive, PostgresUri, testing::ValuesIn(kUriCases),
                         [](const auto &info) { return info.param.name; });

struct DisplayCase {
    std::string name;
    QString location;
    QString shown;
};

void PrintTo(const DisplayCase &c, std::ostream *os) { *os << c.name; }

const DisplayCase kDisplayCases[] = {
    {"password_removed", "postgresql://site:s3cret@db:5433/swipes?schema=x",
     "postgresql://site@db:5433/swipes?schema=x"},
    {"no_password_kept_whole", "postgres://site@db/swipes", "postgres://site@db/swipes"},
    {"password_with_slash_and_question_mark", "postgresql://u:a/b?c@h/d", "postgresql://u@h/d"},
    {"unparsable_uri_still_hidden", "postgresql://u:secret@h:bad", "postgresql://u@h:bad"},
    {"file_path_as_is", "/var/lib/site/records:1@x.sqlite", "/var/lib/site/records:1@x.sqlite"},
};

class DisplayedLocation : public testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayedLocation, NeverShowsThePassword)
{
    EXPECT_EQ(displayLocation(GetParam().location), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Archive, DisplayedLocation, testing::ValuesIn(kDisplayCases),
                         [](const auto &info) { return info.param.name; });

// --- choosing the location -------------------------------------------------------

// Sets or unsets environment variables for one test and puts them back.
class ScopedEnvironment {
public:
    void set(const char *name, const char *value)
    {
        const char *old = std::getenv(name);
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST(ArchiveLocation, OptionThenEnvironmentThenDefault)
{
    ScopedEnvironment env;
    env.set("XDG_DATA_HOME", "/srv/data");
    env.set("CLOCKTOOL_DB", "postgresql://site@db/swipes");
    EXPECT_EQ(chooseLocation(QStringLiteral("/tmp/x.sqlite")), QStringLiteral("/tmp/x.sqlite"));
    EXPECT_EQ(chooseLocation({}), QStringLiteral("postgresql://site@db/swipes"));
    env.set("CLOCKTOOL_DB", "");
    EXPECT_EQ(chooseLocation({}), QStringLiteral("/srv/data/clocktool/records.sqlite"));
}

TEST(ArchiveLocation, DefaultFileWithoutXdgDataHomeIsUnderHome)
{
    ScopedEnvironment env;
    env.set("XDG_DATA_HOME", nullptr);
    env.set("HOME", "/home/technician");
    EXPECT_EQ(defaultLocation(), QStringLiteral("/home/technician/.local/share/clocktool/records.sqlite"));
}

// --- the shift -----------------------------------------------------------------

struct ShiftCase {
    std::string name;
    std::vector<uint64_t> tail;
    std::vector<uint64_t> taken;
    int64_t unsure;
    int64_t shift;
};

void PrintTo(const ShiftCase &c, std::ostream *os) { *os << c.name; }

const ShiftCase kShiftCases[] = {
    {"empty_tail", {}, {1, 2}, 0, 0},
    {"same_records_again", {1, 2, 3}, {1, 2, 3, 4}, 0, 0},
    {"nothing_taken_fits_at_zero", {1, 2, 3}, {}, 0, 0},
    {"shorter_download_that_matches_from_the_front", {1, 2, 3}, {1, 2}, 0, 0},
    {"cleared_all_then_new", {1, 2, 3}, {7, 8}, 0, 3},
    {"two_dropped_from_the_front", {1, 2, 3, 4}, {3, 4, 5}, 0, 2},
    {"unsure_tried_before_smaller_shifts", {5, 5, 5, 5}, {5, 5, 9}, 2, 2},
    {"zero_tried_before_unsure", {5, 5, 5, 5}, {5, 5, 5, 5, 9}, 2, 0},
    {"unsure_that_does_not_fit_is_passed_over", {1, 2, 3, 4}, {2, 3}, 3, 1},
    {"unsure_past_the_tail_is_ignored", {1, 2}, {2}, 7, 1},
    {"near_misses_at_every_shift", {1, 1, 1, 1, 2}, {1, 1, 1, 1, 1}, 0, 5},
    {"twins_in_the_tail", {4, 4}, {4, 4, 4}, 0, 0},
    {"tail_longer_than_download_with_a_later_match", {1, 2, 1, 2, 3}, {1, 2, 3}, 0, 2},
};

class Shift : public testing::TestWithParam<ShiftCase> {};

TEST_P(Shift, IsTheFirstConsistentCandidate)
{
    const ShiftCase &c = GetParam();
    EXPECT_EQ(chooseShift(c.tail, c.taken, c.unsure), c.shift);
}

INSTANTIATE_TEST_SUITE_P(Archive, Shift, testing::ValuesIn(kShiftCases),
                         [](const auto &info) { return info.param.name; });

// --- fingerprints -----------------------------------------------------------------

WireRecord sample()
{
    WireRecord w;
    w.card = "12345678";
    w.time = "20240305140709";
    w.flag = 3;
    w.amount = 125;
    w.balance = 3000;
    w.rechargeCount = 2;
    w.serialNo = 7;
    w.version = "V1";
    return w;
}

struct PrintCase {
    std::string name;
    WireRecord record;
};

void PrintTo(const PrintCase &c, std::ostream *os) { *os << c.name; }

WireRecord with(void (*change)(WireRecord &))
{
    WireRecord w = sample();
    change(w);
    return w;
}

const PrintCase kPrintCases[] = {
    {"consumption", sample()},
    {"swipe_without_amounts", with([](WireRecord &w) {
         w.amount = w.balance = 0;
         w.extraValue = 99;
     })},
    {"flag_above_nine", with([](WireRecord &w) { w.flag = 12; })},
    {"amount_beyond_sixteen_bits", with([](WireRecord &w) { w.amount = 70000; })},
    {"negative_balance", with([](WireRecord &w) { w.balance = -50; })},
    {"card_of_twenty_characters", with([](WireRecord &w) { w.card = "12345678901234567890"; })},
    {"chinese_card", with([](WireRecord &w) { w.card = "\xB2\xE2\xCA\xD4"; })},
    {"time_without_seconds", with([](WireRecord &w) { w.time = "202403051407"; })},
};

class Fingerprint : public testing::TestWithParam<PrintCase> {};

TEST_P(Fingerprint, BatchAndReadAllOfOneRecordAgree)
{
    const WireRecord &w = GetParam().record;
    const auto readAll = ArchivedRecord::fromClockRecord(1, archivetest::readAllLayout(w));
    const auto batch = ArchivedRecord::fromBatchRecord(1, archivetest::batchLayout(w));
    EXPECT_EQ(readAll.fingerprint(), batch.fingerprint());
    EXPECT_EQ(readAll.card, batch.card);
    EXPECT_EQ(readAll.swipedAt, batch.swipedAt);
}

INSTANTIATE_TEST_SUITE_P(Archive, Fingerprint, testing::ValuesIn(kPrintCases),
                         [](const auto &info) { return info.param.name; });

const PrintCase kDifferentCases[] = {
    {"other_card", with([](WireRecord &w) { w.card = "12345679"; })},
    {"card_prefix", with([](WireRecord &w) { w.card = "1234567"; })},
    {"other_second", with([](WireRecord &w) { w.time = "20240305140710"; })},
    {"other_flag", with([](WireRecord &w) { w.flag = 4; })},
    {"other_amount", with([](WireRecord &w) { w.amount = 126; })},
    {"other_balance", with([](WireRecord &w) { w.balance = 2999; })},
    {"other_recharge_count", with([](WireRecord &w) { w.rechargeCount = 3; })},
};

class DifferentFingerprint : public testing::TestWithParam<PrintCase> {};

TEST_P(DifferentFingerprint, TellsADifferentRecordApart)
{
    const auto base = ArchivedRecord::fromClockRecord(1, archivetest::readAllLayout(sample()));
    const auto other = ArchivedRecord::fromClockRecord(1, archivetest::readAllLayout(GetParam().record));
    EXPECT_NE(base.fingerprint(), other.fingerprint());
}

INSTANTIATE_TEST_SUITE_P(Archive, DifferentFingerprint, testing::ValuesIn(kDifferentCases),
                         [](const auto &info) { return info.param.name; });

struct TimeCase {
    std::string name;
    QString text;
    QDateTime time; // invalid: no time
};

void PrintTo(const TimeCase &c, std::ostream *os) { *os << c.name; }

const TimeCase kTimeCases[] = {
    {"full", "20240305140709", QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9))},
    {"without_seconds", "202403051407", QDateTime(QDate(2024, 3, 5), QTime(14, 7))},
    {"empty", "", {}},
    {"month_13", "20241305140709", {}},
    {"february_30", "20240230120000", {}},
    {"letter", "2024030514070x", {}},
    {"thirteen_digits", "2024030514070", {}},
    {"hour_24", "20240305246000", {}},
};

class RecordTime : public testing::TestWithParam<TimeCase> {};

TEST_P(RecordTime, IsTheTextsTimeOrNone)
{
    EXPECT_EQ(ArchivedRecord::timeOf(GetParam().text), GetParam().time);
}

INSTANTIATE_TEST_SUITE_P(Archive, RecordTime, testing::ValuesIn(kTimeCases),
                         [](const auto &info) { return info.param.name; });

} // namespace
