#pragma once

#include "device/BoardDevice.h"

#include <memory>
#include <string>

namespace quorvel {

// One program drives a board at a time, whatever its transport: opening a
// board node takes an exclusive lock on a lock file named after the node's
// path, in the system's lock folder (/run/lock, or /tmp without it; the
// environment variable QUORVEL_LOCK_DIR names another). The lock lasts as
// long as the object.
class CBoardLock {
public:
    // Takes the lock of the node at path; nothing when the node is not there
    // or another program holds the lock (then heldByOther is set).
    static std::unique_ptr<CBoardLock> Take(const std::string& nodePath, bool* heldByOther = nullptr);
    // The same for a board that is no node (a module on the network), by a
    // name that stands for it, such as "host:port".
    static std::unique_ptr<CBoardLock> TakeNamed(const std::string& name, bool* heldByOther = nullptr);
    ~CBoardLock();

    // Where the lock of the node at path is kept; empty when the node is not
    // there.
    static std::string FileOf(const std::string& nodePath);

    CBoardLock(const CBoardLock&) = delete;
    CBoardLock& operator=(const CBoardLock&) = delete;

private:
    static std::unique_ptr<CBoardLock> TakeFile(const std::string& lockPath, bool* heldByOther);
    explicit CBoardLock(int fd) : m_fd(fd) {}
    int m_fd;
};

// The board device, holding lock for as long as it is open.
std::unique_ptr<IBoardDevice> WithBoardLock(std::unique_ptr<CBoardLock> lock,
                                            std::unique_ptr<IBoardDevice> device);

// Whether another program holds the board node at path.
bool BoardNodeHeld(const std::string& nodePath);

} // namespace quorvel
