// A database driver's two error texts joined into one clause of a message.
#include "archive/DriverText.h"

#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// One row of the table: the two texts a driver reports and the single clause expected from them.
// The same row drives both overloads of driverErrorText.
struct DriverTextCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    std::string name;
    QString databaseText;
    QString driverText;
    QString joined;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DriverTextCase; without it a failure would dump the row's raw bytes.
void PrintTo(const DriverTextCase &c, std::ostream *os) { *os << c.name; }

class DriverText : public testing::TestWithParam<DriverTextCase> {};

TEST_P(DriverText, ReadsAsOneClause)
{
    const DriverTextCase &c = GetParam();
    EXPECT_EQ(Archive::driverErrorText(c.databaseText, c.driverText), c.joined);
    // QSqlError takes the driver's text first and the database's second, the reverse of the
    // overload above.
    EXPECT_EQ(Archive::driverErrorText(QSqlError(c.driverText, c.databaseText)), c.joined);
}

// The database's text leads and "; " joins the parts, except after a question mark, where a space
// does. A part already contained in another, whatever its case, is expected once: "Connection
// refused" adds nothing to "could not connect: connection refused".
const DriverTextCase kDriverTextCases[] = {
    {"both_texts", "file is not a database", "Unable to execute statement",
     "file is not a database; unable to execute statement"},
    {"database_text_only", "database is locked", "", "database is locked"},
    {"driver_text_only", "", "Driver not loaded", "driver not loaded"},
    {"both_empty", "", "", ""},
    {"only_blanks_and_line_breaks", " \n\t", "  ", ""},
    {"the_same_text_twice_in_another_case", "unable to open database file", "Unable to open database file",
     "unable to open database file"},
    {"driver_text_inside_the_database_text", "could not connect: connection refused", "Connection refused",
     "could not connect: connection refused"},
    {"database_text_inside_the_driver_text", "locked", "QSQLITE: database locked for writing",
     "QSQLITE: database locked for writing"},
    {"closing_stops_dropped", "disk I/O error.", "Unable to commit transaction.",
     "disk I/O error; unable to commit transaction"},
    {"closing_semicolon_colon_and_blanks_dropped", "no such table: cards; ",
     "Unable to execute statement: ", "no such table: cards; unable to execute statement"},
    {"stop_inside_a_text_kept", "near \".\": syntax error", "", "near \".\": syntax error"},
    {"lines_are_parts_and_a_question_ends_its_sentence",
     "connection to server at \"127.0.0.1\", port 9 failed: Connection refused\n"
     "\tIs the server running on that host and accepting TCP/IP connections?\n",
     "QPSQL: Unable to connect",
     "connection to server at \"127.0.0.1\", port 9 failed: Connection refused; is the server running on "
     "that host and accepting TCP/IP connections? QPSQL: Unable to connect"},
    {"capitals_of_a_name_kept", "FATAL:  password authentication failed for user \"site\"\n",
     "PostgreSQL refused the login",
     "FATAL: password authentication failed for user \"site\"; PostgreSQL "
     "refused the login"},
};

// Names each test after its row, as in Archive/DriverText.ReadsAsOneClause/both_texts, instead of
// by index.
INSTANTIATE_TEST_SUITE_P(Archive, DriverText, testing::ValuesIn(kDriverTextCases),
                         [](const auto &info) { return info.param.name; });

} // namespace
