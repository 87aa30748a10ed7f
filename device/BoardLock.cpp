#include "device/BoardLock.h"

#include "device/FileDescriptor.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace quorvel {
namespace {

// Made by the package (tmpfiles.d): mode 1770, group plugdev.
constexpr char kSystemFolder[] = "/run/quorvel";

// Whether folder may keep lock files: a folder (no link in its place) owned
// by root or by this user, that group or others can write only with the
// sticky bit (so that nobody removes or replaces another's lock file), and
// that this program can write.
bool SafeFolder(const std::string& folder)
{
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
        return false;
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// The user's own folder, made mode 0700 when missing; as the device folder's
// default (device/DeviceDirectory.h).
std::string UserFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && runtime[0] == '/' ? std::string(runtime) + "/quorvel"
                                        : "/tmp/quorvel-" + std::to_string(::getuid());
}

std::string LockFolder()
{
    // QUORVEL_LOCK_DIR names another folder (each test has one of its own).
    if (const char* folder = std::getenv("QUORVEL_LOCK_DIR"); folder && *folder)
        return folder;
    if (SafeFolder(kSystemFolder))
        return kSystemFolder;
    const std::string user = UserFolder();
    ::mkdir(user.c_str(), 0700);  // an existing one is checked as it is
    return SafeFolder(user) ? user : std::string();
}

// Named after a text hashed with 64-bit FNV-1a, so that every build of the
// program names it alike.
std::string LockFileName(const std::string& text)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : text)
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    char name[40];
    std::snprintf(name, sizeof name, "quorvel-%016llx.lock", static_cast<unsigned long long>(hash));
    return name;
}

// Named after the node's canonical path (links resolved). A node made anew at
// the same path (a simulator restarted, a board plugged in again) keeps its
// lock file. Empty when the node is not there.
std::string NodeLockName(const std::string& nodePath)
{
    char* canonical = ::realpath(nodePath.c_str(), nullptr);
    if (!canonical)
        return {};
    const std::string name = LockFileName(canonical);
    std::free(canonical);
    return name;
}

// A canonical path starts with '/', so no name takes a node's lock.
std::string NamedLockName(const std::string& name)
{
    return LockFileName("name:" + name);
}

LockRefusal Refusal(LockRefusal::Kind kind, std::string reason)
{
    return {kind, 0, std::move(reason)};
}

// The process that holds a flock lock on the file open at fd, as
// /proc/locks tells it ("1: FLOCK  ADVISORY  WRITE 1234 08:02:5678 0 EOF",
// device in hex, inode in decimal); 0 when unknown (a process of another pid
// namespace shows as 0 too).
int LockHolder(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return 0;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string id, type, mode, access, devIno;
        long pid = 0;
        // Waiters' lines ("1: -> FLOCK ...") name no holder.
        if (!(fields >> id >> type) || type != "FLOCK" || !(fields >> mode >> access >> pid >> devIno))
            continue;
        unsigned devMajor = 0, devMinor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(devIno.c_str(), "%x:%x:%llu", &devMajor, &devMinor, &inode) == 3 &&
            devMajor == major(st.st_dev) && devMinor == minor(st.st_dev) && inode == st.st_ino && pid > 0)
            return int(pid);
    }
    return 0;
}

LockRefusal HeldRefusal(int fd)
{
    const int holder = LockHolder(fd);
    return {LockRefusal::Kind::Held, holder,
            holder > 0 ? "held by process " + std::to_string(holder)
                       : std::string("held by another program")};
}

// Takes the lock on the file open at fd, never waiting.
LockRefusal Flock(int fd, const std::string& what)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return {};
    if (errno == EWOULDBLOCK)
        return HeldRefusal(fd);
    return Refusal(LockRefusal::Kind::Other, what + " cannot be locked (" + std::strerror(errno) + ")");
}

LockRefusal OpenRefusal(const std::string& lockPath, int error)
{
    const std::string file = "the lock file " + lockPath;
    switch (error) {
    case ELOOP:
        return Refusal(LockRefusal::Kind::SymbolicLink, file + " is a symbolic link");
    case ENXIO:  // a socket
        return Refusal(LockRefusal::Kind::NotRegularFile, file + " is not a regular file");
    case EACCES:
    case EPERM:
        return Refusal(LockRefusal::Kind::PermissionDenied, "permission denied for " + file);
    default:
        return Refusal(LockRefusal::Kind::Other,
                       file + " cannot be opened (" + std::strerror(error) + ")");
    }
}

