#include "platform/AppError.h"
#include "platform/IniFile.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class IniFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath("Config.ini");

    void put(const QByteArray &bytes, const QString &where = {})
    {
        QFile f(where.isEmpty() ? path : where);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    QByteArray content() const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // The settings file must be the only thing in its folder: no temporary
    // file may stay behind.
    QStringList folder() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }
};

QString refusalText(const std::function<void()> &write)
{
    try {
        write();
    } catch (const AppError &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

TEST_F(IniFileTest, ReadsKeysInOrderIgnoringCaseAndNoise)
{
    put("; settings\n"
        "orphan=before any section\n"
        "[Other]\n"
        "02,COM1,9600=other\n"
        "  [ Clock ]  \n"
        "02,COM1,9600=0\n"
        "  01,192.168.23.232,8000 =  1  \n"
        "; 03,COM1,9600=1\n"
        "a line without equals sign\n"
        "=no key\n"
        "\n"
        "02,com1,9600=second copy\n"
        "[Next]\n"
        "x=1\n");
    const IniFile ini(path);
    // A line without "=" is a key with an empty value.
    EXPECT_EQ(ini.readSection("clock"),
              (QStringList{"02,COM1,9600", "01,192.168.23.232,8000", "a line without equals sign"}));
    EXPECT_EQ(ini.readString("CLOCK", "01,192.168.23.232,8000"), "1");
    EXPECT_EQ(ini.readString("Clock", "a line without equals sign", "dflt"), "");
    // Keys with their values from one read: the first copy of a key wins here too.
    EXPECT_EQ(ini.readEntries("clock"),
              (QList<IniFile::KeyValue>{{"02,COM1,9600", "0"},
                                        {"01,192.168.23.232,8000", "1"},
                                        {"a line without equals sign", ""}}));
    EXPECT_EQ(ini.readString("Clock", "02,com1,9600"), "0"); // first copy wins
    EXPECT_EQ(ini.readString("Other", "02,COM1,9600"), "other");
    EXPECT_EQ(ini.readString("Clock", "03,COM1,9600", "dflt"), "dflt");
    EXPECT_EQ(ini.readString("Missing", "x", "dflt"), "dflt");
    EXPECT_TRUE(ini.readSection("Missing").isEmpty());
    EXPECT_TRUE(IniFile(dir.filePath("none.ini")).readSection("Clock").isEmpty());
}

TEST_F(IniFileTest, NumberedEntriesNameTheLinesOfTheFile)
{
    // The byte-order mark and CR LF line ends move no line; the first copy
    // of a key keeps its line, as it keeps its value.
    put("\xEF\xBB\xBF; list\r\n"
        "[Clock]\r\n"
        "01,COM1,9600=1\r\n"
        "\r\n"
        "; 03,COM1,9600=1\r\n"
        "02,COM1,9600\r\n"
        "01,com1,9600=0\r\n"
        "[Next]\r\n"
        "x=1\r\n");
    const QList<IniFile::NumberedEntry> entries = IniFile(path).readNumberedEntries("clock");
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].key, "01,COM1,9600");
    EXPECT_EQ(entries[0].value, "1");
    EXPECT_EQ(entries[0].line, 3);
    EXPECT_EQ(entries[1].key, "02,COM1,9600");
    EXPECT_EQ(entries[1].value, "");
    EXPECT_EQ(entries[1].line, 6);
}

TEST_F(IniFileTest, AKeyWithoutEqualsSignTakesAValueInPlace)
{
    put("[Clock]\r\n01,COM3,9600\r\n02,COM1,9600=1\r\n");
    IniFile ini(path);
    ini.writeString("Clock", "01,com3,9600", "0");
    EXPECT_EQ(content(), "[Clock]\r\n01,COM3,9600=0\r\n02,COM1,9600=1\r\n");
}

TEST_F(IniFileTest, NotARegularFileIsRefusedWithoutBlocking)
{
    // A FIFO would block an ordinary open until a writer came; a folder cannot
    // be read as a file. Neither is read, and neither is written over.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    IniFile fifo(path);
    EXPECT_TRUE(fifo.readEntries("Clock").isEmpty());
    EXPECT_EQ(fifo.readProblem(), "Unable to read " + path + ": not a regular file");
    EXPECT_EQ(refusalText([&] { fifo.replaceSection("Clock", {{"01,COM1,9600", "1"}}); }),
              "Unable to write to " + path);
    EXPECT_FALSE(QFileInfo(path).isFile());

    IniFile folder(dir.path());
    EXPECT_EQ(folder.readProblem(), "Unable to read " + dir.path() + ": not a regular file");

    EXPECT_EQ(IniFile(dir.filePath("none.ini")).readProblem(), std::nullopt);
    put("[Clock]\n", dir.filePath("plain.ini"));
    EXPECT_EQ(IniFile(dir.filePath("plain.ini")).readProblem(), std::nullopt);
}

struct FileCase {
    const char *name;
    QByteArray before;
    QByteArray after; // unused by the reading cases
};

