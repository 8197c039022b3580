// The console's credentials: a password hashed with argon2id checks against
// itself and nothing else, a hash that is no hash checks nothing, the rules
// of a new password as a table (no message quoting it), a token's form and
// its hash, and hashes compared whatever their content.
#include "clockd/Credentials.h"
#include "tests/support/QtPrinters.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <set>
#include <sodium.h>

namespace {

using namespace Clockd;

// It has 28 ASCII characters, well over the 12 a new password needs, and also stands in the
// bad-hash table as a text that is no hash.
const QByteArray kPassword = QByteArrayLiteral("correct horse battery staple");

// A failed hashing is recorded here with its error and gives a null string. The case then goes on,
// but is already marked as failed.
QString hashOf(const QByteArray &password)
{
    QString error;
    const auto hash = Credentials::hashPassword(password, &error);
    EXPECT_TRUE(hash) << error.toStdString();
    return hash.value_or(QString());
}

TEST(PasswordHash, ChecksTheRightPasswordOnly)
{
    const QString hash = hashOf(kPassword);
    // The start of the text fixes algorithm, version and costs: m counts KiB, so 65536 is 64 MiB,
    // with 2 passes and 1 lane. Whoever changes the costs in Credentials must change this line
    // too.
    EXPECT_TRUE(hash.startsWith(QStringLiteral("$argon2id$v=19$m=65536,t=2,p=1$"))) << hash.toStdString();
    EXPECT_TRUE(Credentials::verifyPassword(hash, kPassword));
    // One character less, another case of one letter and nothing at all: the check neither stops
    // at a common beginning nor folds case.
    EXPECT_FALSE(Credentials::verifyPassword(hash, QByteArrayLiteral("correct horse battery stapl")));
    EXPECT_FALSE(Credentials::verifyPassword(hash, QByteArrayLiteral("Correct horse battery staple")));
    EXPECT_FALSE(Credentials::verifyPassword(hash, QByteArray()));
    EXPECT_FALSE(hash.contains(QString::fromLatin1(kPassword)));
}

TEST(PasswordHash, SamePasswordHashesDifferentlyEachTime)
{
    const QString first = hashOf(kPassword);
    const QString second = hashOf(kPassword);
    // Each hash carries a random salt of its own, so two hashes can't be compared to learn whether
    // the password is the same. verifyPassword has to take the salt from the hash it is given.
    EXPECT_NE(first, second);
    EXPECT_TRUE(Credentials::verifyPassword(second, kPassword));
}

// A letter with its accent typed as one code point or as two is one password.
TEST(PasswordHash, ComposedAndDecomposedLettersAreOnePassword)
{
    const QByteArray composed = QStringLiteral("caf\u00e9 au lait, s'il vous pla\u00eet").toUtf8();
    const QByteArray decomposed = QStringLiteral("cafe\u0301 au lait, s'il vous plai\u0302t").toUtf8();
    // If an editor or compiler setting made both texts the same bytes, the checks below would
    // prove nothing. Here é is C3 A9 in one text and 65 CC 81 in the other.
    ASSERT_NE(composed, decomposed);
    // Both directions are tried, since the letters must be brought to one form when hashing as
    // well as when checking.
    EXPECT_TRUE(Credentials::verifyPassword(hashOf(composed), decomposed));
    EXPECT_TRUE(Credentials::verifyPassword(hashOf(decomposed), composed));
}

struct BadHash {
    const char *name;
    QString hash;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of the
// bytes of the struct.
void PrintTo(const BadHash &c, std::ostream *os) { *os << c.name; }

class HashThatIsNoHash : public testing::TestWithParam<BadHash> {};

TEST_P(HashThatIsNoHash, ChecksNoPassword)
{
    EXPECT_FALSE(Credentials::verifyPassword(GetParam().hash, kPassword));
    EXPECT_FALSE(Credentials::verifyPassword(GetParam().hash, QByteArray()));
    // A text that can't be read as a hash counts as one to make again, not as one that is up to
    // date.
    EXPECT_TRUE(Credentials::needsRehash(GetParam().hash));
}

// The row cut_short ends after its salt, without a digest. The row of 200 characters is longer
// than the 128 bytes libsodium has for a hash with its closing NUL. Row names become part of the
// test names, so they may hold only letters, digits and underscores and must differ.
INSTANTIATE_TEST_SUITE_P(
    Credentials, HashThatIsNoHash,
    testing::Values(BadHash{"empty", QString()},
                    BadHash{"the_password_itself", QString::fromLatin1(kPassword)},
                    BadHash{"cut_short", QStringLiteral("$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHQ")},
                    BadHash{"longer_than_a_hash", QString(200, QLatin1Char('$'))}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PasswordHash, NoUtf8PasswordIsNeitherHashedNorChecked)
{
    // The length is given: 2 bytes that occur nowhere in UTF-8 and 14 of plain text make 16.
    const QByteArray notUtf8("\xff\xfe correct horse", 16);
    QString error;
    EXPECT_FALSE(Credentials::hashPassword(notUtf8, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("no UTF-8"))) << error.toStdString();
    EXPECT_FALSE(Credentials::verifyPassword(hashOf(kPassword), notUtf8));
}

TEST(PasswordHash, HashOfOtherCostsWantsMakingAgain)
{
    EXPECT_FALSE(Credentials::needsRehash(hashOf(kPassword)));
    // sodium_init gives 0 the first time, 1 when the library is already set up and -1 on failure,
    // so 1 is fine here. The case calls libsodium itself and can't count on Credentials having
    // done this.
    ASSERT_GE(sodium_init(), 0);
    char cheaper[crypto_pwhash_STRBYTES];
    // The costs are written into the hash text. That is why verifyPassword can still check this
    // one, while needsRehash sees that they are not today's.
    ASSERT_EQ(crypto_pwhash_str_alg(
                  cheaper, kPassword.constData(), static_cast<unsigned long long>(kPassword.size()),
                  crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN, crypto_pwhash_ALG_ARGON2ID13),
              0);
    EXPECT_TRUE(Credentials::needsRehash(QString::fromLatin1(cheaper)));
    // Still checked: the user logs in, then gets the new hash.
    EXPECT_TRUE(Credentials::verifyPassword(QString::fromLatin1(cheaper), kPassword));
}

// --- the rules of a new password ------------------------------------------------

struct PasswordCase {
    const char *name;
    QByteArray password;
    // Otherwise a piece of the message that must come back, not the whole of it.
    const char *says; // nullptr: taken
};

void PrintTo(const PasswordCase &c, std::ostream *os) { *os << c.name; }

std::vector<PasswordCase> passwordCases()
{
    // The rows lie on both sides of each limit: 11 and 12 characters, 1024 and 1025 bytes. A
    // length is given where a NUL would end the literal too early or where bytes are no UTF-8. The
    // last row differs from the user's name only in case and has 16 characters, so its length
    // can't be what refuses it.
    return {
        {"twelve_letters", "abcdefghijkl", nullptr},
        {"eleven_letters", "abcdefghijk", "shorter than 12 characters"},
        {"empty", "", "shorter than 12 characters"},
        // Twelve characters of three bytes each: characters count, not bytes.
        {"twelve_chinese_characters", QStringLiteral("一二三四五六七八九十百千").toUtf8(), nullptr},
        {"eleven_chinese_characters", QStringLiteral("一二三四五六七八九十百").toUtf8(),
         "shorter than 12 characters"},
        {"blanks_inside_and_around", " correct horse ", nullptr},
        {"most_bytes", QByteArray(1024, 'a'), nullptr},
        {"one_byte_more", QByteArray(1025, 'a'), "longer than 1024 bytes"},
        {"no_utf8", QByteArray("correct horse \xff", 15), "no UTF-8"},
        {"utf8_cut_short", QByteArray("correct horse \xe4\xbd", 16), "no UTF-8"},
        {"tab_inside", "correct\thorse battery", "control character"},
        {"nul_inside", QByteArray("correct\0horse battery", 21), "control character"},
        {"delete_inside", "correct\x7fhorse battery", "control character"},
        {"the_name", "Alice.Admin@site", "the user's name"},
    };
}

class NewPassword : public testing::TestWithParam<PasswordCase> {};

TEST_P(NewPassword, IsTakenOrRefusedWithoutBeingQuoted)
{
    const auto problem =
        Credentials::passwordProblem(GetParam().password, QStringLiteral("alice.admin@site"));
    if (!GetParam().says) {
        EXPECT_FALSE(problem) << problem->toStdString();
        return;
    }
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->contains(QString::fromLatin1(GetParam().says))) << problem->toStdString();
    // An empty text is contained in any message, so the row "empty" would fail here. The other
    // refused rows all have more than 3 bytes.
    if (GetParam().password.size() > 3) {
        EXPECT_FALSE(problem->toUtf8().contains(GetParam().password)) << problem->toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Credentials, NewPassword, testing::ValuesIn(passwordCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// --- tokens ------------------------------------------------------------------------

TEST(ApiToken, IsThePrefixAnd32RandomBytesInBase64url)
{
    // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters, so a token has 47
    // with its prefix. Without the anchors a longer text with a token inside would match as well.
    static const QRegularExpression form(QRegularExpression::anchoredPattern("ctk_[A-Za-z0-9_-]{43}"));
    std::set<QString> seen;
    for (int i = 0; i < 100; ++i) {
        const QString token = Credentials::newToken();
        EXPECT_TRUE(form.match(token).hasMatch()) << token.toStdString();
        EXPECT_TRUE(Credentials::hasTokenForm(token.toLatin1())) << token.toStdString();
        seen.insert(token);
    }
    // A set keeps equal tokens once, so 100 entries mean that none came twice.
    EXPECT_EQ(seen.size(), 100u);
}

struct NotAToken {
    const char *name;
    QByteArray text;
};

void PrintTo(const NotAToken &c, std::ostream *os) { *os << c.name; }

// All but the first two rows start from a fresh valid token and spoil one thing, so a refusal has
// one cause. The texts differ from run to run, the row names don't.
std::vector<NotAToken> notTokens()
{
    const QByteArray good = Credentials::newToken().toLatin1();
    QByteArray otherPrefix = good;
    otherPrefix[0] = 'x';
    QByteArray plus = good;
    // Place 10 lies behind the 4 characters of the prefix. Base64url writes '-' where plain base64
    // has '+'.
    plus[10] = '+';
    // 43 characters hold 258 bits: the last one's two lowest are 0 in any
    // token made of 32 bytes ("A" is 0, "B" is 1).
    QByteArray loose = good;
    loose[loose.size() - 1] = 'B';
    // The padded row keeps the right length of 47, so only its '=' can give it away.
    return {{"empty", {}},
            {"prefix_alone", "ctk_"},
            {"other_prefix", otherPrefix},
            {"one_character_short", good.left(good.size() - 1)},
            {"one_character_more", good + "A"},
            {"padded", good.left(good.size() - 1) + "="},
            {"plus_of_base64", plus},
            {"last_character_with_bits_beyond_32_bytes", loose}};
}

class TextThatIsNoToken : public testing::TestWithParam<NotAToken> {};

TEST_P(TextThatIsNoToken, HasNotTheForm) { EXPECT_FALSE(Credentials::hasTokenForm(GetParam().text)); }

INSTANTIATE_TEST_SUITE_P(Credentials, TextThatIsNoToken, testing::ValuesIn(notTokens()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ApiToken, HashIsBlake2b256InLowerCaseHex)
{
    // The reference values of BLAKE2b with a 32-byte digest.
    EXPECT_EQ(Credentials::tokenHash(QByteArrayLiteral("abc")),
              QStringLiteral("bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319"));
    EXPECT_EQ(Credentials::tokenHash(QByteArray()),
              QStringLiteral("0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8"));
    const QString token = Credentials::newToken();
    // Unlike hashPassword, this hash has no random salt: the same token gives the same text each
    // time, so hashes can be compared directly.
    EXPECT_EQ(Credentials::tokenHash(token.toLatin1()), Credentials::tokenHash(token.toLatin1()));
    EXPECT_NE(Credentials::tokenHash(token.toLatin1()),
              Credentials::tokenHash(Credentials::newToken().toLatin1()));
}

TEST(HashComparison, SameOnlyWhenEqualThroughout)
{
    const QString a = Credentials::tokenHash(QByteArrayLiteral("abc"));
    QString lastDiffers = a;
    // The new digit must differ from the old one: a '0' becomes '1', anything else '0'. This hash
    // ends in 9, so it gets a '0'.
    lastDiffers[lastDiffers.size() - 1] = QLatin1Char(a.back() == QLatin1Char('0') ? '1' : '0');
    EXPECT_TRUE(Credentials::sameHash(a, QString(a)));
    EXPECT_FALSE(Credentials::sameHash(a, lastDiffers));
    // 63 of the 64 digits: an equal beginning is not enough.
    EXPECT_FALSE(Credentials::sameHash(a, a.left(63)));
    EXPECT_FALSE(Credentials::sameHash(a, QString()));
    // Two empty texts count as the same, so a true answer doesn't tell that there was a hash at
    // all.
    EXPECT_TRUE(Credentials::sameHash(QString(), QString()));
}

} // namespace
