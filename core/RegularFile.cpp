/*
 * Opens a path, proves on the descriptor that it is a regular file, and reads it up to a limit.
 */
#include "core/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel {

bool OpenRegularFile(const QString& path, QFile* file, QString* why)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat info{};
    // Tested on the descriptor, so a path replaced meanwhile cannot swap the file.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *why = QStringLiteral("not a regular file");
        return false;
    }
    // Once this succeeds, file owns fd and closes it; until then each failure path must.
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *why = file->errorString();
        return false;
    }
    return true;
}

QByteArray ReadSmallFile(const QString& path, qint64 maxBytes, QString* why)
{
    QFile file;
    if (!OpenRegularFile(path, &file, why))
        return {};
    // One byte over the limit tells a file that grew past it from one within.
    QByteArray content = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        *why = file.errorString();
        return {};
    }
    if (content.size() > maxBytes) {
        *why = QStringLiteral("larger than %1 bytes").arg(maxBytes);
        return {};
    }
    // An empty file also returns empty but leaves why untouched; a caller that passed why empty
    // can tell it from a failure.
    return content;
}

} // namespace quorvel