// Opens the lock file read-only, creating it readable by all when missing, so
// that every user of the folder can lock it. An existing file is opened
// without O_CREAT: in a sticky folder the kernel may refuse O_CREAT on
// another user's file. The open never waits and never follows a link, and
// only a regular file is taken: a FIFO would hold the open (and the program)
// for good, a link would lock another file.
int OpenLockFile(const std::string& lockPath, LockRefusal& refusal)
{
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = -1;
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        fd = ::open(lockPath.c_str(), kFlags);
        if (fd >= 0 || errno != ENOENT)
            break;
        fd = ::open(lockPath.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            ::fchmod(fd, 0644);  // whatever the umask
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    if (fd < 0) {
        refusal = OpenRefusal(lockPath, errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        refusal = Refusal(LockRefusal::Kind::NotRegularFile,
                          "the lock file " + lockPath + " is not a regular file");
        return -1;
    }
    return fd;
}

std::string PathIn(const std::string& folder, const std::string& name)
{
    return folder.empty() || name.empty() ? std::string() : folder + "/" + name;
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

std::string CBoardLock::Folder()
{
    return LockFolder();
}

std::string CBoardLock::FileOf(const std::string& nodePath)
{
    return PathIn(LockFolder(), NodeLockName(nodePath));
}

std::string CBoardLock::FileOfNamed(const std::string& name)
{
    return PathIn(LockFolder(), NamedLockName(name));
}

std::unique_ptr<CBoardLock> CBoardLock::Take(const std::string& nodePath, LockRefusal* refusal)
{
    const std::string name = NodeLockName(nodePath);
    if (name.empty()) {
        if (refusal)
            *refusal = {};
        return nullptr;
    }
    return TakeFile(name, refusal);
}

std::unique_ptr<CBoardLock> CBoardLock::TakeNamed(const std::string& name, LockRefusal* refusal)
{
    return TakeFile(NamedLockName(name), refusal);
}

std::unique_ptr<CBoardLock> CBoardLock::TakeFile(const std::string& lockName, LockRefusal* refusal)
{
    LockRefusal why;
    std::unique_ptr<CBoardLock> lock;
    const std::string folder = LockFolder();
    if (folder.empty()) {
        why = Refusal(LockRefusal::Kind::NoFolder,
                      std::string("no folder for lock files (") + kSystemFolder +
                          " is missing or not writable, and " + UserFolder() +
                          " is not a safe folder of the user's own)");
    } else {
        const std::string path = PathIn(folder, lockName);
        FileDescriptor fd(OpenLockFile(path, why));
        if (fd.get() >= 0) {
            why = Flock(fd.get(), "the lock file " + path);
            if (!why.Refused())
                lock.reset(new CBoardLock(fd.release()));
        }
    }
    if (refusal)
        *refusal = std::move(why);
    return lock;
}

std::unique_ptr<CBoardLock> CBoardLock::TakeOpenNode(int fd, LockRefusal* refusal)
{
    // A copy of the descriptor shares its open file, and so its lock.
    FileDescriptor copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    LockRefusal why = copy.get() < 0 ? Refusal(LockRefusal::Kind::Other, std::strerror(errno))
                                     : Flock(copy.get(), "the board node");
    std::unique_ptr<CBoardLock> lock;
    if (!why.Refused())
        lock.reset(new CBoardLock(copy.release()));
    if (refusal)
        *refusal = std::move(why);
    return lock;
}

CBoardLock::~CBoardLock()
{
    ::close(m_fd);  // releases the lock
}

LockRefusal BoardNodeRefusal(const std::string& nodePath)
{
    struct stat st {};
    if (::stat(nodePath.c_str(), &st) != 0)
        return {};  // nothing there to hold
    LockRefusal refusal;
    if (S_ISCHR(st.st_mode)) {
        // Opened as the board is; a node that cannot be opened for another
        // reason (its device gone) is nobody's.
        const FileDescriptor fd(::open(nodePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
        if (fd.get() < 0 && (errno == EACCES || errno == EPERM))
            return Refusal(LockRefusal::Kind::PermissionDenied,
                           "permission denied for the node " + nodePath);
        if (fd.get() < 0)
            return {};
        CBoardLock::TakeOpenNode(fd.get(), &refusal);
    } else {
        CBoardLock::Take(nodePath, &refusal);
    }
    return refusal;
}

bool BoardNodeHeld(const std::string& nodePath)
{
    return BoardNodeRefusal(nodePath).Held();
}

} // namespace quorvel
