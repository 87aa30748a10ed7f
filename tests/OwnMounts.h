#pragma once

// A test that mounts things (a tmpfs, a resolv.conf) runs, as root, in a
// mount namespace of its own, so that nothing else sees what it mounts and
// it all goes with the test.

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>

namespace quorvel::test {

inline constexpr char kOwnMounts[] = "QUORVEL_TEST_OWN_MOUNTS";

// Whether this run has a mount namespace of its own.
inline bool OwnMounts()
{
    return qEnvironmentVariableIsSet(kOwnMounts);
}

// As root, runs the test program again under "unshare -m" and does not
// return unless that fails (then with the exit status to end with); else
// returns 0 and the test runs here.
inline int RunInOwnMounts(int argc, char* argv[])
{
    if (::geteuid() != 0 || OwnMounts())
        return 0;
    ::setenv(kOwnMounts, "1", 1);
    std::vector<char*> args{const_cast<char*>("unshare"), const_cast<char*>("-m"),
                            const_cast<char*>("--propagation"), const_cast<char*>("private"),
                            const_cast<char*>("--")};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("unshare", args.data());
    std::perror("unshare");
    return 1;
}

} // namespace quorvel::test
