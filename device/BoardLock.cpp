#include "device/BoardLock.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {
namespace {

std::string LockFolder()
{
    // QUORVEL_LOCK_DIR names another folder (each test has one of its own).
    if (const char* folder = std::getenv("QUORVEL_LOCK_DIR"); folder && *folder)
        return folder;
    struct stat st {};
    return ::stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode) ? "/run/lock" : "/tmp";
}

// Named after a text hashed with 64-bit FNV-1a, so that every build of the
// program names it alike.
std::string LockFilePathOf(const std::string& text)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : text)
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    char name[40];
    std::snprintf(name, sizeof name, "/quorvel-%016llx.lock", static_cast<unsigned long long>(hash));
    return LockFolder() + name;
}

// Named after the node's canonical path (links resolved). A node made anew at
// the same path (a simulator restarted, a board plugged in again) keeps its
// lock file.
std::string LockFilePath(const std::string& nodePath)
{
    char* canonical = ::realpath(nodePath.c_str(), nullptr);
    if (!canonical)
        return {};
    const std::string path = LockFilePathOf(canonical);
    std::free(canonical);
    return path;
}

// Only a regular file is a lock file. Anyone may put something else at its
// path in a shared folder: a FIFO would hold the open (and the program) for
// good, a link would lock another file.
int KeepRegularFile(int fd)
{
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// Opens the lock file read-only, creating it readable by all when missing, so
// that every user's programs can lock it. An existing file is opened without
// O_CREAT: in a sticky folder the kernel may refuse O_CREAT on another
// user's file. The open never waits and never follows a link.
int OpenLockFile(const std::string& lockPath)
{
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(lockPath.c_str(), kFlags);
        if (fd >= 0 || errno != ENOENT)
            return KeepRegularFile(fd);
        fd = ::open(lockPath.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            ::fchmod(fd, 0644);  // whatever the umask
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// A board with the lock of its node, held while it is open; released after
// the device is closed, so nobody opens the board while this one still talks
// to it.
class LockedDevice final : public IBoardDevice {
public:
    LockedDevice(std::unique_ptr<CBoardLock> lock, std::unique_ptr<IBoardDevice> device)
        : m_lock(std::move(lock)), m_device(std::move(device))
    {
    }

    bool Request(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) override
    {
        return m_device->Request(code, in, out);
    }

    std::optional<RequestOutcome> LastOutcome() const override { return m_device->LastOutcome(); }
    std::string LastError() const override { return m_device->LastError(); }

private:
    std::unique_ptr<CBoardLock> m_lock;
    std::unique_ptr<IBoardDevice> m_device;
};

} // namespace

std::unique_ptr<IBoardDevice> WithBoardLock(std::unique_ptr<CBoardLock> lock,
                                            std::unique_ptr<IBoardDevice> device)
{
    if (!lock || !device)
        return nullptr;
    return std::make_unique<LockedDevice>(std::move(lock), std::move(device));
}

std::string CBoardLock::FileOf(const std::string& nodePath)
{
    return LockFilePath(nodePath);
}

std::unique_ptr<CBoardLock> CBoardLock::Take(const std::string& nodePath, bool* heldByOther)
{
    return TakeFile(LockFilePath(nodePath), heldByOther);
}

std::unique_ptr<CBoardLock> CBoardLock::TakeNamed(const std::string& name, bool* heldByOther)
{
    // A canonical path starts with '/', so no name takes a node's lock.
    return TakeFile(LockFilePathOf("name:" + name), heldByOther);
}

std::unique_ptr<CBoardLock> CBoardLock::TakeFile(const std::string& lockPath, bool* heldByOther)
{
    if (heldByOther)
        *heldByOther = false;
    const int fd = lockPath.empty() ? -1 : OpenLockFile(lockPath);
    if (fd < 0)
        return nullptr;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (heldByOther)
            *heldByOther = errno == EWOULDBLOCK;
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<CBoardLock>(new CBoardLock(fd));
}

CBoardLock::~CBoardLock()
{
    ::close(m_fd);  // releases the lock
}

bool BoardNodeHeld(const std::string& nodePath)
{
    bool held = false;
    CBoardLock::Take(nodePath, &held);
    return held;
}

} // namespace quorvel
