#include "engine/file_layer.h"
#include "veldadb/errors.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/environment.h"
#include "engine/file.h"
#include "engine/error.h"
#include "engine/limits.h"
#include "engine/work_area.h"
#include "platform/memory.h"
#include "platform/posix_file.h"

namespace vdb {

using file::dbshareopen;
using file::large_read;
using file::large_write;

namespace {

constexpr uint32_t kPiece = 32767;   // largest piece of a large read or write

// Drops one leading "@" at most and passes null through.
const char *skip_at(const char *name) { return (name && name[0] == '@') ? name + 1 : name; }

// A null address becomes an empty string, so the result can be formatted without a test.
const char *stored_name(const MemFile &mem) {
    const char *n = static_cast<const char *>(mem::address(mem.name));
    return n ? n : "";
}

// Resetting the whole record makes in_memory() false, so later calls with the same descriptor go
// to the disk handle and neither block is freed twice.
void free_descriptor(MemFile &mem) {
    mem::free(mem.name);
    mem::free(mem.block);
    mem = MemFile{};
}

// Writes the block of a dirty in-memory file to its disk file. With
// keep_open the disk handle is left open at the current position and stored
// in *handle; otherwise it is closed. The descriptor is freed in every case.
// Returns 0 or 37 (%D = the file name).
int16_t write_back(MemFile &mem, bool keep_open, int *handle) {
    int16_t result = 0;
    if (mem.dirty || keep_open) {
        char name[kPathSize];
        std::snprintf(name, sizeof name, "%s", stored_name(mem));
        int fd = dbshareopen(environment_of(mem.environment), name, mem.open_mode, 0, 0, sizeof name);
        bool ok = fd >= 0;
        // The disk file becomes exactly what memory holds, also when the
        // file was made shorter in memory.
        if (ok && mem.dirty)
            ok = large_write(&fd, mem.address, mem.size, nullptr) == mem.size && file_system().truncate(fd, mem.size);
        if (!ok) {
            set_error_file(skip_at(name));
            result = VDB_ERR_WRITE;
        }
        if (keep_open && fd >= 0) {
            file_system().seek(fd, mem.position, 0);
            *handle = fd;
        } else {
            file_system().close(fd);
        }
    }
    free_descriptor(mem);
    return result;
}

// Loads the open disk file fd into a new in-memory descriptor and closes fd.
int16_t load(int fd, Environment &env, const char *name, uint16_t mode, MemFile &mem) {
    int64_t file_size = file_system().seek(fd, 0, 2);
    uint16_t growth = static_cast<uint16_t>(env.memory_file_growth);
    uint64_t allocated = file_size > 0 ? static_cast<uint64_t>(file_size) : uint64_t{growth} * 1024u;
    if (file_size < 0) {
        file_system().close(fd);
        set_error_file(skip_at(name));
        return VDB_ERR_READ;
    }
    if (allocated > mem::kMemoryBudget) {
        file_system().close(fd);
        return VDB_ERR_NO_MEMORY;
    }
    mem.environment = env.environment_handle;
    mem.open_mode = mode;
    mem.growth = growth;
    size_t name_len = std::strlen(name);
    mem.name = mem::alloc(name_len + 1);
    mem.block = mem::alloc(static_cast<size_t>(allocated));
    if (!mem.name || !mem.block) {
        file_system().close(fd);
        free_descriptor(mem);
        return VDB_ERR_NO_MEMORY;
    }
    std::memcpy(mem::lock(mem.name), name, name_len + 1);
    mem.address = static_cast<uint8_t *>(mem::lock(mem.block));
    mem.allocated = static_cast<uint32_t>(allocated);
    file_system().seek(fd, 0, 0);
    uint32_t want = static_cast<uint32_t>(file_size);
    uint32_t got = large_read(fd, mem.address, want, nullptr);
    file_system().close(fd);
    if (got < want) {
        set_error_file(skip_at(name));
        free_descriptor(mem);
        return VDB_ERR_READ;
    }
    mem.size = want;
    return 0;
}

// Grows the block of an in-memory file so that at least need bytes fit.
bool grow(MemFile &mem, uint64_t need) {
    // Callers must pass need >= allocated, as the subtraction is unsigned. The larger of the
    // growth step and the shortfall wins: with growth 4, 8192 bytes allocated and need 8200, the
    // step is 4096 and the new size 12288.
    uint64_t step = std::max<uint64_t>(uint64_t{mem.growth} * 1024u, need - mem.allocated);
    uint64_t target = uint64_t{mem.allocated} + step;
    if (target > mem::kMemoryBudget) return false;
    if (!mem::realloc(mem.block, static_cast<size_t>(target))) return false;
    // Reallocation may move the block, so the cached address has to be fetched again.
    mem.address = static_cast<uint8_t *>(mem::address(mem.block));
    mem.allocated = static_cast<uint32_t>(target);
    return true;
}

bool in_memory(const MemFile *mem) { return mem && mem->in_memory(); }

}  // namespace

namespace file {

int dbshareopen(Environment *, char *name, uint16_t mode, int, int expand, size_t name_size) {
    if (!name) return kOpenFailed;
    char *path = name[0] == '@' ? name + 1 : name;
    size_t path_room = name_size > static_cast<size_t>(path - name) ? name_size - static_cast<size_t>(path - name) : 0;
    if (mode & kOpenCreate) {
        if (int rc = file_system().create(path); rc < 0) return rc;
        mode = static_cast<uint16_t>(mode & ~kOpenCreate);
    }
    char resolved[kPathSize];
    int fd = file_system().open(path, mode, resolved, sizeof resolved);
    if (fd < 0) return fd;
    if (expand) {
        char full[kPathSize];
        // A path that does not fit the caller's buffer leaves the name as given.
        if (os::full_path(resolved, full, sizeof full) && std::strlen(full) < path_room)
            std::memcpy(path, full, std::strlen(full) + 1);
    }
    return fd;
}

int16_t open(int *out_handle, Environment *env, char *name, uint16_t mode, int kind, int expand,
             MemFile *mem, size_t name_size) {
    // Cleared first so that a failed or plain disk open leaves in_memory() false. Nothing is freed
    // here, so the descriptor must not own a block on entry.
    if (mem) *mem = MemFile{};
    int fd = dbshareopen(env, name, mode, kind, expand, name_size);
    if (out_handle) *out_handle = fd;
    if (fd < 0) return VDB_ERR_OPEN;
    // A file being created stays on disk even with an "@" name, and so does one opened without env
    // or mem.
    if (!(mode & kOpenCreate) && name[0] == '@' && env && mem) {
        // load() closes fd, so the number must not stay with the caller.
        if (out_handle) *out_handle = -1;
        return load(fd, *env, name, mode, *mem);
    }
    return 0;
}

}  // namespace file

// ---- MemoryFile: an "@" file in its block --------------------------------

int64_t MemoryFile::seek(int64_t offset, int origin) {
    // The sum is made in 32 bits, where a negative offset wraps to the right place: position 100
    // with offset -30 gives 70. The result is not limited to the file size.
    uint32_t base = origin == 1 ? mem_.position : origin == 2 ? mem_.size : 0;
    mem_.position = static_cast<uint32_t>(base + static_cast<uint32_t>(offset));
    return mem_.position;
}

uint32_t MemoryFile::read(void *buffer, uint32_t count) {
    // A position past the end is legal after a seek; this test also keeps the subtraction below
    // from wrapping.
    if (mem_.position >= mem_.size) return 0;
    uint32_t n = std::min(count, mem_.size - mem_.position);
    std::memcpy(buffer, mem_.address + mem_.position, n);
    mem_.position += n;
    return n;
}

uint32_t MemoryFile::read_at(int64_t offset, void *buffer, uint32_t count) {
    // seek() keeps only 32 bits, so an offset of 4294967296 would come back as 0; the mismatch
    // refuses it instead of reading the wrong bytes.
    if (seek(offset, 0) != offset) return 0;
    return read(buffer, count);
}

uint32_t MemoryFile::write(const void *buffer, uint32_t count) {
    // Read-only mode: an in-memory file changes no more than a disk file.
    if (os::read_only()) return 0;
    // Set before a possible move to disk, because write_back() copies the bytes only when the file
    // is dirty.
    mem_.dirty = 1;
    uint64_t end = uint64_t{mem_.position} + count;
    // A write that ends exactly at the allocated size already asks for growth: position 90 plus 10
    // bytes in a block of 100 does.
    if (end < mem_.allocated || grow(mem_, end)) {
        // buffer may be null when count is 0. Such a write still extends the file if the position
        // lies past its end.
        if (count) std::memcpy(mem_.address + mem_.position, buffer, count);
        mem_.position = static_cast<uint32_t>(end);
        if (mem_.position > mem_.size) mem_.size = mem_.position;
        return count;
    }
    // The file leaves memory: what it holds goes to disk and this and every
    // later write goes to the disk file.
    int local = -1;
    // spill_ is the caller's own handle variable. Once write_back() has emptied the descriptor,
    // later calls find the disk file through it.
    int *handle = spill_ ? spill_ : &local;
    if (write_back(mem_, true, handle) != 0) return 0;
    if (*handle < 0 || count == 0) return 0;
    return DiskFile(*handle).write(buffer, count);
}

uint32_t MemoryFile::write_at(int64_t offset, const void *buffer, uint32_t count) {
    if (seek(offset, 0) != offset) return 0;
    return write(buffer, count);
}

int MemoryFile::truncate(uint32_t size) {
    if (os::read_only()) return -1;
    // Unlike write(), a length that does not fit fails here and the file stays in memory.
    // Shrinking keeps the block at its allocated size.
    if (size > mem_.allocated && !grow(mem_, size)) return -1;
    // Bytes past the end stay zero, so a later gap reads as zeros.
    if (size > mem_.size) std::memset(mem_.address + mem_.size, 0, size - mem_.size);
    else std::memset(mem_.address + size, 0, mem_.size - size);
    mem_.size = size;
    mem_.dirty = 1;
    return 0;
}

namespace file {

namespace {

// The one place that picks the implementation of a file: the in-memory one
// when mem holds the file, else the disk descriptor.
class Opened {
public:
    // Both implementations are built and file_ points at one inside this same object, so an Opened
    // must not be copied; it is made afresh for each call. spill is where a move to disk stores
    // the new descriptor.
    Opened(int handle, MemFile *mem, int *spill = nullptr)
        : disk_(handle), memory_(mem ? *mem : none(), spill),
          file_(in_memory(mem) ? static_cast<File *>(&memory_) : &disk_) {}
    File *operator->() const { return file_; }

private:
    // Gives memory_ something to refer to when there is no descriptor. It stays empty, because a
    // null mem selects the disk file.
    static MemFile &none() {
        static MemFile empty;
        return empty;
    }
    DiskFile disk_;
    MemoryFile memory_;
    File *file_;
};

}  // namespace

int64_t seek(int handle, int64_t offset, int origin, MemFile *mem) {
    return Opened(handle, mem)->seek(offset, origin);
}

uint32_t read(int handle, void *buffer, uint32_t count, MemFile *mem) {
    if (!buffer || count == 0) return 0;
    return Opened(handle, mem)->read(buffer, count);
}

uint32_t read_at(int handle, int64_t offset, void *buffer, uint32_t count, MemFile *mem) {
    if (!buffer || count == 0 || offset < 0) return 0;
    return Opened(handle, mem)->read_at(offset, buffer, count);
}

uint32_t write(int *handle, const void *buffer, uint32_t count, MemFile *mem) {
    if (!buffer && count) return 0;
    // Only a disk file needs a valid handle; an in-memory one normally has -1.
    if (!in_memory(mem) && (!handle || *handle < 0)) return 0;
    return Opened(handle ? *handle : -1, mem, handle)->write(buffer, count);
}

uint32_t write_at(int *handle, int64_t offset, const void *buffer, uint32_t count, MemFile *mem) {
    if ((!buffer && count) || offset < 0) return 0;
    if (!in_memory(mem) && (!handle || *handle < 0)) return 0;
    return Opened(handle ? *handle : -1, mem, handle)->write_at(offset, buffer, count);
}

int close(int handle, MemFile *mem) {
    if (in_memory(mem)) return write_back(*mem, false, nullptr) == 0 ? 0 : -1;
    if (mem) *mem = MemFile{};
    if (handle >= 0) file_system().close(handle);
    return 0;
}

uint32_t large_read(int handle, void *buffer, uint32_t count, MemFile *mem) {
    uint32_t done = 0;
    auto *p = static_cast<uint8_t *>(buffer);
    while (done < count) {
        uint32_t piece = std::min(kPiece, count - done);
        uint32_t n = read(handle, p + done, piece, mem);
        done += n;
        // A short piece means end of file or an error, so the count so far is returned. A request
        // for 70000 bytes is read as 32767, 32767 and 4466.
        if (n < piece) break;
    }
    return done;
}

uint32_t large_write(int *handle, const void *buffer, uint32_t count, MemFile *mem) {
    uint32_t done = 0;
    auto *p = static_cast<const uint8_t *>(buffer);
    while (done < count) {
        uint32_t piece = std::min(kPiece, count - done);
        // The file may move to disk during any piece. write() then stores the descriptor in
        // *handle and empties mem, so the next piece goes to the disk file.
        uint32_t n = write(handle, p + done, piece, mem);
        done += n;
        if (n < piece) break;
    }
    return done;
}

int lock_range(int handle, int64_t first, int64_t last, MemFile *mem) {
    return Opened(handle, mem)->lock(first, last);
}

int unlock_range(int handle, int64_t first, int64_t last, MemFile *mem) {
    return Opened(handle, mem)->unlock(first, last);
}

int commit(int handle, MemFile *mem) { return Opened(handle, mem)->flush(); }

int truncate(int handle, uint32_t size, MemFile *mem) { return Opened(handle, mem)->truncate(size); }

int16_t open_for_reading(const char *name, int *out_handle, Environment *env) {
    if (out_handle) *out_handle = -1;
    if (!name || !*name) return VDB_ERR_OPEN;
    char path[kPathSize];
    if (std::strlen(name) >= sizeof path) return VDB_ERR_OPEN;
    std::strcpy(path, name);
    // Without a MemFile an "@" name is read straight from disk. The name is tried as given before
    // the module directory is considered.
    if (open(out_handle, env, path, kShareDenyNone | kOpenRead, 0, 0, nullptr, sizeof path) == 0) return 0;
    // name is not empty, so name[1] is at worst the terminator.
    bool relative = name[1] != ':' && name[0] != '\\' && name[0] != '/' && std::strncmp(name, "..", 2) != 0;
    if (!relative) return VDB_ERR_OPEN;
    char dir[kPathSize];
    if (!os::module_directory(dir, sizeof dir)) return VDB_ERR_OPEN;
    // No separator is inserted, so dir has to end with one.
    int n = std::snprintf(path, sizeof path, "%s%s", dir, name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return VDB_ERR_OPEN;
    return open(out_handle, env, path, kShareDenyNone | kOpenRead, 0, 0, nullptr, sizeof path);
}

namespace {

// Holds pointers to the live stamps, so that sorting reorders the pointers and new numbers are
// written through them.
struct StampList {
    std::vector<uint16_t *> stamps;
};

void collect_stamp(uint16_t &stamp, void *context) {
    static_cast<StampList *>(context)->stamps.push_back(&stamp);
}

// Renumbers every stamp of the environment's tables and indexes from 1
// upward in their old order; returns the highest new stamp.
uint16_t renumber(Environment &env) {
    StampList list;
    for (VDBHANDLE h : env.area_handles) {
        WorkArea *a = work_area_of(h);
        if (!a) continue;
        list.stamps.push_back(&a->table_file_stamp);
        if (a->indexes) a->indexes->visit_file_stamps(collect_stamp, &list);
    }
    // The stable sort keeps equal stamps in the order they were collected.
    std::stable_sort(list.stamps.begin(), list.stamps.end(),
                     [](const uint16_t *a, const uint16_t *b) { return *a < *b; });
    uint16_t next = 0;
    // Stamps 900, 40 and 40 become 3, 1 and 2: the order survives, and equal ones become distinct.
    for (uint16_t *s : list.stamps) *s = ++next;
    return next;
}

}  // namespace

void stamp(Environment &env, uint16_t &value) {
    // The file is already the latest one used, so repeated use of it does not advance the clock.
    if (value == env.file_clock) return;
    if (++env.file_clock == 0) {
        // The clock went from 65535 to 0. It restarts just above the highest new stamp: with 12
        // stamps renumbered it becomes 13.
        env.file_clock = renumber(env);
        ++env.file_clock;
    }
    value = env.file_clock;
}

int16_t ensure_open(Environment &env, int &handle, char *name, uint16_t mode, uint16_t &stamp_value,
                    const MemFile *mem, int kind) {
    if (handle < 0) {
        // An in-memory file has no handle to reopen, and it is not stamped.
        if (in_memory(mem)) return 0;
        // Sharing bits survive while access and create bits are replaced: 0x1041 becomes 0x0042.
        // Keeping the create bit would run os::create on an existing file.
        uint16_t reopen_mode = static_cast<uint16_t>((mode & ~0x3u & ~kOpenCreate) | kOpenReadWrite);
        int fd = dbshareopen(&env, name, reopen_mode, kind, 0, kPathSize);
        if (fd < 0) {
            if (kind == 1) set_error_index(name);
            else set_error_file(name);
            return VDB_ERR_OPEN;
        }
        handle = fd;
    }
    stamp(env, stamp_value);
    return 0;
}

int16_t ensure_open_table(Environment &env, WorkArea &area) {
    // A table file opened again by name may be another file than the one
    // its view shows (renamed over meanwhile).
    if (area.table_file.handle < 0) area.table_map.release();
    return ensure_open(env, area.table_file, area.table_file_name, area.open_mode, area.table_file_stamp, 0);
}

int make_temp_name(const char *near_file, char *out, size_t size) {
    char dir[kPathSize];
    dir[0] = 0;
    if (near_file) {
        const char *slash = std::strrchr(near_file, '/');
        const char *back = std::strrchr(near_file, '\\');
        // The later of the two separators ends the directory.
        if (back && (!slash || back > slash)) slash = back;
        if (slash) {
            // Counted from behind the "@" and including the separator: "@/data/a.dbf" gives the 6
            // characters "/data/".
            size_t n = static_cast<size_t>(slash - skip_at(near_file)) + 1;
            if (n >= sizeof dir) return -1;
            std::memcpy(dir, skip_at(near_file), n);
            dir[n] = 0;
        }
    }
    return os::temp_file(dir, out, size) ? 0 : -1;
}

bool replace_extension(const char *name, const char *extension, char *out, size_t size) {
    if (!name || !out || size == 0) return false;
    const char *component = name;
    // Only a dot in the last component counts, so in "/a.b/file" the extension is appended.
    for (const char *p = name; *p; ++p)
        if (*p == '/' || *p == '\\') component = p + 1;
    const char *dot = std::strrchr(component, '.');
    size_t keep = dot ? static_cast<size_t>(dot - name) : std::strlen(name);
    size_t tail = std::strlen(extension) + 1;
    // tail includes the terminator: "/d.x/t.dbf" with ".idx" keeps 6 and adds 5, so it needs 11
    // bytes.
    if (keep + tail > size) return false;
    // memmove allows out to be the same buffer as name.
    std::memmove(out, name, keep);
    std::memcpy(out + keep, extension, tail);
    return true;
}

bool pack_temp_name(const char *table_name, char *out, size_t size) {
    return replace_extension(table_name, ".$$$", out, size);
}

namespace {
// A name that does not fit a path of this platform is refused rather than
// cut: a cut name would rename or delete some other file.
bool usable_name(const char *name) { return name && *skip_at(name) && strnlen(name, kPathSize) < kPathSize - 1; }
}  // namespace

namespace {
// The directory part of a path ("" for a bare name).
size_t directory_length(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? static_cast<size_t>(slash - path) : 0;
}
}  // namespace

int rename(const char *old_name, const char *new_name) {
    if (!usable_name(old_name) || !usable_name(new_name)) return -1;
    const char *from = skip_at(old_name), *to = skip_at(new_name);
    if (!file_system().rename(from, to)) return -1;
    // The rename commits an operation: its directory entry is made durable
    // at once (and the old name's directory when it is another one), so
    // that a power loss cannot bring the old file back under the name. The
    // rename itself happened: a failed sync does not undo it or make it a
    // failure (the name already holds the new file for every program).
    file_system().sync_directory(to);
    const size_t lf = directory_length(from), lt = directory_length(to);
    if (lf != lt || std::strncmp(from, to, lf) != 0) file_system().sync_directory(from);
    return 0;
}

int remove(const char *name) {
    if (!usable_name(name)) return -1;
    return file_system().remove(skip_at(name)) ? 0 : -1;
}

}  // namespace file

// ---- FileMap: a disk file read through memory ------------------------------

namespace {
// Mapped past the file's end, so that appends are read through the same
// view: half the file's length, at least 64 MB (address space, not memory).
constexpr uint64_t kMapReserve = uint64_t{64} << 20;
constexpr uint64_t kMapRounding = uint64_t{1} << 16;
}  // namespace

void FileMap::release() {
    unmap(address, reserved);
    address = nullptr;
    reserved = 0;
    valid = 0;
    handle = -1;
    maker = nullptr;
    refused = nullptr;
}

bool FileMap::cover(int fd, uint64_t end) {
    FileSystem &fs = file_system();
    valid = 0;
    if (fd < 0) return false;
    if (fd != handle || (address && maker != &fs)) release();
    if (refused == &fs) return false;
    const int64_t size = fs.seek(fd, 0, 2);
    // A record the file does not hold whole is read as before, which says so.
    if (size < 0 || static_cast<uint64_t>(size) < end) return false;
    const uint64_t length = static_cast<uint64_t>(size);
    if (!address || length > reserved) {
        unmap(address, reserved);
        address = nullptr;
        reserved = 0;
        const uint64_t want = (length + std::max(length / 2, kMapReserve) + kMapRounding - 1) & ~(kMapRounding - 1);
        const void *p = want <= SIZE_MAX ? fs.map(fd, static_cast<size_t>(want)) : nullptr;
        handle = fd;
        if (!p) {
            refused = &fs;
            return false;
        }
        address = static_cast<const uint8_t *>(p);
        reserved = static_cast<size_t>(want);
        maker = &fs;
    }
    valid = length;
    return true;
}

}  // namespace vdb
