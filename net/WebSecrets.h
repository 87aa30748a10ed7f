#pragma once

#include <QByteArray>
#include <QString>

namespace quorvel::web {

// The secrets of the web login, shared by the running program and the
// command line that sets them. All use libsodium.

// Shortest password taken, in characters.
inline constexpr int kMinPasswordChars = 8;
// Longest password taken, in bytes of UTF-8: hashing is slow enough as it is.
inline constexpr int kMaxPasswordBytes = 1024;

// Why the password cannot be used, or an empty text.
QString PasswordRefusal(const QString& password);

// The crypto_pwhash_str text (Argon2id, interactive limits) of the password;
// empty when libsodium could not make it (no memory).
QString HashPassword(const QString& password);
bool VerifyPassword(const QString& hash, const QString& password);

// count random bytes, URL-safe base64 without padding.
QString RandomText(int count);

// A new API token: "qvt_" and 32 random bytes, URL-safe base64.
QString NewToken();
// What is stored for a token: its BLAKE2b-256 hash in hex.
QString TokenHash(const QString& token);
// Constant-time comparison of two texts of the same length; false when the
// lengths differ.
bool SameSecret(const QByteArray& a, const QByteArray& b);

} // namespace quorvel::web
