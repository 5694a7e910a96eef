/*
 * Sends all reads, writes, locks and other operations of DiskFile through one replaceable file
 * system, which is the POSIX one until another is installed. DiskFile looks it up on every call,
 * so an installation also affects files that are already open, whose descriptors then go to the
 * new one. The file system's signed or boolean results become byte counts, or 0 and negative
 * codes, on the way back.
 */
#include "engine/file.h"

#include <sys/mman.h>

#include <cerrno>

#include "platform/posix_file.h"

namespace vdb {

namespace {

class PosixFileSystem final : public FileSystem {
public:
    int64_t seek(int fd, int64_t offset, int origin) override { return os::seek(fd, offset, origin); }
    int64_t read(int fd, void *buffer, size_t count) override { return os::read(fd, buffer, count); }
    int64_t read_at(int fd, int64_t offset, void *buffer, size_t count) override {
        return os::read_at(fd, offset, buffer, count);
    }
    int64_t write(int fd, const void *buffer, size_t count) override {
        return os::write(fd, buffer, count);
    }
    int64_t write_at(int fd, int64_t offset, const void *buffer, size_t count) override {
        return os::write_at(fd, offset, buffer, count);
    }
    bool flush(int fd) override { return os::commit(fd); }
    bool truncate(int fd, int64_t size) override { return os::truncate(fd, size); }
    bool rename(const char *from, const char *to) override { return os::rename(from, to); }
    bool remove(const char *path) override { return os::remove(path); }
    bool sync_directory(const char *path) override { return os::sync_directory_of(path); }
    int open(const char *path, uint16_t mode, char *resolved, size_t resolved_size) override {
        return os::open(path, mode, resolved, resolved_size);
    }
    int create(const char *path) override { return os::create(path); }
    void close(int fd) override { os::close(fd); }
    bool lock(int fd, int64_t offset, int64_t count) override { return os::lock(fd, offset, count); }
    bool unlock(int fd, int64_t offset, int64_t count) override { return os::unlock(fd, offset, count); }
    const void *map(int fd, size_t length) override {
        // mmap rejects a length of 0, so an empty file gives null, the same answer as a failed
        // mapping.
        if (fd < 0 || length == 0) return nullptr;
        void *p = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
        return p == MAP_FAILED ? nullptr : p;
    }
};

// Returns a reference to the pointer itself, so that install_file_system can assign through it. It
// is set on first use, which also serves calls made during static initialisation.
FileSystem *&current() {
    static FileSystem *fs = &posix_file_system();
    return fs;
}

}  // namespace

FileSystem &posix_file_system() {
    static PosixFileSystem fs;
    return fs;
}

FileSystem &file_system() { return *current(); }

// Calls munmap directly, not the installed file system, so the address must come from a real
// mapping and length must be the mapped one.
void unmap(const void *address, size_t length) {
    if (address && length) ::munmap(const_cast<void *>(address), length);
}

// Only the pointer is kept: fs must outlive its installation. The returned pointer is never null
// and can be passed back to restore the earlier state.
FileSystem *install_file_system(FileSystem *fs) {
    FileSystem *previous = current();
    current() = fs ? fs : &posix_file_system();
    return previous;
}

int64_t DiskFile::seek(int64_t offset, int origin) { return file_system().seek(fd_, offset, origin); }

uint32_t DiskFile::read(void *buffer, uint32_t count) {
    int64_t n = file_system().read(fd_, buffer, count);
    // An error and the end of the file both give 0; a caller sees either only as fewer bytes than
    // it asked for.
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

uint32_t DiskFile::read_at(int64_t offset, void *buffer, uint32_t count) {
    int64_t n = file_system().read_at(fd_, offset, buffer, count);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

uint32_t DiskFile::write(const void *buffer, uint32_t count) {
    if (fd_ < 0 || count == 0) return 0;
    int64_t n = file_system().write(fd_, buffer, count);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

uint32_t DiskFile::write_at(int64_t offset, const void *buffer, uint32_t count) {
    // A negative offset is refused here, before it reaches the file system.
    if (fd_ < 0 || count == 0 || offset < 0) return 0;
    int64_t n = file_system().write_at(fd_, offset, buffer, count);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

int DiskFile::flush() { return file_system().flush(fd_) ? 0 : -1; }

int DiskFile::truncate(uint32_t size) { return file_system().truncate(fd_, size) ? 0 : -1; }

int DiskFile::lock(int64_t first, int64_t last) {
    // The lock takes an absolute range: no seek first.
    if (last < first) return -1;
    // Both ends are included: 100 to 109 locks 10 bytes. On failure errno is read at once, before
    // another call can change it.
    if (file_system().lock(fd_, first, last - first + 1)) return 0;
    // -1: another open holds a byte of the range, try again later;
    // -2: the file cannot be locked at all, waiting would never end.
    return (errno == EAGAIN || errno == EACCES) ? -1 : -2;
}

// Takes the same inclusive range as lock, but reports every failure as -1.
int DiskFile::unlock(int64_t first, int64_t last) {
    if (last < first) return -1;
    return file_system().unlock(fd_, first, last - first + 1) ? 0 : -1;
}

}  // namespace vdb
