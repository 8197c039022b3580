// EntryLine: the line a device entry's terminal sits on, and the entries that
// ParseClockAddress would read only by falling back on a default.
#include "device/EntryLine.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// Each row drives one run of the test below. EntryLine::lineOf is compared exactly where the row
// gives a line, and EntryLine::problem is checked in every run. Rows with a line expect no problem
// and rows with a problem give no line, so lineOf is not called here on a faulty entry.
struct EntryCase {
    const char *name;
    const char *entry;
    const char *line;    // EntryLine::lineOf; nullptr for an entry left out
    const char *problem; // a phrase of the problem; nullptr: none
};

void PrintTo(const EntryCase &c, std::ostream *os) { *os << c.name << " \"" << c.entry << '"'; }

// The row's name ends the test's name, so it must be unique in the table and hold only letters,
// digits and underscores.
std::string entryCaseName(const testing::TestParamInfo<EntryCase> &info) { return info.param.name; }

class EntryLineCase : public testing::TestWithParam<EntryCase> {};

TEST_P(EntryLineCase, NamesTheLineAndAnyPartThatWouldFallBack)
{
    const QString entry = QString::fromUtf8(GetParam().entry);
    if (GetParam().line) {
        EXPECT_EQ(EntryLine::lineOf(entry), QString::fromUtf8(GetParam().line));
    }
    const std::optional<QString> problem = EntryLine::problem(entry);
    if (!GetParam().problem) {
        EXPECT_EQ(problem, std::nullopt);
        return;
    }
    // Ends the test when no problem is reported, since the next line dereferences the optional.
    ASSERT_TRUE(problem.has_value());
    EXPECT_TRUE(problem->contains(QString::fromUtf8(GetParam().problem))) << problem->toStdString();
}

// The check is stricter than the parse: ParseClockAddress takes "1,COM3,9600" as device 1, yet
// here its number is a problem. "$1F40" is hexadecimal for 8000, and the line shows it in decimal.
// A dot, even the one in "9600.", gets the entry judged by its address, so the problem named is
// the address and not the baud rate.
const EntryCase kEntryCases[] = {
    {"serial", "01,COM3,9600", "COM3", nullptr},
    {"serial_fast", "0A,COM12,115200", "COM12", nullptr},
    {"tcp", "01,127.0.0.1,8000", "127.0.0.1:8000", nullptr},
    {"tcp_lower_case_number", "ff,192.168.1.20,8001", "192.168.1.20:8001", nullptr},
    {"tcp_port_in_hexadecimal", "01,127.0.0.1,$1F40", "127.0.0.1:8000", nullptr},
    {"two_fields", "01,COM3", nullptr, "not three"},
    {"four_fields", "01,COM3,9600,1", nullptr, "not three"},
    {"one_digit_number", "1,COM3,9600", nullptr, "two hexadecimal digits"},
    {"three_digit_number", "001,127.0.0.1,8000", nullptr, "two hexadecimal digits"},
    {"number_not_hexadecimal", "0G,COM3,9600", nullptr, "two hexadecimal digits"},
    {"no_port_name", "01,3,9600", nullptr, "neither COMn"},
    {"port_zero", "01,COM0,9600", nullptr, "neither COMn"},
    {"port_lower_case", "01,com3,9600", nullptr, "neither COMn"},
    {"baud_rate_the_library_cannot_set", "01,COM3,4800", nullptr, "baud rate \"4800\""},
    {"baud_rate_mistyped", "01,COM3,96OO", nullptr, "baud rate"},
    {"address_of_three_parts", "01,10.0.1,8000", nullptr, "no IPv4 address"},
    {"address_part_too_large", "01,10.0.0.256,8000", nullptr, "no IPv4 address"},
    {"host_name", "01,clock.example.org,8000", nullptr, "no IPv4 address"},
    {"tcp_port_zero", "01,127.0.0.1,0", nullptr, "TCP port"},
    {"tcp_port_too_large", "01,127.0.0.1,65536", nullptr, "TCP port"},
    {"tcp_port_missing", "01,127.0.0.1,", nullptr, "TCP port"},
    {"dot_in_the_baud_rate", "01,COM3,9600.", nullptr, "no IPv4 address"},
};
INSTANTIATE_TEST_SUITE_P(EntryLine, EntryLineCase, testing::ValuesIn(kEntryCases), entryCaseName);

} // namespace
