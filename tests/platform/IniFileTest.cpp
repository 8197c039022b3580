#include "platform/AppError.h"
#include "platform/IniFile.h"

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
    EXPECT_EQ(ini.readSection("clock"), (QStringList{"02,COM1,9600", "01,192.168.23.232,8000"}));
    EXPECT_EQ(ini.readString("CLOCK", "01,192.168.23.232,8000"), "1");
    // Keys with their values from one read: the first copy of a key wins here too.
    EXPECT_EQ(ini.readEntries("clock"),
              (QList<IniFile::KeyValue>{{"02,COM1,9600", "0"}, {"01,192.168.23.232,8000", "1"}}));
    EXPECT_EQ(ini.readString("Clock", "02,com1,9600"), "0"); // first copy wins
    EXPECT_EQ(ini.readString("Other", "02,COM1,9600"), "other");
    EXPECT_EQ(ini.readString("Clock", "03,COM1,9600", "dflt"), "dflt");
    EXPECT_EQ(ini.readString("Missing", "x", "dflt"), "dflt");
    EXPECT_TRUE(ini.readSection("Missing").isEmpty());
    EXPECT_TRUE(IniFile(dir.filePath("none.ini")).readSection("Clock").isEmpty());
}

TEST_F(IniFileTest, LineEndingsAndByteOrderMark)
{
    const QByteArray bodies[] = {
        "[Clock]\n01,COM1,9600=1\n02,COM1,9600=0\n",
        "[Clock]\r\n01,COM1,9600=1\r\n02,COM1,9600=0\r\n",
        "\xEF\xBB\xBF[Clock]\r\n01,COM1,9600=1\r\n02,COM1,9600=0\r\n",
        "\xEF\xBB\xBF[Clock]\n01,COM1,9600=1\n02,COM1,9600=0",
        "[Clock]\r\n01,COM1,9600=1\r\n02,COM1,9600=0", // no final line end
    };
    for (const QByteArray &body : bodies) {
        put(body);
        const IniFile ini(path);
        EXPECT_EQ(ini.readSection("Clock"), (QStringList{"01,COM1,9600", "02,COM1,9600"})) << body.toStdString();
        EXPECT_EQ(ini.readString("Clock", "02,COM1,9600"), "0") << body.toStdString();
    }
}

TEST_F(IniFileTest, WritesKeepEverythingElseAndTheFilesStyle)
{
    struct Case {
        QByteArray before;
        QByteArray after;
    };
    const Case cases[] = {
        // new file, new section, new keys in the order written
        {"", "[Clock]\n01,COM1,9600=1\n02,COM1,9600=0\n"},
        // a key that exists keeps its spelling and place; a new one goes after the
        // last key, before the blank line; comments and other sections stay
        {"; mine\n[A]\nk=v\n\n[clock]\n01,com1,9600 = 0\n; note\n\n[B]\n\xFF\xFEjunk\n",
         "; mine\n[A]\nk=v\n\n[clock]\n01,com1,9600 =1\n; note\n02,COM1,9600=0\n\n[B]\n\xFF\xFEjunk\n"},
        // CRLF and the byte-order mark are kept
        {"\xEF\xBB\xBF[Other]\r\nx=1\r\n",
         "\xEF\xBB\xBF[Other]\r\nx=1\r\n\r\n[Clock]\r\n01,COM1,9600=1\r\n02,COM1,9600=0\r\n"},
    };
    for (const auto &c : cases) {
        QFile::remove(path);
        if (!c.before.isEmpty())
            put(c.before);
        IniFile ini(path);
        ini.writeString("Clock", "01,COM1,9600", "1");
        ini.writeString("Clock", "02,COM1,9600", "0");
        EXPECT_EQ(content(), c.after) << c.before.toStdString();
        EXPECT_EQ(folder(), QStringList{"Config.ini"});
    }
}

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

TEST_F(IniFileTest, RefusedWritesNameTheFile)
{
    put("just a file");
    const QString cases[] = {
        dir.filePath("missing/Config.ini"),   // folder does not exist
        dir.filePath("Config.ini/Config.ini"), // "folder" is a regular file
        dir.path(),                            // the file name is a folder
    };
    for (const QString &where : cases) {
        IniFile ini(where);
        EXPECT_EQ(refusalText([&] { ini.writeString("Clock", "01,COM1,9600", "1"); }),
                  "Unable to write to " + where);
    }
    EXPECT_EQ(content(), "just a file");
}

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
