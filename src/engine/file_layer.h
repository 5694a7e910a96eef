// The file access layer: every table, index, memo and text file goes through
// it. Names that begin with "@" open in-memory files that are loaded whole at
// open and written back at close.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/file.h"
#include "veldadb.h"

namespace vdb {

struct Environment;
struct WorkArea;

// Access and sharing bits of an open mode, plus the engine's create bit.
inline constexpr uint16_t kOpenRead = 0x0000;
inline constexpr uint16_t kOpenWrite = 0x0001;
inline constexpr uint16_t kOpenReadWrite = 0x0002;
inline constexpr uint16_t kShareCompat = 0x0000;
inline constexpr uint16_t kShareExclusive = 0x0010;
inline constexpr uint16_t kShareDenyNone = 0x0040;
inline constexpr uint16_t kOpenCreate = 0x1000;

// Offset of the lock region: byte 1,000,000,000 + n (n = 0 header, n = record).
inline constexpr int64_t kLockBase = 1000000000;

// In-memory file descriptor. block == 0 means the file is not in memory.
struct MemFile {
    VDBHANDLE environment = 0;
    uint16_t open_mode = 0;
    VDBHANDLE name = 0;          // block holding the full name, "@" included
    VDBHANDLE block = 0;         // block holding the file's bytes
    uint8_t *address = nullptr;
    uint32_t allocated = 0;
    uint32_t size = 0;
    uint32_t position = 0;
    uint16_t growth = 0;         // kilobytes
    uint8_t dirty = 0;
    bool in_memory() const { return block != 0; }
};

namespace file {

// Negative results of dbshareopen (also left in open()'s out handle).
inline constexpr int kOpenFailed = -1;   // missing file, bad name, other failure
inline constexpr int kOpenDenied = -2;   // access denied or sharing violation

// DBSHAREOPENDLL: opens (optionally creating) a file; returns the handle or a
// negative value. With expand, the caller's name (after a leading "@") is
// replaced by the absolute path; name_size bounds that rewrite.
int dbshareopen(Environment *env, char *name, uint16_t mode, int kind, int expand,
                size_t name_size);

// open file: 0 or 56 (47/36 when an "@" file cannot be loaded). On a failed
// open *out_handle keeps dbshareopen's negative result (kOpenDenied for
// access denied or a sharing violation). An "@" file opened without the
// create bit, with env and mem given, is loaded into memory: *out_handle is
// then -1 and mem describes it.
int16_t open(int *out_handle, Environment *env, char *name, uint16_t mode, int kind,
             int expand, MemFile *mem, size_t name_size);
int64_t seek(int handle, int64_t offset, int origin, MemFile *mem);
uint32_t read(int handle, void *buffer, uint32_t count, MemFile *mem);
// One read at offset (one system call for a disk file); the position of a
// disk file is left where it was, an in-memory file's ends after the bytes.
uint32_t read_at(int handle, int64_t offset, void *buffer, uint32_t count, MemFile *mem);
uint32_t write(int *handle, const void *buffer, uint32_t count, MemFile *mem);
// One write at offset (one system call for a disk file); the position of a
// disk file is left where it was, an in-memory file's ends after the bytes.
// An in-memory file that cannot grow moves to disk as write() does.
uint32_t write_at(int *handle, int64_t offset, const void *buffer, uint32_t count, MemFile *mem);
int close(int handle, MemFile *mem);            // 0, or -1 when write-back failed
uint32_t large_read(int handle, void *buffer, uint32_t count, MemFile *mem);
uint32_t large_write(int *handle, const void *buffer, uint32_t count, MemFile *mem);
// 0 = locked, -1 = held by another open, -2 = the file cannot be locked.
int lock_range(int handle, int64_t first, int64_t last, MemFile *mem);
int unlock_range(int handle, int64_t first, int64_t last, MemFile *mem);
int commit(int handle, MemFile *mem);            // fsync; 0 on success
// Sets the file's length (an in-memory file's size; the position stays).
// 0 on success, else -1.
int truncate(int handle, uint32_t size, MemFile *mem);
int16_t open_for_reading(const char *name, int *out_handle, Environment *env);

// ensure open: an open file is stamped with the environment's file clock;
// a closed one that is not in memory is reopened by name with mode plus
// read/write access (no expansion) and stamped. kind 0 = table (a failure
// sets %D), 1 = index (%I). Returns 0 or 56.
int16_t ensure_open(Environment &env, int &handle, char *name, uint16_t mode, uint16_t &stamp,
                    const MemFile *mem, int kind);
// The same for a work area's table file (table_file, table_file_name,
// open_mode, table_file_stamp, table_memory_file).
int16_t ensure_open_table(Environment &env, WorkArea &area);
// Stamps a file with the next value of the environment's file clock; when
// the clock wraps, all stamps are renumbered first.
void stamp(Environment &env, uint16_t &stamp);

// Makes a unique temporary file "$TXXXXXX" (created empty) in the directory
// of near_file; out receives its path. 0 on success, else -1.
int make_temp_name(const char *near_file, char *out, size_t size);

// The name with the extension of its last path component replaced by
// extension (appended when that component has no "."), into out (size
// bytes). false when it does not fit.
bool replace_extension(const char *name, const char *extension, char *out, size_t size);

// The name pack writes its new table into: the table name with the
// extension of its last path component replaced by ".$$$" (appended when
// that component has no "."). false when out (size bytes) cannot hold it.
bool pack_temp_name(const char *table_name, char *out, size_t size);

// _LRENAME and _LDELETE: a leading "@" is skipped; 0 or -1. Every rename
// of the engine goes through file::rename, which makes it durable: after a
// successful rename the directory holding the new name is synced (and the
// old name's directory when it differs), so a power loss cannot bring the
// old file back under the name.
int rename(const char *old_name, const char *new_name);
int remove(const char *name);

}  // namespace file

// An open file of a table, an index or a memo file: a disk descriptor, or an
// "@" file held in memory (then handle is -1 and memory describes it). Work
// areas, index records and memo state each own one; the calls below pass
// both halves to the file layer, which picks the implementation.
struct OpenFile {
    int handle = -1;
    MemFile memory;
    // A file that shows this one in another layout (a table of another DBF
    // form shown as ours, table/forms.h); when set, every call below goes
    // through it, and it reaches the file through handle. Owned elsewhere.
    File *view = nullptr;

