/*
 * Seals passwords with libsodium's secretbox under a key kept in a file, and opens them again.
 * Protect makes the key file when there is none and then reads it back through ReadKey, so a new
 * key passes the same checks as an old one; Open does not make a key. A sealed text is the prefix
 * followed by the base64 form of nonce, authentication tag and ciphertext. The key is read anew
 * for each call and wiped from its buffer after use.
 */
#include "settings/PasswordProtector.h"

#include "settings/FileLocations.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {
namespace {

const QString kPrefix = QStringLiteral("qvsb1:");
const char kKeyFileName[] = "password.key";

bool SodiumReady()
{
    // sodium_init gives 0 the first time, 1 when it has already run and -1 on failure. The static
    // keeps the answer, even a failure, for the life of the process.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

QString SystemError(const QString& what, const QString& path)
{
    return QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(strerror(errno)));
}

QString NotAKeyFile(const QString& keyFile)
{
    return QStringLiteral("%1 is not a key file").arg(keyFile);
}

// A folder of the user's own that others may open or write is made private
// again; one of another user's is left alone (the key in it is refused).
void TightenFolder(const QString& folder)
{
    struct stat st {};
    const QByteArray path = QFile::encodeName(folder);
    // 077 masks the group and other bits: mode 0755 leaves 055 and is tightened, mode 0700 leaves
    // 0 and is not touched.
    if (::stat(path.constData(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077))
        ::chmod(path.constData(), 0700);
}

// Reads the key. A key file of another user's, or in a folder of another
// user's, may have been put there to learn what it seals: it is refused as a
// damaged key is. The user's own key file is made 0600 when it is wider.
bool ReadKey(const QString& keyFile, QByteArray* key, QString* why)
{
    const QString folder = QFileInfo(keyFile).absolutePath();
    TightenFolder(folder);
    const int fd = ::open(QFile::encodeName(keyFile).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = QStringLiteral("Cannot read %1: %2").arg(keyFile, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    struct stat file {}, dir {};
    // fstat examines the descriptor that is read below, so the file checked is the file used even
    // if the name is changed in between.
    const bool owned = ::fstat(fd, &file) == 0 && S_ISREG(file.st_mode) &&
                       file.st_uid == ::geteuid() &&
                       ::stat(QFile::encodeName(folder).constData(), &dir) == 0 &&
                       dir.st_uid == ::geteuid();
    if (owned && (file.st_mode & 077))
        ::fchmod(fd, 0600);
    // The spare byte exposes a file that is too long: the key has 32 bytes, so a longer file reads
    // as 33 and is refused, as a shorter one is.
    key->resize(crypto_secretbox_KEYBYTES + 1);
    const ssize_t n = owned ? ::read(fd, key->data(), key->size()) : -1;
    ::close(fd);
    if (n != crypto_secretbox_KEYBYTES) {
        // Part of a key may have been read, and clear() alone would release the memory without
        // erasing it.
        sodium_memzero(key->data(), key->size());
        key->clear();
        *why = NotAKeyFile(keyFile);
        return false;
    }
    // Drops the spare byte. The secretbox calls take no key length and rely on the buffer holding
    // a full key.
    key->resize(n);
    return true;
}

// Writes a new key to a private temporary file and links it into place, so
// the key file appears whole or not at all, and a key made at the same time by
// another instance is never overwritten.
bool CreateKey(const QString& folder, const QString& keyFile, QString* why)
{
    if (!MakePrivateFolder(folder, why))
        return false;
    TightenFolder(folder);
    // The temporary file is in the key's own folder because a hard link cannot cross file systems.
    // mkstemp writes the real name over the X's, and the link and unlink below use that name.
    QByteArray tempName = QFile::encodeName(folder + QStringLiteral("/.password.key.XXXXXX"));
    const int fd = ::mkstemp(tempName.data());  // mode 0600
    if (fd < 0) {
        *why = SystemError(QStringLiteral("Cannot create a key file in"), folder);
        return false;
    }
    unsigned char key[crypto_secretbox_KEYBYTES];
    crypto_secretbox_keygen(key);
    // fsync comes before the link, so the key's name does not appear before its bytes have been
    // flushed.
    const bool written = ::write(fd, key, sizeof key) == static_cast<ssize_t>(sizeof key) &&
                         ::fsync(fd) == 0;
    sodium_memzero(key, sizeof key);
    ::close(fd);
    // EEXIST counts as success: the key made here is dropped with the temporary name, and Protect
    // then reads the one already in place.
    const bool linked =
        written && (::link(tempName.constData(), QFile::encodeName(keyFile).constData()) == 0 ||
                    errno == EEXIST);
    if (!linked)
        *why = SystemError(QStringLiteral("Cannot write"), keyFile);
    ::unlink(tempName.constData());
    return linked;
}

} // namespace

QString CPasswordProtector::DefaultKeyFolder()
{
    return ConfigHome() + QStringLiteral("/quorvel");
}

CPasswordProtector::CPasswordProtector(QString keyFolder) : m_keyFolder(std::move(keyFolder)) {}

QString CPasswordProtector::KeyFilePath() const
{
    return m_keyFolder + '/' + QLatin1String(kKeyFileName);
}

bool CPasswordProtector::IsProtected(const QString& stored)
{
    return stored.startsWith(kPrefix);
}

std::optional<QString> CPasswordProtector::Protect(const QString& plain, QString* why) const
{
    QString reason;
    QByteArray key;
    const QString keyFile = KeyFilePath();
    // The order matters: libsodium must be started before a key is generated, and the file must
    // exist before it is read. The later steps set reason when they fail, so an empty reason below
    // means libsodium did not start.
    const bool haveKey = SodiumReady() && (QFile::exists(keyFile) || CreateKey(m_keyFolder, keyFile, &reason)) &&
                         ReadKey(keyFile, &key, &reason);
    if (!haveKey) {
        if (why)
            *why = reason.isEmpty() ? QStringLiteral("libsodium cannot start") : reason;
        return std::nullopt;
    }

    const QByteArray message = plain.toUtf8();
    // Room for a 24-byte nonce, a 16-byte tag and the message: 8 bytes of password give 48 sealed
    // bytes, or 64 base64 characters.
    QByteArray sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + message.size(),
                      Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    // A fresh nonce for each sealing, since secretbox must not use one twice under the same key.
    // The same password therefore gives a different text each time.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(message.constData()),
                          message.size(), nonce,
                          reinterpret_cast<const unsigned char*>(key.constData()));
    sodium_memzero(key.data(), key.size());

    // The length includes the closing zero byte, at which fromLatin1 stops below.
    QByteArray text(sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL),
                    Qt::Uninitialized);
    sodium_bin2base64(text.data(), text.size(),
                      reinterpret_cast<const unsigned char*>(sealed.constData()), sealed.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    return kPrefix + QString::fromLatin1(text.constData());
}

CPasswordProtector::Opened CPasswordProtector::Open(const QString& stored) const
{
    // Text without the prefix is taken as a clear password and handed back, which lets
    // ReadMqttSettings use it and then seal it.
    if (!IsProtected(stored))
        return {true, stored, {}};
    if (!SodiumReady())
        return {false, {}, QStringLiteral("libsodium cannot start")};

    const QByteArray text = stored.mid(kPrefix.size()).toLatin1();
    // Decoded base64 is shorter than its text, so the text's length is room enough.
    QByteArray sealed(text.size(), Qt::Uninitialized);
    size_t sealedLength = 0;
    const bool decoded =
        sodium_base642bin(reinterpret_cast<unsigned char*>(sealed.data()), sealed.size(),
                          text.constData(), text.size(), nullptr, &sealedLength, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) == 0;
    // The 40-byte minimum is a sealed empty password. Anything shorter would make the unsigned
    // subtractions below wrap round to huge sizes.
    if (!decoded || sealedLength < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return {false, {}, QStringLiteral("the stored text is damaged")};

    QString reason;
    QByteArray key;
    if (!ReadKey(KeyFilePath(), &key, &reason))
        return {false, {}, reason};

    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData());
    // The tag counts as part of the cipher: 48 sealed bytes leave 24 here, and a message of 8.
    const size_t cipherLength = sealedLength - crypto_secretbox_NONCEBYTES;
    QByteArray message(cipherLength - crypto_secretbox_MACBYTES, Qt::Uninitialized);
    const bool opened =
        crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(message.data()),
                                   nonce + crypto_secretbox_NONCEBYTES, cipherLength, nonce,
                                   reinterpret_cast<const unsigned char*>(key.constData())) == 0;
    // Wiped before the result is looked at, so both ways out are covered.
    sodium_memzero(key.data(), key.size());
    // The tag check fails alike for a wrong key and for altered bytes, so the text names both.
    if (!opened)
        return {false, {}, QStringLiteral("it was sealed with another key or is damaged")};
    return {true, QString::fromUtf8(message), {}};
}

} // namespace quorvel
