/*
 * Decides where the settings file and the schedule database live, and checks or makes those places
 * before they are used. The one-argument ChooseFileLocations gathers the process's own path and
 * environment and passes them to the longer one, which works from its arguments and, for relative
 * options, the working directory. The chosen locations then go to ScheduleDatabasePath and
 * PrepareSettingsFolder. The checks answer with a text for the user, and an empty text means there
 * is no objection.
 */
#include "settings/FileLocations.h"

#include "settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {
namespace {

QString XdgFolder(const char* variable, const QString& fallbackUnderHome)
{
    const QString base = qEnvironmentVariable(variable);
    // An unset, empty or relative variable takes the fallback: XDG_CONFIG_HOME=conf gives .config
    // under the home directory.
    if (!base.isEmpty() && QDir::isAbsolutePath(base))
        return QDir::cleanPath(base);
    return QDir::homePath() + '/' + fallbackUnderHome;
}

QString Absolute(const QString& path)
{
    return path.isEmpty() ? path : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

QString ConfigHome()
{
    return XdgFolder("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

QString DataHome()
{
    return XdgFolder("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

bool IsInstalledCopy(const QString& executablePath)
{
    if (executablePath.isEmpty())
        return false;
    const QString folder = QFileInfo(executablePath).absolutePath();
    // root may write anywhere, so the install folder itself counts too.
    if (QDir::cleanPath(folder) == QDir::cleanPath(QStringLiteral(QUORVEL_INSTALL_BINDIR)))
        return true;
    // access answers non-zero for any failure, so a folder that cannot be found also counts as
    // installed.
    return ::access(QFile::encodeName(folder).constData(), W_OK) != 0;
}

FileLocations ChooseFileLocations(bool installed, const FileLocationOptions& options,
                                  const QString& configHome, const QString& dataHome)
{
    FileLocations chosen;
    // When not installed, both fields stay empty, which is how the working-directory and
    // executable-name rules are passed on. Each option below replaces just its own field, so
    // --data-dir alone leaves the settings file where it was.
    if (installed) {
        chosen.settingsFile = configHome + QStringLiteral("/quorvel/") + QLatin1String(kSettingsFileName);
        chosen.dataFolder = dataHome + QStringLiteral("/quorvel");
    }
    if (!options.configFile.isEmpty())
        chosen.settingsFile = Absolute(options.configFile);
    if (!options.dataDir.isEmpty())
        chosen.dataFolder = Absolute(options.dataDir);
    return chosen;
}

FileLocations ChooseFileLocations(const FileLocationOptions& options)
{
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return ChooseFileLocations(IsInstalledCopy(exe), options, ConfigHome(), DataHome());
}

QString ScheduleDatabasePath(const FileLocations& locations)
{
    const QString name = QStringLiteral("SCHEDULE.mdb");
    return locations.dataFolder.isEmpty() ? name : QDir(locations.dataFolder).filePath(name);
}

QString PrepareSettingsFolder(const FileLocations& locations)
{
    QString why;
    // The bool result is not needed: MakePrivateFolder fills why on each path that returns false,
    // and on no other.
    if (!locations.settingsFile.isEmpty())
        MakePrivateFolder(QFileInfo(locations.settingsFile).absolutePath(), &why);
    return why;
}

QString CannotUseFile(const QString& path)
{
    // stat follows symbolic links, so a link to a regular file passes, and a link to nothing gives
    // ENOENT and counts as a missing file.
    struct stat info{};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        if (errno == ENOENT)
            return {};
        return QStringLiteral("Cannot use %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (S_ISREG(info.st_mode)) {
        // Read as empty, an unreadable file would run the program on
        // defaults, against another device folder, without a word.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return QStringLiteral("Cannot use %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return {};
    }
    const char* kind = S_ISDIR(info.st_mode)    ? "it is a folder"
                       : S_ISFIFO(info.st_mode) ? "it is a named pipe"
                       : S_ISSOCK(info.st_mode) ? "it is a socket"
                                                : "it is a device";
    return QStringLiteral("Cannot use %1: %2, not a regular file").arg(path, QLatin1String(kind));
}

bool MakePrivateFolder(const QString& folder, QString* why)
{
    // "/a/b" splits into "", "a" and "b". The empty first part is skipped and only adds the
    // leading slash, then mkdir runs on "/a" and "/a/b", parents first.
    const QStringList parts = QDir::cleanPath(folder).split('/');
    QString path;
    for (const QString& part : parts) {
        path += part;
        if (!path.isEmpty() && ::mkdir(QFile::encodeName(path).constData(), 0700) != 0 &&
            errno != EEXIST) {
            *why = QStringLiteral("Cannot create %1: %2")
                       .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        path += '/';
    }
    // A file where the folder should be: mkdir only said it exists.
    struct stat info{};
    // This looks at the last part only. A plain file higher up has already failed in the loop,
    // because mkdir below it gives ENOTDIR.
    if (::stat(QFile::encodeName(folder).constData(), &info) == 0 && !S_ISDIR(info.st_mode)) {
        *why = QStringLiteral("Cannot use %1 as a folder: it is not a folder").arg(folder);
        return false;
    }
    return true;
}

} // namespace quorvel