    bool is_open() const { return handle >= 0 || memory.in_memory(); }
    bool in_memory() const { return memory.in_memory(); }
    // Forgets the file (after a close, or when its descriptor was given up).
    void reset() {
        handle = -1;
        memory = MemFile{};
    }

    int64_t seek(int64_t offset, int origin) {
        return view ? view->seek(offset, origin) : file::seek(handle, offset, origin, &memory);
    }
    uint32_t read(void *buffer, uint32_t count) {
        return view ? view->read(buffer, count) : file::read(handle, buffer, count, &memory);
    }
    uint32_t read_at(int64_t offset, void *buffer, uint32_t count) {
        return view ? view->read_at(offset, buffer, count) : file::read_at(handle, offset, buffer, count, &memory);
    }
    uint32_t write(const void *buffer, uint32_t count) {
        return view ? view->write(buffer, count) : file::write(&handle, buffer, count, &memory);
    }
    uint32_t write_at(int64_t offset, const void *buffer, uint32_t count) {
        return view ? view->write_at(offset, buffer, count) : file::write_at(&handle, offset, buffer, count, &memory);
    }
    uint32_t large_read(void *buffer, uint32_t count) {
        return view ? view->read(buffer, count) : file::large_read(handle, buffer, count, &memory);
    }
    uint32_t large_write(const void *buffer, uint32_t count) {
        return view ? view->write(buffer, count) : file::large_write(&handle, buffer, count, &memory);
    }
    int lock_range(int64_t first, int64_t last) {
        return view ? view->lock(first, last) : file::lock_range(handle, first, last, &memory);
    }
    int unlock_range(int64_t first, int64_t last) {
        return view ? view->unlock(first, last) : file::unlock_range(handle, first, last, &memory);
    }
    int commit() { return view ? view->flush() : file::commit(handle, &memory); }
    int truncate(uint32_t size) { return view ? view->truncate(size) : file::truncate(handle, size, &memory); }
    // Closes the file (an in-memory one is written back to disk first); the
    // caller forgets it with reset() where it no longer holds it.
    int close() { return file::close(handle, &memory); }
};

// A read-only view of a disk file through memory (FileSystem::map, shared
// with the file: this and every other open's writes show through at once).
// Only bytes below `valid`, the file's length when it was last learnt, are
// ever touched: a page past the file's end cannot be read (the process
// would get SIGBUS). So whatever may make the file shorter calls forget()
// first, and the next use learns the length again. The view reaches past
// the file's end (a reserve), so that a file that grows is seen through
// the same view once its new length is learnt.
struct FileMap {
    const uint8_t *address = nullptr;
    size_t reserved = 0;                   // bytes mapped, the reserve included
    uint64_t valid = 0;                    // bytes that may be read
    int handle = -1;                       // the descriptor it shows
    const FileSystem *maker = nullptr;     // the file system that made it (compared only)
    const FileSystem *refused = nullptr;   // one that refused for this descriptor: not asked again

    FileMap() = default;
    FileMap(const FileMap &) = delete;
    FileMap &operator=(const FileMap &) = delete;
    ~FileMap() { release(); }

    // The file may become shorter: its length is learnt again before the
    // next byte is read.
    void forget() { valid = 0; }
    // Gives the view back (its descriptor closes or may show another file).
    void release();
    // count bytes at offset of the disk file `fd` as they are now, or null
    // when they cannot be had through a view (the file does not hold them
    // all, the file system refuses to map, the descriptor is not a disk
    // file's): the caller reads them instead.
    const uint8_t *bytes(int fd, uint64_t offset, uint32_t count) {
        if (offset + count <= valid && fd == handle && maker == &file_system()) return address + offset;
        return cover(fd, offset + count) ? address + offset : nullptr;
    }

private:
    // Learns the file's length (one seek to its end) and maps it when it is
    // not yet mapped or has grown past the reserve: true when the first end
    // bytes can be read.
    bool cover(int fd, uint64_t end);
};

namespace file {

// open() into an OpenFile: its descriptor, or its memory for an "@" file.
inline int16_t open(OpenFile &f, Environment *env, char *name, uint16_t mode, int kind, int expand,
                    size_t name_size) {
    return open(&f.handle, env, name, mode, kind, expand, &f.memory, name_size);
}
// ensure_open() of an OpenFile.
inline int16_t ensure_open(Environment &env, OpenFile &f, char *name, uint16_t mode, uint16_t &stamp,
                           int kind) {
    return ensure_open(env, f.handle, name, mode, stamp, &f.memory, kind);
}

}  // namespace file
}  // namespace vdb
