#include "platform/Cp936.h"

#include <gtest/gtest.h>

namespace {

struct TextCase {
    const char *utf8;
    std::string cp936; // empty: bytes not checked, only the round trip
};

TEST(Cp936, ProgramTextsRoundTrip)
{
    const TextCase cases[] = {
        {"联机正常", "\xC1\xAA\xBB\xFA\xD5\xFD\xB3\xA3"},
        {"门禁/考勤二合一机",
         "\xC3\xC5\xBD\xFB/\xBF\xBC\xC7\xDA\xB6\xFE\xBA\xCF\xD2\xBB\xBB\xFA"},
        {"€", "\x80"},
        {"01,COM1,9600", "01,COM1,9600"},
        {"", ""},
        {"设备已经存在，请重新增加其它机号", ""},
        {"最多8个汉字，16个英文字母，前后不足用空格", ""},
        {"电锁释放，打开相关受控门，设定时间到后自动关闭", ""},
    };
    for (const auto &c : cases) {
        const QString text = QString::fromUtf8(c.utf8);
        std::string bytes;
        ASSERT_TRUE(Cp936::encode(text, bytes)) << c.utf8;
        if (!c.cp936.empty() || text.isEmpty()) {
            EXPECT_EQ(bytes, c.cp936) << c.utf8;
        }
        bool ok = false;
        EXPECT_EQ(Cp936::decode(bytes, &ok), text) << c.utf8;
        EXPECT_TRUE(ok) << c.utf8;
    }
}

TEST(Cp936, ChineseCharactersTakeTwoBytes)
{
    // Field limits count bytes: eight Chinese characters fill sixteen.
    std::string bytes;
    ASSERT_TRUE(Cp936::encode(QStringLiteral("门禁考勤二合一机"), bytes));
    EXPECT_EQ(bytes.size(), 16u);
}

TEST(Cp936, UnrepresentableTextIsReportedAndOutputKept)
{
    const QString cases[] = {
        QString::fromUtf8("😀"),
        QString::fromUtf8("联机😀正常"),
        QString::fromUtf8("ok\xe2\x9c\x93"), // CHECK MARK: not in GBK
        QString(QChar(0xD800)),           // lone surrogate
        QStringLiteral("a") + QChar(0xDC00) + QStringLiteral("b"),
    };
    for (const QString &text : cases) {
        std::string out = "unchanged";
        EXPECT_FALSE(Cp936::encode(text, out)) << text.toStdString();
        EXPECT_EQ(out, "unchanged");
    }
}

TEST(Cp936, InvalidBytesBecomeReplacementCharacters)
{
    struct Case {
        std::string bytes;
        QString expected;
        bool ok;
    };
    const QChar bad = QChar::ReplacementCharacter;
    const Case cases[] = {
        {"\xC1\xAA", QStringLiteral("联"), true},
        {"\xFF", QString(bad), false},
        {"A\xC1", QStringLiteral("A") + bad, false},             // lead byte without trail
        {"\x81 B", QString(bad) + QStringLiteral(" B"), false},  // bad trail byte is kept
        {"\xFF\xC1\xAA\xFF", QString(bad) + QStringLiteral("联") + bad, false},
        {std::string("a\0b", 3), QStringLiteral("a") + QChar(0) + QStringLiteral("b"), true},
    };
    for (const auto &c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(Cp936::decode(c.bytes, &ok), c.expected);
        EXPECT_EQ(ok, c.ok);
    }
    EXPECT_EQ(Cp936::decode("\xFF"), QString(bad)); // ok is optional
}

TEST(Cp936, FieldEndsAtFirstZeroOrAtItsSize)
{
    struct Case {
        std::string field;
        QString expected;
        bool ok;
    };
    const Case cases[] = {
        {std::string("\xC1\xAA\xBB\xFA\0junk\0\0", 12), QStringLiteral("联机"), true},
        {std::string("\0abc", 4), QString(), true},
        {"ABCD", QStringLiteral("ABCD"), true}, // full, no terminator
        // a 16-byte field cut in the middle of its ninth character
        {"\xC1\xAA\xBB\xFA\xD5\xFD\xB3\xA3\xC1\xAA\xBB\xFA\xD5\xFD\xB3",
         QStringLiteral("联机正常联机正") + QChar(QChar::ReplacementCharacter), false},
    };
    for (const auto &c : cases) {
        // A copy of exactly the field's size, so that reading past it is caught
        // by the address sanitizer.
        std::vector<char> buffer(c.field.begin(), c.field.end());
        bool ok = !c.ok;
        EXPECT_EQ(Cp936::decodeField(buffer.data(), buffer.size(), &ok), c.expected);
        EXPECT_EQ(ok, c.ok);
    }
    EXPECT_EQ(Cp936::decodeField(nullptr, 0), QString());
}

} // namespace
