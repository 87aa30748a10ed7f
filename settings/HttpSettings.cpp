/*
 * Reads section [HTTP] into an HttpSettings, works out from it the address for programs on the
 * same machine, and changes single keys for the password hash and the tokens. Each read or write
 * makes its own CProfileFile, so an HttpSettings read earlier does not follow a later write. Token
 * names pass the same check when they are read, written and removed.
 */
#include "settings/HttpSettings.h"

#include "settings/ProfileFile.h"

#include <QRegularExpression>

namespace quorvel {
namespace {

const QString kSection = QStringLiteral("HTTP");
const QString kTokenPrefix = QStringLiteral("token.");
constexpr int kValueChars = 255;
constexpr int kPathChars = 4096;
// A crypto_pwhash_str text is at most 127 characters, a token hash 64.
constexpr int kHashChars = 255;

QString TokenKey(const QString& name)
{
    return kTokenPrefix + name;
}

} // namespace

bool ValidTokenName(const QString& name)
{
    // \z matches at the very end only, where $ would also accept a name followed by a newline.
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9_.-]{1,64}\\z"));
    return pattern.match(name).hasMatch();
}

QString LocalApiUrl(const HttpSettings& settings)
{
    const QString& listen = settings.listen;
    const qsizetype hostEnd = listen.startsWith(u'[') ? listen.indexOf(u']') + 1 : listen.lastIndexOf(u':');
    if (hostEnd <= 0 || hostEnd >= listen.size() || listen.at(hostEnd) != u':')
        return {};
    QString host = listen.left(hostEnd);
    bool ok = false;
    const int port = listen.mid(hostEnd + 1).toInt(&ok);
    if (!ok || port < 1 || port > 65535)
        return {};
    if (host == QLatin1String("0.0.0.0"))
        host = QStringLiteral("127.0.0.1");
    else if (host == QLatin1String("[::]"))
        host = QStringLiteral("[::1]");
    return (settings.Tls() ? QStringLiteral("https://") : QStringLiteral("http://")) + host + u':' +
           QString::number(port);
}

HttpSettings ReadHttpSettings(const QString& filePath)
{
    const CProfileFile file(filePath);
    auto read = [&file](const QString& key, int chars = kValueChars) {
        return file.ReadString(kSection, key, {}, chars);
    };
    HttpSettings s;
    // Only "0" turns the server off; a missing key or any other text leaves it on.
    s.enabled = read(QStringLiteral("enabled")).trimmed() != QLatin1String("0");
    if (const QString listen = read(QStringLiteral("listen")).trimmed(); !listen.isEmpty())
        s.listen = listen;
    s.tlsCert = read(QStringLiteral("tls_cert"), kPathChars);
    s.tlsKey = read(QStringLiteral("tls_key"), kPathChars);
    s.passwordHash = read(QStringLiteral("password_hash"), kHashChars).trimmed();
    for (const QString& name : read(QStringLiteral("hosts"), kPathChars).split(u',')) {
        if (!name.trimmed().isEmpty())
            s.hosts.append(name.trimmed());
    }
    for (const QString& key : file.Keys(kSection)) {
        if (!key.startsWith(kTokenPrefix, Qt::CaseInsensitive))
            continue;
        // The prefix matches in any case, but the name keeps the file's spelling: "Token.Phone"
        // gives "Phone".
        const QString name = key.mid(kTokenPrefix.size());
        const QString hash = read(key, kHashChars).trimmed();
        // A key with a name the writer would refuse, or without a hash,
        // opens nothing.
        if (ValidTokenName(name) && !hash.isEmpty())
            s.tokenHashes.insert(name, hash);
    }
    return s;
}

bool WriteHttpPasswordHash(const QString& filePath, const QString& hash)
{
    return CProfileFile(filePath).WriteString(kSection, QStringLiteral("password_hash"), hash);
}

bool WriteHttpTokenHash(const QString& filePath, const QString& name, const QString& hash)
{
    if (!ValidTokenName(name))
        return false;
    return CProfileFile(filePath).WriteString(kSection, TokenKey(name), hash);
}

bool RemoveHttpToken(const QString& filePath, const QString& name)
{
    if (!ValidTokenName(name))
        return false;
    return CProfileFile(filePath).RemoveKey(kSection, TokenKey(name));
}

} // namespace quorvel
