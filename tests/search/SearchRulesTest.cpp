// The plain rules of the device search: settings read from the dialog's
// texts, the address split, entries and texts, and the serial port list.
#include "search/SearchRules.h"
#include "search/SerialPorts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <ostream>

using namespace SearchRules;

namespace {

// Checks the search's text rules as plain functions, without dialog or device, mostly through
// tables of named cases. The number readers report no errors: text they can't read becomes a fixed
// fallback, so the tables pair good input with input that must fall back. Later tests cover how an
// address is split and rebuilt, and how mapped links and real devices merge into one port list.
// Only the last test touches the file system and the environment.
struct TextCase {
    const char *name;
    QString text;
    int expected;
};

// GoogleTest finds this overload by the argument's type and prints the case name in failures
// instead of the raw bytes of the struct.
void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }

// The result becomes part of the test's name, so case names must be unique within a suite and hold
// only letters and digits.
std::string caseName(const testing::TestParamInfo<TextCase> &info) { return info.param.name; }

class ClockIdText : public testing::TestWithParam<TextCase> {};
TEST_P(ClockIdText, ReadsHexOrZero) { EXPECT_EQ(clockIdFromText(GetParam().text), GetParam().expected); }
// The text is read in base 16, so "10" gives 16. A result of 0 is ambiguous: it stands for the
// valid text "00" as well as for unreadable text.
INSTANTIATE_TEST_SUITE_P(Cases, ClockIdText,
                         testing::Values(TextCase{"Zero", "00", 0}, TextCase{"Ten", "0A", 10},
                                         TextCase{"DefaultLast", "10", 16}, TextCase{"LowerCase", "ff", 255},
                                         TextCase{"NotHex", "G1", 0}, TextCase{"BlankPosition", "0 ", 0},
                                         TextCase{"Empty", "", 0}),
                         caseName);

