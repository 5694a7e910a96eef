#include "platform/posix_file.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <ctime>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/charset.h"

namespace vdb::os {
namespace {

// Relaxed order is enough because no other data is published through this flag; each caller needs
// only its current value.
std::atomic<bool> g_read_only{false};

// True (errno EROFS) when read-only mode refuses a change to the disk.
bool refused() {
    if (!g_read_only.load(std::memory_order_relaxed)) return false;
    errno = EROFS;
    return true;
}

// In read-only mode the caller's access bits are ignored. Otherwise only the low two bits count:
// mode 0x42 gives 2, so O_RDWR, and the value 3 falls to O_RDWR as well.
int access_flags(uint16_t mode) {
    if (g_read_only.load(std::memory_order_relaxed)) return O_RDONLY;
    switch (mode & 0x3) {
    case 0: return O_RDONLY;
    case 1: return O_WRONLY;
    default: return O_RDWR;
    }
}

// The access each descriptor that open() gave was opened with, so that a
// lock on one opened for reading only asks for a read lock at once instead
// of failing a write lock first and asking the descriptor's flags: 0 not
// known (a descriptor from elsewhere: asked as before), 1 reading only,
// 2 writing too. Set by open(), cleared by close().
constexpr int kKnownDescriptors = 4096;
std::atomic<uint8_t> g_access[kKnownDescriptors];

void remember_access(int fd, uint8_t access) {
    if (fd >= 0 && fd < kKnownDescriptors) g_access[fd].store(access, std::memory_order_relaxed);
}

bool known_read_only(int fd) {
    return fd >= 0 && fd < kKnownDescriptors && g_access[fd].load(std::memory_order_relaxed) == 1;
}

// Looks at bits 4 to 6 only: mode 0x12 gives 0x10 and is exclusive, mode 0x42 gives 0x40 and is
// shared. Values outside the three tested count as shared.
bool exclusive_sharing(uint16_t mode) {
    uint16_t share = mode & 0x70;
    return share == 0x10 || share == 0x20 || share == 0x30;
}

// Finds the entry of path's directory whose name equals path's last
// component ignoring case; writes the resulting path into out.
bool find_ignoring_case(const char *path, char *out, size_t size) {
    const char *slash = std::strrchr(path, '/');
    const char *last = slash ? slash + 1 : path;
    // A path that ends in a slash has no last component to search for.
    if (!*last) return false;
    char dir[PATH_MAX];
    // Counts the slash too: in "data/Cust.dbf" it stands at index 4, so dir_len is 5 and dir
    // becomes "data/". With no slash the length is 0 and "./" is searched, but the result is still
    // written without that prefix.
    size_t dir_len = slash ? static_cast<size_t>(slash - path) + 1 : 0;
    if (dir_len >= sizeof dir) return false;
    if (dir_len) {
        std::memcpy(dir, path, dir_len);
        dir[dir_len] = 0;
    } else {
        std::strcpy(dir, "./");
    }
    DIR *d = opendir(dir);
    if (!d) return false;
    bool found = false;
    while (dirent *e = readdir(d)) {
        if (!text::equal_ignoring_case(e->d_name, last)) continue;
        // The directory part is copied as the caller spelled it; only the last component takes the
        // spelling found on disk. The first match ends the scan, so among names that differ only
        // in case the order of readdir decides. A result that does not fit in out counts as not
        // found.
        int n = std::snprintf(out, size, "%.*s%s", static_cast<int>(dir_len), path, e->d_name);
        found = n > 0 && static_cast<size_t>(n) < size;
        break;
    }
    closedir(d);
    return found;
}

int open_exact(const char *path, uint16_t mode) {
    const int access = access_flags(mode);
    int fd = ::open(path, access | O_CLOEXEC);
    if (fd < 0) return (errno == EACCES || errno == EPERM || errno == EROFS) ? kOpenDenied : kOpenFailed;
    int how = (exclusive_sharing(mode) ? LOCK_EX : LOCK_SH) | LOCK_NB;
    if (flock(fd, how) != 0) {
        ::close(fd);
        return kOpenDenied;
    }
    remember_access(fd, access == O_RDONLY ? 1 : 2);
    return fd;
}

void copy_name(const char *src, char *out, size_t size) {
    if (!out || !size) return;
    std::snprintf(out, size, "%s", src);
}

}  // namespace

void set_read_only(bool on) { g_read_only.store(on, std::memory_order_relaxed); }
bool read_only() { return g_read_only.load(std::memory_order_relaxed); }

int open(const char *path, uint16_t mode, char *resolved, size_t resolved_size) {
    if (!path || !*path) return kOpenFailed;
    int fd = open_exact(path, mode);
    // Only a missing file goes on to the search by case. The separate test for kOpenDenied is
    // needed because errno is not dependable after a failed flock: the close that follows it may
    // have changed the value.
    if (fd >= 0 || errno != ENOENT || fd == kOpenDenied) {
        if (fd >= 0) copy_name(path, resolved, resolved_size);
        return fd;
    }
    char other[PATH_MAX];
    if (!find_ignoring_case(path, other, sizeof other)) return kOpenFailed;
    fd = open_exact(other, mode);
    if (fd >= 0) copy_name(other, resolved, resolved_size);
    return fd;
}

int create(const char *path) {
    if (!path || !*path || refused()) return kOpenFailed;
    // Truncate only when no other open holds the file: emptying a table,
    // index or memo that another area or program is using would destroy
    // data it relies on, where the create must fail as a sharing violation.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return (errno == EACCES || errno == EPERM || errno == EROFS) ? kOpenDenied : kOpenFailed;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return kOpenDenied;
    }
    // The exclusive lock is still held while the file is emptied. Closing the descriptor then
    // releases it, so the caller has to open the file again to use it.
    int rc = ::ftruncate(fd, 0) == 0 ? 0 : kOpenFailed;
    ::close(fd);
    return rc;
}

