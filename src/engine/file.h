// Files as objects. `File` is the one interface of an open file; `DiskFile`
// (a descriptor of the operating system) and `MemoryFile` (an "@" file held
// in a growable memory block from open to close) implement it. The file
// layer (engine/file_layer.h) picks the implementation once per call.
//
// Every operation that reaches the disk goes through the process-wide
// `FileSystem`, in the manner of LevelDB's Env or SQLite's system-call
// table: tests install a wrapper that fails a chosen read, write (plain or
// positioned), flush, truncate or rename (tests/support/fault_injection.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vdb {

struct MemFile;

class File {
public:
    virtual ~File() = default;
    // The new position, or -1.
    virtual int64_t seek(int64_t offset, int origin) = 0;
    // Bytes read at the position (which moves past them); 0 at the end or
    // on failure.
    virtual uint32_t read(void *buffer, uint32_t count) = 0;
    // One read at offset. A disk file's position stays; an in-memory
    // file's ends after the bytes.
    virtual uint32_t read_at(int64_t offset, void *buffer, uint32_t count) = 0;
    // Bytes written at the position.
    virtual uint32_t write(const void *buffer, uint32_t count) = 0;
    // One write at offset. A disk file's position stays; an in-memory
    // file's ends after the bytes.
    virtual uint32_t write_at(int64_t offset, const void *buffer, uint32_t count) = 0;
    // Makes what was written durable (fsync): 0, or -1.
    virtual int flush() = 0;
    // Sets the length (the position stays): 0, or -1.
    virtual int truncate(uint32_t size) = 0;
    // Byte-range locks: 0 locked, -1 held by another open, -2 the file
    // cannot be locked.
    virtual int lock(int64_t first, int64_t last) = 0;
    virtual int unlock(int64_t first, int64_t last) = 0;
};

// The operating system's file calls the engine makes on disk files.
class FileSystem {
public:
    virtual ~FileSystem() = default;
    virtual int64_t seek(int fd, int64_t offset, int origin) = 0;       // -1 on failure
    virtual int64_t read(int fd, void *buffer, size_t count) = 0;       // -1 on failure
    virtual int64_t read_at(int fd, int64_t offset, void *buffer, size_t count) = 0;
    virtual int64_t write(int fd, const void *buffer, size_t count) = 0;
    virtual int64_t write_at(int fd, int64_t offset, const void *buffer, size_t count) = 0;
    virtual bool flush(int fd) = 0;
    virtual bool truncate(int fd, int64_t size) = 0;
    virtual bool rename(const char *from, const char *to) = 0;
    virtual bool remove(const char *path) = 0;
    // fsync of the directory that holds path (os::sync_directory_of).
    virtual bool sync_directory(const char *path) = 0;
    // Opening, creating and closing disk files, and the byte-range locks:
    // open gives a descriptor or the platform's negative code (kOpenFailed,
    // kOpenDenied), create 0 or that code (it empties the file, see
    // os::create), lock and unlock false with errno set.
    virtual int open(const char *path, uint16_t mode, char *resolved, size_t resolved_size) = 0;
    virtual int create(const char *path) = 0;
    virtual void close(int fd) = 0;
    virtual bool lock(int fd, int64_t offset, int64_t count) = 0;
    virtual bool unlock(int fd, int64_t offset, int64_t count) = 0;
    // Maps length bytes of fd from offset 0 for reading, shared with the
    // file: every later write to it, by any open, shows through. The length
    // may pass the file's end (those pages may be touched only once the
    // file reaches them). null when refused; a file system that does not
    // map (a test's wrapper that injects read faults) refuses, and the
    // caller reads through read_at instead.
    virtual const void *map(int, size_t) { return nullptr; }
};

// Gives back a view that map() made (munmap).
void unmap(const void *address, size_t length);

// The file system in use (POSIX unless a test installed another).
FileSystem &file_system();
// The POSIX file system.
FileSystem &posix_file_system();
// Installs fs (null: the POSIX one) and returns the one it replaces.
FileSystem *install_file_system(FileSystem *fs);

// A disk file: its descriptor, every call through file_system().
class DiskFile final : public File {
public:
    explicit DiskFile(int fd) : fd_(fd) {}
    int64_t seek(int64_t offset, int origin) override;
    uint32_t read(void *buffer, uint32_t count) override;
    uint32_t read_at(int64_t offset, void *buffer, uint32_t count) override;
    uint32_t write(const void *buffer, uint32_t count) override;
    uint32_t write_at(int64_t offset, const void *buffer, uint32_t count) override;
    int flush() override;
    int truncate(uint32_t size) override;
    int lock(int64_t first, int64_t last) override;
    int unlock(int64_t first, int64_t last) override;

private:
    int fd_;
};

// An "@" file in memory. A write that cannot grow the block moves the file
// to disk: what memory holds is written to its disk file, the descriptor is
// freed, and *spill (when given) receives the disk handle that this and
// every later write use. Defined with the file layer (file_layer.cpp).
class MemoryFile final : public File {
public:
    MemoryFile(MemFile &mem, int *spill) : mem_(mem), spill_(spill) {}
    int64_t seek(int64_t offset, int origin) override;
    uint32_t read(void *buffer, uint32_t count) override;
    uint32_t read_at(int64_t offset, void *buffer, uint32_t count) override;
    uint32_t write(const void *buffer, uint32_t count) override;
    uint32_t write_at(int64_t offset, const void *buffer, uint32_t count) override;
    int flush() override { return 0; }
    int truncate(uint32_t size) override;
    int lock(int64_t, int64_t) override { return 0; }
    int unlock(int64_t, int64_t) override { return 0; }

private:
    MemFile &mem_;
    int *spill_;
};

}  // namespace vdb
