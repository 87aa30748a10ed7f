#pragma once

#include "device/BoardDevice.h"
#include "device/LockRefusal.h"

#include <memory>
#include <string>

namespace quorvel {

// One program drives a board at a time, whatever its transport.
//
// A character device node is locked itself (flock on the open node): only
// those who may open the board can hold it. The boards that are no such node
// (a simulator's socket, a Modbus module) are locked by a lock file named
// after them, in a folder only the program's users can write: the folder
// QUORVEL_LOCK_DIR names, else /run/quorvel (made by the package's
// tmpfiles.d entry) when it is safe and writable, else the user's own
// $XDG_RUNTIME_DIR/quorvel (/tmp/quorvel-<uid> without that variable). The
// lock lasts as long as the object.
class CBoardLock {
public:
    // Takes the lock file of the node at path; nothing when the node is not
    // there or the lock is refused (then refusal says why).
    static std::unique_ptr<CBoardLock> Take(const std::string& nodePath, LockRefusal* refusal = nullptr);
    // The same for a board that is no node (a module on the network), by a
    // name that stands for it, such as "host:port".
    static std::unique_ptr<CBoardLock> TakeNamed(const std::string& name, LockRefusal* refusal = nullptr);
    // Locks the node open at fd itself; the lock lasts until both fd and the
    // object are closed.
    static std::unique_ptr<CBoardLock> TakeOpenNode(int fd, LockRefusal* refusal = nullptr);
    ~CBoardLock();

    // Where the lock file of the node at path, or of a name, is kept; empty
    // when the node is not there or no lock folder can be used.
    static std::string FileOf(const std::string& nodePath);
    static std::string FileOfNamed(const std::string& name);
    // The folder of the lock files (see above); empty when none can be used.
    static std::string Folder();

    CBoardLock(const CBoardLock&) = delete;
    CBoardLock& operator=(const CBoardLock&) = delete;

private:
    static std::unique_ptr<CBoardLock> TakeFile(const std::string& lockName, LockRefusal* refusal);
    explicit CBoardLock(int fd) : m_fd(fd) {}
    int m_fd;
};

// The board device, holding lock for as long as it is open.
std::unique_ptr<IBoardDevice> WithBoardLock(std::unique_ptr<CBoardLock> lock,
                                            std::unique_ptr<IBoardDevice> device);

// What keeps the board node at path from this program: for a character
// device the lock of the node itself, else its lock file.
LockRefusal BoardNodeRefusal(const std::string& nodePath);
// Whether another program holds the board node at path.
bool BoardNodeHeld(const std::string& nodePath);

} // namespace quorvel
