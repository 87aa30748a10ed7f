#pragma once

#include <string>

namespace quorvel {

// Why a board's lock was not taken, in words for a message line: "held by
// process 1234", "the lock file /run/quorvel/... is not a regular file".
struct LockRefusal {
    enum class Kind {
        None,              // not refused (or nothing there to lock)
        Held,              // another program holds it
        NotRegularFile,    // something else than a regular file at the lock path
        SymbolicLink,      // a symbolic link at the lock path
        PermissionDenied,  // the lock file or the node cannot be opened
        NoFolder,          // no folder to keep lock files in
        Other,
    };
    Kind kind = Kind::None;
    int holder = 0;  // the holding process (Held), 0 when unknown
    std::string reason;

    bool Refused() const { return kind != Kind::None; }
    bool Held() const { return kind == Kind::Held; }
};

} // namespace quorvel