// An origin other than 1 or 2 counts from the start of the file.
int64_t seek(int fd, int64_t offset, int origin) {
    int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    off_t r = ::lseek(fd, static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

// A result below count means the file ended or an error came after some bytes had arrived. -1 is
// returned only when an error comes before the first byte; at the end of the file the result is 0.
int64_t read(int fd, void *buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd, static_cast<char *>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done ? static_cast<int64_t>(done) : -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

int64_t write(int fd, const void *buffer, size_t count) {
    if (refused()) return -1;
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd, static_cast<const char *>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 also ends the loop, since repeating a write that makes no progress could
        // go on forever. Bytes already written are reported rather than lost behind a -1.
        if (n <= 0) return done ? static_cast<int64_t>(done) : -1;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

int64_t write_at(int fd, int64_t offset, const void *buffer, size_t count) {
    if (refused()) return -1;
    size_t done = 0;
    while (done < count) {
        // The offset moves on with done: if a write of 300 bytes at 512 stores only 100, the next
        // call writes 200 bytes at 612.
        ssize_t n = ::pwrite(fd, static_cast<const char *>(buffer) + done, count - done,
                             static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return done ? static_cast<int64_t>(done) : -1;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

int64_t read_at(int fd, int64_t offset, void *buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(fd, static_cast<char *>(buffer) + done, count - done,
                            static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done ? static_cast<int64_t>(done) : -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

void close(int fd) {
    if (fd < 0) return;
    remember_access(fd, 0);
    ::close(fd);
}

namespace {
bool set_lock(int fd, int64_t offset, int64_t count, short type) {
    if (fd < 0 || count <= 0 || offset < 0) return false;
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(count);
    fl.l_pid = 0;
    // A descriptor opened for reading only cannot hold a write lock: it
    // takes a read lock instead.
    if (type == F_WRLCK && known_read_only(fd)) fl.l_type = F_RDLCK;
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    // A descriptor of unknown access that cannot hold a write lock (EBADF)
    // is asked whether it was opened for reading only. Asking only then
    // saves a call per lock on the usual read/write descriptors.
    if (type != F_WRLCK || fl.l_type != F_WRLCK || errno != EBADF) return false;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) != O_RDONLY) {
        errno = EBADF;
        return false;
    }
    fl.l_type = F_RDLCK;
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}
}  // namespace

bool lock(int fd, int64_t offset, int64_t count) { return set_lock(fd, offset, count, F_WRLCK); }
bool unlock(int fd, int64_t offset, int64_t count) { return set_lock(fd, offset, count, F_UNLCK); }

bool commit(int fd) { return fd >= 0 && ::fsync(fd) == 0; }

bool truncate(int fd, int64_t size) { return !refused() && fd >= 0 && size >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0; }

bool rename(const char *from, const char *to) {
    return from && to && *from && *to && !refused() && std::rename(from, to) == 0;
}

bool remove(const char *path) { return path && *path && !refused() && ::unlink(path) == 0; }

bool sync_directory_of(const char *path) {
    if (!path || !*path) return false;
    const char *slash = std::strrchr(path, '/');
    std::string dir = !slash ? std::string(".") : slash == path ? std::string("/") : std::string(path, slash);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    const bool ok = rc == 0 || errno == EINVAL || errno == EROFS;
    ::close(fd);
    return ok;
}

bool full_path(const char *path, char *out, size_t size) {
    if (!path || !*path || !out || !size) return false;
    char buf[PATH_MAX];
    if (!::realpath(path, buf)) return false;
    size_t n = std::strlen(buf);
    // n leaves out the closing NUL, so a path of exactly size characters does not fit; out is then
    // left untouched.
    if (n >= size) return false;
    std::memcpy(out, buf, n + 1);
    return true;
}

bool temp_file(const char *dir, char *out, size_t size) {
    if (!out || !size || refused()) return false;
    const char *d = dir ? dir : "";
    size_t dl = std::strlen(d);
    // Directory "data" gives "data/$TXXXXXX", "data/" gets no second slash, and an empty one gives
    // a name relative to the current directory.
    bool need_slash = dl > 0 && d[dl - 1] != '/';
    int n = std::snprintf(out, size, "%s%s$TXXXXXX", d, need_slash ? "/" : "");
    if (n < 0 || static_cast<size_t>(n) >= size) return false;
    // mkstemp replaces the six X in out itself and creates the file exclusively, so the name stays
    // taken on disk after the close below.
    int fd = ::mkstemp(out);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

int remove_dead_temporaries(const char *dir, const std::function<bool(const char *)> &is_temporary,
                            int grace_seconds) {
    const char *d = dir && *dir ? dir : ".";
    DIR *listing = opendir(d);
    if (!listing) return 0;
    const time_t now = ::time(nullptr);
    int removed = 0;
    while (dirent *e = readdir(listing)) {
        const char *n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        if (!is_temporary(n)) continue;
        char path[PATH_MAX];
        int len = std::snprintf(path, sizeof path, "%s/%s", d, n);
        if (len < 0 || static_cast<size_t>(len) >= sizeof path) continue;
        int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        struct stat st{};
        // Every open of the engine holds a flock on its file: a temporary
        // that can be locked exclusively is used by no running program (a
        // killed one lost its lock with its descriptors). The grace time
        // covers the moment between a file's creation and its maker's lock.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && now - st.st_mtime >= grace_seconds &&
            flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // The name must still be the file that was locked.
            struct stat again{};
            if (::lstat(path, &again) == 0 && again.st_ino == st.st_ino && again.st_dev == st.st_dev &&
                ::unlink(path) == 0)
                ++removed;
        }
        ::close(fd);
    }
    closedir(listing);
    return removed;
}

bool is_unique_temporary_name(const char *n) {
    // "$TXXXXXX", and "$TXXXXXX.ntx" (an index being built under it).
    const size_t nl = std::strlen(n);
    return n[0] == '$' && n[1] == 'T' && (nl == 8 || (nl == 12 && !std::strcmp(n + 8, ".ntx")));
}

int remove_stale_temporaries(const char *dir, int min_age_seconds) {
    return remove_dead_temporaries(dir, is_unique_temporary_name, min_age_seconds);
}

bool set_new_file_permissions(const char *path) {
    // The umask can be read only by setting it, so it is set to 0 and put back at once. With a
    // umask of 022 the file gets 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return path && ::chmod(path, 0666 & ~mask) == 0;
}

bool module_directory(char *out, size_t size) {
    if (!out || !size) return false;
    Dl_info info{};
    // Passing the address of this very function makes dladdr name the module that contains this
    // code, whichever program has loaded it.
    if (!dladdr(reinterpret_cast<void *>(&module_directory), &info) || !info.dli_fname) return false;
    const char *slash = std::strrchr(info.dli_fname, '/');
    // A module name without a slash gives an empty directory and still counts as success.
    if (!slash) {
        out[0] = 0;
        return true;
    }
    size_t n = static_cast<size_t>(slash - info.dli_fname) + 1;
    if (n >= size) return false;
    std::memcpy(out, info.dli_fname, n);
    out[n] = 0;
    return true;
}

int64_t file_size(int fd) {
    struct stat st{};
    if (fd < 0 || fstat(fd, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

void set_handle_count(int count) {
    rlimit rl{};
    if (count <= 0 || getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
    rlim_t want = static_cast<rlim_t>(count);
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < want) {
        // The request is capped by the hard limit: with a soft limit of 1024 and a hard limit of
        // 4096, a count of 2000 sets 2000 and a count of 8000 sets 4096. The outcome of setrlimit
        // is not reported to the caller.
        rl.rlim_cur = (rl.rlim_max == RLIM_INFINITY || want < rl.rlim_max) ? want : rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
}

}  // namespace vdb::os
