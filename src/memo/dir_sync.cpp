// Flushing the directory of a renamed file (see dir_sync.h).
#include "memo/dir_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace vdb::memo {

// Takes the directory part of a path and flushes it with fsync through a read-only descriptor,
// which is closed whether or not the flush worked.
bool sync_directory_of(const char *path) {
    if (!path || !*path || path[0] == '@') return true;
    const char *slash = std::strrchr(path, '/');
    std::string dir = slash ? std::string(path, static_cast<size_t>(slash - path)) : std::string(".");
    // For "/x.dbt" nothing stands before the slash, and the directory is the root.
    if (dir.empty()) dir = "/";
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace vdb::memo
