#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace quorvel {

// Section [HTTP] of the settings file: the web page and its JSON API.
struct HttpSettings {
    bool enabled = true;
    QString listen = QStringLiteral("127.0.0.1:8080");  // "host:port", "[v6]:port"
    QString tlsCert;       // PEM file; HTTPS only when both are set
    QString tlsKey;        // PEM file
    QString passwordHash;  // crypto_pwhash_str text; empty: no password yet
    QMap<QString, QString> tokenHashes;  // token name -> hash of the token
    // hosts=: names a request's Host may give besides this machine's own
    // (a reverse proxy's, a DNS name of the machine), comma-separated.
    QStringList hosts;

    bool Tls() const { return !tlsCert.isEmpty() && !tlsKey.isEmpty(); }
};

HttpSettings ReadHttpSettings(const QString& filePath);

// Where a program on this machine reaches the web server of these settings:
// "127.0.0.1:8080" gives http://127.0.0.1:8080, a listen on every address
// (0.0.0.0, [::]) its loopback (127.0.0.1, [::1]), https with TLS. Empty
// when listen names no fixed port (port 0 or none: chosen at the start).
QString LocalApiUrl(const HttpSettings& settings);

// Whether a token may carry this name: 1 to 64 of A-Z a-z 0-9 _ . -
// Each token is the key "token.NAME" of [HTTP]; keys, and so names, match
// without regard to case.
bool ValidTokenName(const QString& name);

// Each writes one value of [HTTP] and leaves the rest of the file as it is;
// false when the file could not be written or the token name is not valid.
bool WriteHttpPasswordHash(const QString& filePath, const QString& hash);
bool WriteHttpTokenHash(const QString& filePath, const QString& name, const QString& hash);
bool RemoveHttpToken(const QString& filePath, const QString& name);

} // namespace quorvel
