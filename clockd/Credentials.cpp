// Passwords and tokens over libsodium: crypto_pwhash_str with argon2id at the
// library's interactive costs, crypto_generichash for the tokens' hashes,
// randombytes for new tokens, sodium_memcmp for comparisons; every copy of a
// password made here is wiped before it is let go.
#include "clockd/Credentials.h"

#include "clockd/Sodium.h"

#include <QByteArray>
#include <QStringDecoder>

#include <array>

namespace Clockd::Credentials {

namespace {

constexpr const char *kTokenPrefix = "ctk_";
constexpr std::size_t kTokenBytes = 32;
// Base64 carries 6 bits a character, so 32 bytes (256 bits) need 43 characters when unpadded; with
// the 4 of the prefix a token is always 47 long. A change to the prefix or to kTokenBytes must be
// carried into this sum and into the sliced(4) of hasTokenForm.
constexpr qsizetype kTokenTextLength = 4 + 43; // the prefix, then 32 bytes in base64url

// The hash's costs: about 64 MiB and a tenth of a second a check (measured in
// bench/CredentialsBench.cpp), so that a login stays quick and a guess costs
// an attacker as much.
constexpr unsigned long long kOpsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr std::size_t kMemLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;

void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        sodium_memzero(bytes.data(), static_cast<std::size_t>(bytes.size()));
}

// QString::data() detaches a shared string, so only the last holder's wipe reaches the original
// buffer. The size is in UTF-16 units, hence the factor for bytes.
void wipe(QString &text)
{
    if (!text.isEmpty())
        sodium_memzero(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
}

// The password as text; nullopt when it is no UTF-8.
std::optional<QString> decoded(QByteArrayView password)
{
    // Stateless makes a sequence cut off at the end an error instead of input held back for a next
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion runs when the result becomes a QString; with auto here, hasError() would be
    // asked before anything was decoded.
    QString text = decoder.decode(password);
    if (decoder.hasError()) {
        wipe(text);
        return std::nullopt;
    }
    return text;
}

// What is hashed: the composed form's UTF-8. Empty for no UTF-8.
QByteArray hashedForm(QByteArrayView password)
{
    std::optional<QString> text = decoded(password);
    if (!text)
        return {};
    // An accented letter typed as one code point or as letter plus combining mark gives the same
    // bytes here, so either form matches the stored hash. The wipes come after toUtf8 because the
    // strings may share one buffer.
    QString composed = text->normalized(QString::NormalizationForm_C);
    QByteArray bytes = composed.toUtf8();
    wipe(*text);
    wipe(composed);
    return bytes;
}

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); }

} // namespace

// Returns the first rule broken, or nullopt when the password is acceptable. The byte limit comes
// first, so that an oversized input is never decoded.
std::optional<QString> passwordProblem(QByteArrayView password, const QString &name)
{
    if (password.size() > kMostPasswordBytes)
        return QStringLiteral("the password is longer than %1 bytes").arg(kMostPasswordBytes);
    std::optional<QString> text = decoded(password);
    if (!text)
        return QStringLiteral("the password is no UTF-8 text");
    std::optional<QString> problem;
    qsizetype characters = 0;
    // Counts code points, not UTF-16 units: an emoji stored as a surrogate pair is one character.
    for (const char32_t c : text->toUcs4()) {
        ++characters;
        if (isControl(c))
            problem = QStringLiteral("the password holds a control character (a tab, a line end, ...)");
    }
    if (!problem && characters < kLeastPasswordCharacters)
        problem = QStringLiteral("the password is shorter than %1 characters").arg(kLeastPasswordCharacters);
    if (!problem && text->compare(name, Qt::CaseInsensitive) == 0)
        problem = QStringLiteral("the password is the user's name");
    wipe(*text);
    return problem;
}