void PrintTo(const FileCase &c, std::ostream *os) { *os << c.name; }
std::string fileCaseName(const testing::TestParamInfo<FileCase> &info) { return info.param.name; }

class IniFileLayout : public IniFileTest, public testing::WithParamInterface<FileCase> {};

using IniFileLineEnds = IniFileLayout;

TEST_P(IniFileLineEnds, ReadTheSameKeys)
{
    put(GetParam().before);
    const IniFile ini(path);
    EXPECT_EQ(ini.readSection("Clock"), (QStringList{"01,COM1,9600", "02,COM1,9600"}));
    EXPECT_EQ(ini.readString("Clock", "02,COM1,9600"), "0");
}

INSTANTIATE_TEST_SUITE_P(
    IniFile, IniFileLineEnds,
    testing::Values(FileCase{"lf", "[Clock]\n01,COM1,9600=1\n02,COM1,9600=0\n", {}},
                    FileCase{"crlf", "[Clock]\r\n01,COM1,9600=1\r\n02,COM1,9600=0\r\n", {}},
                    FileCase{"bom_crlf", "\xEF\xBB\xBF[Clock]\r\n01,COM1,9600=1\r\n02,COM1,9600=0\r\n", {}},
                    FileCase{"bom_lf_no_final_end", "\xEF\xBB\xBF[Clock]\n01,COM1,9600=1\n02,COM1,9600=0", {}},
                    FileCase{"crlf_no_final_end", "[Clock]\r\n01,COM1,9600=1\r\n02,COM1,9600=0", {}}),
    fileCaseName);

using IniFileWrites = IniFileLayout;

TEST_P(IniFileWrites, KeepEverythingElseAndTheFilesStyle)
{
    if (!GetParam().before.isEmpty())
        put(GetParam().before);
    IniFile ini(path);
    ini.writeString("Clock", "01,COM1,9600", "1");
    ini.writeString("Clock", "02,COM1,9600", "0");
    EXPECT_EQ(content(), GetParam().after);
    EXPECT_EQ(folder(), QStringList{"Config.ini"});
}

INSTANTIATE_TEST_SUITE_P(
    IniFile, IniFileWrites,
    testing::Values(
        // new keys in the order written
        FileCase{"new_file", "", "[Clock]\n01,COM1,9600=1\n02,COM1,9600=0\n"},
        // a key that exists keeps its spelling and place; a new one goes after the
        // last key, before the blank line; comments and other sections stay
        FileCase{"existing_section",
                 "; mine\n[A]\nk=v\n\n[clock]\n01,com1,9600 = 0\n; note\n\n[B]\n\xFF\xFEjunk\n",
                 "; mine\n[A]\nk=v\n\n[clock]\n01,com1,9600 =1\n; note\n02,COM1,9600=0\n\n[B]\n\xFF\xFEjunk\n"},
        FileCase{"crlf_and_bom_kept", "\xEF\xBB\xBF[Other]\r\nx=1\r\n",
                 "\xEF\xBB\xBF[Other]\r\nx=1\r\n\r\n[Clock]\r\n01,COM1,9600=1\r\n02,COM1,9600=0\r\n"}),
    fileCaseName);

TEST_F(IniFileTest, SavingTheDeviceListRewritesTheSectionWhole)
{
    put("[Clock]\n03,COM1,9600=1\n[Other]\nx=1\n[CLOCK]\n04,COM1,9600=1\n");
    IniFile ini(path);
    ini.eraseSection("clock"); // both copies go
    ini.writeString("Clock", "01,COM1,9600", "1");
    ini.writeString("Clock", "02,COM1,9600", "0");
    EXPECT_EQ(content(), "[Other]\nx=1\n\n[Clock]\n01,COM1,9600=1\n02,COM1,9600=0\n");
    EXPECT_EQ(ini.readSection("Clock"), (QStringList{"01,COM1,9600", "02,COM1,9600"}));

    ini.eraseSection("Clock");
    EXPECT_EQ(content(), "[Other]\nx=1\n\n");
    EXPECT_TRUE(ini.readSection("Clock").isEmpty());

    // Erasing what is not there writes nothing, not even a new file.
    IniFile(dir.filePath("new.ini")).eraseSection("Clock");
    EXPECT_FALSE(QFile::exists(dir.filePath("new.ini")));
}

TEST_F(IniFileTest, ReplacingASectionEqualsEraseThenWritesInOneSave)
{
    put("[Clock]\n03,COM1,9600=1\n[Other]\nx=1\n[CLOCK]\n04,COM1,9600=1\n");
    IniFile ini(path);
    ini.replaceSection("Clock", {{"01,COM1,9600", "1"}, {"02,COM1,9600", "0"}, {"01,com1,9600", "0"}});
    // A key given twice (letter case aside) keeps its first spelling and takes
    // the last value, as repeated writes would.
    EXPECT_EQ(content(), "[Other]\nx=1\n\n[Clock]\n01,COM1,9600=0\n02,COM1,9600=0\n");
    EXPECT_EQ(folder(), QStringList{"Config.ini"});

    ini.replaceSection("clock", {});
    EXPECT_EQ(content(), "[Other]\nx=1\n\n");

    // Nothing to remove and nothing to write: no file appears.
    IniFile(dir.filePath("new.ini")).replaceSection("Clock", {});
    EXPECT_FALSE(QFile::exists(dir.filePath("new.ini")));
}

