/*
 * Chooses the default device folder, maps port names to paths in a folder, and judges whether a
 * folder may be used. A folder set by the user gets at most a warning; the default one is created
 * when missing and refused unless it belongs to this user and nobody else can write it. Owner and
 * mode are read from the opened descriptor, so they describe the folder that was opened even if
 * its path changes meanwhile.
 */
#include "device/DeviceDirectory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {
namespace {

DeviceFolderCheck Refused(const std::string& folder, const std::string& why)
{
    return {DeviceFolderCheck::Verdict::Refuse,
            "Device folder " + folder + " is not used: " + why};
}

// Opens the folder itself, never what a symbolic link in its place names.
int OpenFolder(const std::string& folder)
{
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

std::string DefaultDeviceDirectory()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset, empty or relative value falls through to /tmp, where the user id keeps folders
    // apart.
    if (runtime && runtime[0] == '/')
        return std::string(runtime) + "/quorvel";
    return "/tmp/quorvel-" + std::to_string(::getuid());
}

std::string PortPath(const std::string& directory, const std::string& portName)
{
    // Only the exact names COM1 to COM15 match; "COM01" or "../COM1" gives an empty path.
    for (int n = 1; n <= 15; ++n) {
        if (portName == "COM" + std::to_string(n))
            return directory + "/" + portName;
    }
    return {};
}

DeviceFolderCheck CheckDeviceFolder(const std::string& folder, bool setByUser)
{
    struct stat st {};
    if (setByUser) {
        if (::stat(folder.c_str(), &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)))
            return {DeviceFolderCheck::Verdict::Warn,
                    "Device folder " + folder + " can be written by other users"};
        return {};
    }

    int fd = OpenFolder(folder);
    if (fd < 0 && errno == ENOENT) {
        // EEXIST means the name appeared after the first open; the second open and the checks
        // below then judge it.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            // Without its parent (a runtime folder gone) no node can be there.
            if (errno == ENOENT)
                return {};
            return Refused(folder, std::string("it cannot be created (") + std::strerror(errno) + ")");
        }
        fd = OpenFolder(folder);
    }
    if (fd < 0) {
        // O_NOFOLLOW and O_DIRECTORY together can report a link as either error.
        if (errno == ELOOP || errno == ENOTDIR)
            return Refused(folder, "it is a symbolic link or not a folder");
        return Refused(folder, std::string("it cannot be opened (") + std::strerror(errno) + ")");
    }
    // The error is kept here because close may overwrite errno.
    const int statError = ::fstat(fd, &st) == 0 ? 0 : errno;
    ::close(fd);
    if (statError)
        return Refused(folder, std::string("it cannot be read (") + std::strerror(statError) + ")");
    if (st.st_uid != ::geteuid())
        return Refused(folder, "it belongs to another user");
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return Refused(folder, "group or other users can write it");
    return {};
}

} // namespace quorvel
