// The file access layer: every table, index, memo and text file goes through
// it. Names that begin with "@" open in-memory files that are loaded whole at
// open and written back at close.
#pragma once

#include <cstdint>

#include "veldadb.h"

namespace vdb {

struct Environment;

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

// DBSHAREOPENDLL: opens (optionally creating) a file; returns the handle or a
// negative value. With expand, the caller's name (after a leading "@") is
// replaced by the absolute path; name_size bounds that rewrite.
int dbshareopen(Environment *env, char *name, uint16_t mode, int kind, int expand,
                size_t name_size);

// open file: 0 or 56 (47/36 when an "@" file cannot be loaded).
int16_t open(int *out_handle, Environment *env, char *name, uint16_t mode, int kind,
             int expand, MemFile *mem, size_t name_size);
int64_t seek(int handle, int64_t offset, int origin, MemFile *mem);
uint32_t read(int handle, void *buffer, uint32_t count, MemFile *mem);
uint32_t write(int *handle, const void *buffer, uint32_t count, MemFile *mem);
int close(int handle, MemFile *mem);            // 0, or -1 when write-back failed
uint32_t large_read(int handle, void *buffer, uint32_t count, MemFile *mem);
uint32_t large_write(int *handle, const void *buffer, uint32_t count, MemFile *mem);
int lock_range(int handle, int64_t first, int64_t last, MemFile *mem);    // 0 = locked
int unlock_range(int handle, int64_t first, int64_t last, MemFile *mem);
int commit(int handle, MemFile *mem);            // fsync; 0 on success
int16_t open_for_reading(const char *name, int *out_handle, Environment *env);

}  // namespace file
}  // namespace vdb
