/*
 * Turns passwords and API tokens into the texts that are stored for them, and makes the random
 * text of new tokens. A password gets a slow, salted hash, different each time, so it is checked
 * by libsodium's verifier; a token gets a fast, unkeyed hash that repeats, so two hashes can be
 * compared directly. The hashing and random functions go through SodiumReady() first.
 */
#include "net/WebSecrets.h"

#include <QList>

#include <sodium.h>

#include <algorithm>

#include <vector>

namespace quorvel::web {
namespace {

bool SodiumReady()
{
    // sodium_init() gives 1 when the library was already set up, so only a negative value is a
    // failure. The static runs it once, even when threads meet here.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

QString PasswordRefusal(const QString& password)
{
    // Counts code points: an emoji that QString holds as two UTF-16 units is one character here.
    if (password.toUcs4().size() < kMinPasswordChars)
        return QStringLiteral("The password must have at least %1 characters").arg(kMinPasswordChars);
    if (password.toUtf8().size() > kMaxPasswordBytes)
        return QStringLiteral("The password must have at most %1 bytes").arg(kMaxPasswordBytes);
    return {};
}

QString HashPassword(const QString& password)
{
    if (!SodiumReady())
        return {};
    const QByteArray plain = password.toUtf8();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, plain.constData(), quint64(plain.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return {};
    return QString::fromLatin1(hash);
}

bool VerifyPassword(const QString& hash, const QString& password)
{
    const QByteArray stored = hash.toLatin1();
    // A text of full buffer length would leave no closing zero in the copy below.
    if (!SodiumReady() || stored.isEmpty() || stored.size() >= crypto_pwhash_STRBYTES)
        return false;
    const QByteArray plain = password.toUtf8();
    // The text must end within the buffer libsodium reads.
    char text[crypto_pwhash_STRBYTES] = {};
    std::copy(stored.cbegin(), stored.cend(), text);
    return crypto_pwhash_str_verify(text, plain.constData(), quint64(plain.size())) == 0;
}

QString RandomText(int count)
{
    SodiumReady();
    std::vector<unsigned char> bytes(static_cast<size_t>(count));
    randombytes_buf(bytes.data(), bytes.size());
    const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    // The length includes the closing zero: 32 bytes need 43 characters, so 44 are reserved.
    std::vector<char> text(sodium_base64_ENCODED_LEN(bytes.size(), variant));
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
    sodium_memzero(bytes.data(), bytes.size());
    return QString::fromLatin1(text.data());
}

QString NewToken()
{
    return QStringLiteral("qvt_") + RandomText(32);
}

QString TokenHash(const QString& token)
{
    SodiumReady();
    const QByteArray plain = token.toUtf8();
    unsigned char hash[crypto_generichash_BYTES];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(plain.constData()),
                       size_t(plain.size()), nullptr, 0);
    char hex[crypto_generichash_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return QString::fromLatin1(hex);
}

bool SameSecret(const QByteArray& a, const QByteArray& b)
{
    // sodium_memcmp reads the same count from both sides, so the lengths must match first.
    return a.size() == b.size() && sodium_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

} // namespace quorvel::web
