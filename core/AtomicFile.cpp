/*
 * Replaces a file's contents through a temporary neighbour with .new added to its name, and
 * reports a failure as the system's error text.
 */
#include "core/AtomicFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

QString WriteFileAtomically(const QString& file, const QByteArray& text)
{
    const QByteArray path = QFile::encodeName(file);
    const QByteArray temporary = path + ".new";
    // A rewrite keeps the file's mode; a new file is the owner's alone.
    struct stat before{};
    const mode_t mode = ::stat(path.constData(), &before) == 0 ? before.st_mode & 07777 : 0600;
    // The mode here applies only to a file just created and is cut by the umask, so fchmod below
    // sets the final one.
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size() &&
                         ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    // Saved before close, which may overwrite errno; a failed rename sets its own.
    const int err = errno;
    ::close(fd);
    if (!written || ::rename(temporary.constData(), path.constData()) != 0) {
        const int why = written ? errno : err;
        ::unlink(temporary.constData());
        return QString::fromLocal8Bit(std::strerror(why));
    }
    return {};
}

} // namespace quorvel