TEST_F(IniFileTest, EveryCallReadsTheFileAnew)
{
    IniFile ini(path);
    ini.writeString("Clock", "01,COM1,9600", "1");
    put("[Clock]\n05,COM1,9600=1\n"); // another program edits the file
    EXPECT_EQ(ini.readSection("Clock"), QStringList{"05,COM1,9600"});
    ini.writeString("Clock", "06,COM1,9600", "0");
    EXPECT_EQ(content(), "[Clock]\n05,COM1,9600=1\n06,COM1,9600=0\n");
}

TEST_F(IniFileTest, BinaryJunkIsReadAsFarAsItMakesSense)
{
    QByteArray junk;
    for (int i = 0; i < 4096; ++i)
        junk += char((i * 7919) & 0xFF); // every byte value: NUL, CR, LF, '=', '[' ...
    const QByteArray clock = "[Clock]\n01,COM1,9600=1\n\xC3\x28=\x80\r\n";
    put(junk + "\n" + clock + "[Junk]\n" + junk);
    IniFile ini(path);
    EXPECT_EQ(ini.readSection("Clock"), (QStringList{"01,COM1,9600", QString::fromUtf8("\xC3\x28")}));
    ini.writeString("Clock", "02,COM1,9600", "0");
    // Everything but the new line comes back byte for byte; the last line gains
    // its line end.
    EXPECT_EQ(content(), junk + "\n" + clock + "02,COM1,9600=0\n[Junk]\n" + junk + "\n");
    EXPECT_EQ(ini.readString("Clock", "02,COM1,9600"), "0");
}

TEST_F(IniFileTest, HugeFileIsReadInPartAndNeverTruncatedByAWrite)
{
    put("[Clock]\n01,COM1,9600=1\n");
    const qint64 hugeSize = qint64(200) * 1024 * 1024;
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), hugeSize), 0); // sparse: zeros
    IniFile ini(path);
    EXPECT_EQ(ini.readString("Clock", "01,COM1,9600"), "1");
    EXPECT_EQ(refusalText([&] { ini.writeString("Clock", "02,COM1,9600", "0"); }),
              "Unable to write to " + path);
    EXPECT_EQ(QFileInfo(path).size(), hugeSize);
    EXPECT_EQ(folder(), QStringList{"Config.ini"});
}

struct RefusedPlace {
    const char *name;
    const char *where; // inside the test's folder; empty: the folder itself
};

void PrintTo(const RefusedPlace &c, std::ostream *os) { *os << c.name; }

class IniFileRefusedWrite : public IniFileTest, public testing::WithParamInterface<RefusedPlace> {};

TEST_P(IniFileRefusedWrite, NamesTheFile)
{
    put("just a file");
    const QString where = *GetParam().where ? dir.filePath(GetParam().where) : dir.path();
    IniFile ini(where);
    EXPECT_EQ(refusalText([&] { ini.writeString("Clock", "01,COM1,9600", "1"); }), "Unable to write to " + where);
    EXPECT_EQ(content(), "just a file");
}

INSTANTIATE_TEST_SUITE_P(IniFile, IniFileRefusedWrite,
                         testing::Values(RefusedPlace{"folder_missing", "missing/Config.ini"},
                                         RefusedPlace{"folder_is_a_file", "Config.ini/Config.ini"},
                                         RefusedPlace{"file_is_a_folder", ""}),
                         [](const testing::TestParamInfo<RefusedPlace> &info) { return info.param.name; });

// Read-only modes only stop a user without administrator rights; as root the
// system lets the write through and the case is skipped.
bool modeStopsWrites(const QString &file)
{
    return ::access(QFile::encodeName(file).constData(), W_OK) != 0;
}

TEST_F(IniFileTest, ReadOnlyFileIsRefusedAndKeepsItsContent)
{
    put("[Clock]\n01,COM1,9600=1\n");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    if (!modeStopsWrites(path))
        GTEST_SKIP() << "running with administrator rights";
    IniFile ini(path);
    EXPECT_EQ(refusalText([&] { ini.eraseSection("Clock"); }), "Unable to write to " + path);
    EXPECT_EQ(content(), "[Clock]\n01,COM1,9600=1\n");
}

TEST_F(IniFileTest, ReadOnlyFolderIsRefusedAndKeepsTheFile)
{
    put("[Clock]\n01,COM1,9600=1\n");
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0555), 0);
    const bool stops = modeStopsWrites(dir.path());
    if (stops) {
        IniFile ini(path);
        EXPECT_EQ(refusalText([&] { ini.writeString("Clock", "02,COM1,9600", "0"); }),
                  "Unable to write to " + path);
        EXPECT_EQ(content(), "[Clock]\n01,COM1,9600=1\n");
    }
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    if (!stops)
        GTEST_SKIP() << "running with administrator rights";
}

} // namespace
