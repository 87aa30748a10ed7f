/*
 * Reads and raises the process's descriptor limit and counts its open descriptors through /proc.
 */
#include "core/OpenFiles.h"

#include <dirent.h>
#include <sys/resource.h>

namespace quorvel {

void RaiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

size_t OpenFileLimit()
{
    rlimit limit{};
    // No limit, or one that cannot be read, comes back as the largest size_t.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return size_t(-1);
    return size_t(limit.rlim_cur);
}

size_t OpenFileCount()
{
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return 0;
    size_t count = 0;
    while (const dirent* entry = ::readdir(folder)) {
        // Skips . and ..; descriptors 0 to 2 plus the folder's own count 4, returned as 3.
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(folder);
    return count - 1; // the folder's own descriptor
}

} // namespace quorvel