std::optional<QString> hashPassword(QByteArrayView password, QString *error)
{
    startSodium();
    QByteArray hashed = hashedForm(password);
    // hashedForm gives empty bytes both for an empty password and for invalid UTF-8; the input's
    // own size tells them apart. An empty password is hashed like any other, as length is
    // passwordProblem's concern.
    if (hashed.isEmpty() && !password.isEmpty()) {
        *error = QStringLiteral("cannot hash a password that is no UTF-8 text");
        return std::nullopt;
    }
    std::array<char, crypto_pwhash_STRBYTES> out{};
    const int result =
        crypto_pwhash_str_alg(out.data(), hashed.constData(), static_cast<unsigned long long>(hashed.size()),
                              kOpsLimit, kMemLimit, crypto_pwhash_ALG_ARGON2ID13);
    wipe(hashed);
    if (result != 0) {
        *error = QStringLiteral("cannot hash the password: the hash wants %1 MiB of memory, which this "
                                "machine did not give")
                     .arg(kMemLimit / (1024 * 1024));
        return std::nullopt;
    }
    // The string holds algorithm, costs and a random salt beside the hash, so verifyPassword needs
    // nothing else, and hashing one password twice gives different strings.
    return QString::fromLatin1(out.data());
}

bool verifyPassword(const QString &hash, QByteArrayView password)
{
    startSodium();
    const QByteArray stored = hash.toLatin1();
    // crypto_pwhash_STRBYTES counts the terminating zero, so a valid hash is strictly shorter.
    if (stored.isEmpty() || stored.size() >= static_cast<qsizetype>(crypto_pwhash_STRBYTES))
        return false;
    QByteArray hashed = hashedForm(password);
    if (hashed.isEmpty() && !password.isEmpty())
        return false;
    const bool same = crypto_pwhash_str_verify(stored.constData(), hashed.constData(),
                                               static_cast<unsigned long long>(hashed.size())) == 0;
    wipe(hashed);
    return same;
}

bool needsRehash(const QString &hash)
{
    startSodium();
    const QByteArray stored = hash.toLatin1();
    if (stored.size() >= static_cast<qsizetype>(crypto_pwhash_STRBYTES))
        return true;
    // Nonzero covers both a hash made at other costs and a string that cannot be parsed. Old
    // hashes still verify after the limits above change, since verification reads the costs from
    // the string.
    return crypto_pwhash_str_needs_rehash(stored.constData(), kOpsLimit, kMemLimit) != 0;
}

QString newToken() { return QLatin1String(kTokenPrefix) + newSecret(); }

QString newSecret()
{
    startSodium();
    std::array<unsigned char, kTokenBytes> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    // The encoded length includes the terminating zero, which fromLatin1 relies on to find the
    // end.
    std::array<char, sodium_base64_ENCODED_LEN(kTokenBytes, variant)> text{};
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
    sodium_memzero(bytes.data(), bytes.size());
    QString secret = QString::fromLatin1(text.data());
    sodium_memzero(text.data(), text.size());
    return secret;
}

// Checks the shape alone, not whether such a token was ever issued.
bool hasTokenForm(QByteArrayView text)
{
    if (text.size() != kTokenTextLength || !text.startsWith(QByteArrayView(kTokenPrefix)))
        return false;
    startSodium();
    std::array<unsigned char, kTokenBytes> bytes{};
    std::size_t length = 0;
    const QByteArrayView encoded = text.sliced(4);
    // With no end pointer given, decoding fails unless the whole text is consumed. The variant
    // must stay the one newSecret encodes with.
    const bool ok = sodium_base642bin(bytes.data(), bytes.size(), encoded.data(),
                                      static_cast<std::size_t>(encoded.size()), nullptr, &length, nullptr,
                                      sodium_base64_VARIANT_URLSAFE_NO_PADDING) == 0 &&
                    length == kTokenBytes;
    sodium_memzero(bytes.data(), bytes.size());
    return ok;
}

// Unkeyed and unsalted, so one token always gives the same 64 hex digits.
QString tokenHash(QByteArrayView token)
{
    startSodium();
    std::array<unsigned char, crypto_generichash_BYTES> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char *>(token.data()),
                       static_cast<unsigned long long>(token.size()), nullptr, 0);
    std::array<char, crypto_generichash_BYTES * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    return QString::fromLatin1(hex.data());
}

bool sameHash(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        return false;
    startSodium();
    // Takes the same time wherever the two differ; only a difference in length returns early.
    return sodium_memcmp(a.constData(), b.constData(), static_cast<std::size_t>(a.size()) * sizeof(QChar)) ==
           0;
}

} // namespace Clockd::Credentials
