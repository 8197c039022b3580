// The site console's secrets as clockd keeps them, through libsodium:
// passwords hashed with argon2id and checked by the library in constant time,
// the rules a new password must meet, and API tokens made of 32 random bytes
// and kept as their BLAKE2b-256 hash. Nothing here stores or prints a secret.
// See docs/clockd.md.
#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace Clockd::Credentials {

// A new password: at least this many characters (Unicode code points) and at
// most this many bytes of UTF-8.
inline constexpr int kLeastPasswordCharacters = 12;
inline constexpr int kMostPasswordBytes = 1024;

// Why a new password for the user name cannot be taken, never quoting it;
// nullopt when it can. It must be UTF-8 without control characters, within
// the lengths above, and not the name itself.
std::optional<QString> passwordProblem(QByteArrayView password, const QString &name);

// The text to store for a password (libsodium's "$argon2id$v=19$m=65536,t=2,
// p=1$..." with a random salt): its Unicode composed form (NFC) hashed, so
// that a letter typed as one code point or as a letter and its accent is the
// same. nullopt and *error when the library cannot (no memory for it).
std::optional<QString> hashPassword(QByteArrayView password, QString *error);

// Whether password is the one a stored hash was made of. False for a text
// that is no such hash or a password that is no UTF-8.
bool verifyPassword(const QString &hash, QByteArrayView password);

// Whether a stored hash was made with other costs than hashPassword's now,
// and should be made again at the user's next login.
bool needsRehash(const QString &hash);

// 32 random bytes in base64url (43 characters, no padding): a session's id
// or its CSRF token.
QString newSecret();

// A new API token: "ctk_" and newSecret(). Shown once; only its hash is kept.
QString newToken();

// Whether text has the form newToken gives; a request whose token has not is
// refused without looking it up.
bool hasTokenForm(QByteArrayView text);

// A token's hash as the archive keeps it: BLAKE2b-256 of its text, in 64
// lower-case hexadecimal digits.
QString tokenHash(QByteArrayView token);

// Two hashes compared in constant time over their length (the length of a
// hash is no secret).
bool sameHash(const QString &a, const QString &b);

} // namespace Clockd::Credentials