class TimeoutText : public testing::TestWithParam<TextCase> {};
// Trimming touches only the ends: "  200 " gives 200, while "2 0" is still no number after
// trimming and falls back to 100.
TEST_P(TimeoutText, TrimsThenReadsDecimalOr100)
{
    EXPECT_EQ(timeoutFromText(GetParam().text), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, TimeoutText,
                         testing::Values(TextCase{"Plain", "120", 120},
                                         TextCase{"BlanksAround", "  200 ", 200},
                                         TextCase{"TabAndNewline", "\t600\n", 600},
                                         TextCase{"NotANumber", "abc", 100},
                                         TextCase{"BlankInside", "2 0", 100},
                                         // Only blanks and control characters are trimmed.
                                         TextCase{"IdeographicSpace", QStringLiteral("\u3000200"), 100},
                                         TextCase{"Empty", "", 100}),
                         caseName);

class PortItem : public testing::TestWithParam<TextCase> {};
// The first three characters are skipped and the rest is read as decimal: "COM10" leaves "10" and
// gives 10. When nothing readable is left the result is 1.
TEST_P(PortItem, NumberAfterThreeCharactersOr1)
{
    EXPECT_EQ(portNumberFromItem(GetParam().text), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, PortItem,
                         testing::Values(TextCase{"Com3", "COM3", 3}, TextCase{"Com10", "COM10", 10},
                                         TextCase{"ThreeCharacters", "COM", 1}, TextCase{"Short", "CO", 1},
                                         TextCase{"Empty", "", 1}, TextCase{"NoNumber", "COMx", 1}),
                         caseName);

TEST(SearchRules, FallbacksOfRateAndTcpPort)
{
    EXPECT_EQ(baudRateFromText("19200"), 19200);
    EXPECT_EQ(baudRateFromText("fast"), 9600);
    EXPECT_EQ(tcpPortFromText("8001"), 8001);
    EXPECT_EQ(tcpPortFromText("abc"), 8000);
    EXPECT_EQ(itemAt({"COM1", "COM2"}, 1), "COM2");
    // A combo box without a selection reports index -1, so this must give an empty text just as an
    // index past the end does.
    EXPECT_EQ(itemAt({"COM1"}, -1), "");
    EXPECT_EQ(itemAt({"COM1"}, 1), "");
}

struct SplitCase {
    const char *name;
    QString address;
    QString base;
    QString host;
};

void PrintTo(const SplitCase &c, std::ostream *os) { *os << c.name; }

class AddressSplitTest : public testing::TestWithParam<SplitCase> {};
// Three fields are cut off at successive dots and the remainder becomes the host. For "10.0.0" the
// cuts give "10" and "0"; the remaining "0" has no dot, so the third field is empty and the base
// is "10.0." with host "0". A fifth field stays in the host, as in "1.5".
TEST_P(AddressSplitTest, BaseAndHostPart)
{
    const AddressSplit split = splitAddress(GetParam().address);
    EXPECT_EQ(split.base, GetParam().base);
    EXPECT_EQ(split.host, GetParam().host);
}
INSTANTIATE_TEST_SUITE_P(Cases, AddressSplitTest,
                         testing::Values(SplitCase{"FourFields", "127.0.0.232", "127.0.0", "232"},
                                         // A remainder without a dot gives an empty field and keeps its text.
                                         SplitCase{"TwoDots", "10.0.0", "10.0.", "0"},
                                         SplitCase{"NoDot", "localhost", "..", "localhost"},
                                         SplitCase{"FiveFields", "127.0.0.1.5", "127.0.0", "1.5"},
                                         SplitCase{"Empty", "", "..", ""}),
                         [](const testing::TestParamInfo<SplitCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(SearchRules, AddressRebuiltFromBaseAndHost)
{
    const AddressSplit split = splitAddress("10.0.0");
    // Splitting and rebuilding does not restore a short address: the empty third field leaves two
    // dots in a row, which makes the result no valid address.
    EXPECT_EQ(hostAddress(split.base, hostNumberFromText(split.host)), "10.0..0");
    EXPECT_EQ(hostNumberFromText("x"), 1);
    // The reader sets no upper limit; 300 is passed on unchanged rather than replaced by the
    // fallback 1.
    EXPECT_EQ(hostNumberFromText("300"), 300);
}

TEST(SearchRules, EntriesAndTexts)
{
    // Clock numbers are written as two upper-case hex digits, so 10 becomes "0A"; the COM number,
    // rate and TCP port stay decimal.
    EXPECT_EQ(serialEntry(10, 3, 9600), "0A,COM3,9600");
    EXPECT_EQ(netEntry(1, "127.0.0.5", 8000), "01,127.0.0.5,8000");
    EXPECT_EQ(serialProgressText(3, 10), QStringLiteral("正在联接\"COM3\"-\"0A\",请稍候......"));
    EXPECT_EQ(netProgressText("127.0.0.5", 8000, 1),
              QStringLiteral("正在联接\"127.0.0.5\"-\"8000\"-\"01\",请稍候......"));
    EXPECT_EQ(nothingFoundText(), QStringLiteral("没有找到设备. "));
    EXPECT_EQ(foundQuestionText(2), QStringLiteral("找到2个设备, 是否加入设备列表? "));
}

TEST(SearchRules, PortItemsEndAtAnyLineEnd)
{
    EXPECT_EQ(portItems("COM1\nCOM2\n"), QStringList({"COM1", "COM2"}));
    // "\r\n" counts as one line end; taken as two it would put an empty item between COM1 and
    // COM2.
    EXPECT_EQ(portItems("COM1\r\nCOM2\rCOM3"), QStringList({"COM1", "COM2", "COM3"}));
    EXPECT_TRUE(portItems("").isEmpty());
}

// A port of 0 means that the device has no COM number.
struct ComCase {
    const char *name;
    QString device;
    int port;
};
void PrintTo(const ComCase &c, std::ostream *os) { *os << c.name; }

class BuiltInCom : public testing::TestWithParam<ComCase> {};
TEST_P(BuiltInCom, NumberByTheLibrarysRule)
{
    EXPECT_EQ(SerialPorts::builtInComNumber(GetParam().device), GetParam().port);
}
// Each driver has its own block of numbers: ttyS starts at 1, ttyUSB at 33 and ttyACM at 65, so
// ttyACM2 is 65 + 2 = 67. The first two blocks hold 32 devices, which is why ttyS32 gets 0 instead
// of running into the number of ttyUSB0.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuiltInCom,
    testing::Values(ComCase{"FirstTtyS", "/dev/ttyS0", 1}, ComCase{"LastTtyS", "/dev/ttyS31", 32},
                    ComCase{"TtySPastTheRule", "/dev/ttyS32", 0}, ComCase{"FirstUsb", "/dev/ttyUSB0", 33},
                    ComCase{"LastUsb", "/dev/ttyUSB31", 64}, ComCase{"Acm", "/dev/ttyACM2", 67},
                    ComCase{"OtherDriver", "/dev/ttyAMA0", 0}, ComCase{"Pty", "/dev/pts/3", 0}),
    [](const testing::TestParamInfo<ComCase> &info) { return std::string(info.param.name); });

// Links come out sorted by number, 2, 3, 7, whatever order they were given in. Of the devices only
// ttyS0 (COM1) and ttyACM0 (COM65) are left, as ttyAMA0 has no number.
TEST(SerialPortList, LinksFirstThenRealPortsNotShadowed)
{
    using SerialPorts::MappedPort;
    const QList<MappedPort> links = {{7, "/dev/pts/4"}, {3, "/dev/ttyUSB0"}, {2, "/dev/pts/9"}};
    const QStringList devices = {"/dev/ttyUSB0", "/dev/ttyS1", "/dev/ttyS0", "/dev/ttyACM0", "/dev/ttyAMA0"};
    // ttyS1 is COM2, taken by a link; ttyUSB0 is listed as the link COM3.
    EXPECT_EQ(SerialPorts::portListText(links, devices), "COM2\nCOM3\nCOM7\nCOM1\nCOM65\n");
    EXPECT_EQ(SerialPorts::portListText({}, {}), "");
}

TEST(SerialPortList, MappingDirectoryLinksWhoseDeviceExists)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // An ordinary file is enough as a target, since the listing asks only that the link leads to
    // something that exists.
    QFile target(dir.filePath("device"));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.close();
    ASSERT_TRUE(QDir(dir.path()).mkpath("com"));
    const QString com = dir.filePath("com");
    ASSERT_TRUE(QFile::link(target.fileName(), com + "/COM12"));
    ASSERT_TRUE(QFile::link(dir.filePath("gone"), com + "/COM999")); // dangling
    ASSERT_TRUE(QFile::link(target.fileName(), com + "/COM04"));     // not a port name
    ASSERT_TRUE(QFile::link(target.fileName(), com + "/notes"));
    // The variable belongs to the whole process, so it is put back right after the one call that
    // needs it and before the checks.
    const QByteArray previous = qgetenv("HALVEX_COM_DIR");
    qputenv("HALVEX_COM_DIR", com.toUtf8());
    const QString list = ListSerialPorts();
    qputenv("HALVEX_COM_DIR", previous);
    // The machine's real ports may follow, so only the start is compared. A COM04 accepted as port
    // 4 would sort before COM12 and fail this check.
    EXPECT_TRUE(list.startsWith("COM12\n")) << list.toStdString();
    EXPECT_FALSE(list.split('\n').contains("COM999"));
    EXPECT_TRUE(list.isEmpty() || list.endsWith('\n'));
}

} // namespace
