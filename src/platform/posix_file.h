// POSIX files: open with access and sharing modes (sharing through flock),
// create, seek, read, write, close, one-byte open-file-description locks,
// commit, rename, delete, absolute paths, the case-insensitive fallback of
// the last path component, unique temporary names and the library's own
// directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vdb::os {

// Read-only mode, process-wide (VDBSETREADONLY). While it is on, open()
// asks the system for reading only whatever access the caller gave, so a
// file or directory without write permission can still be read; write() and
// truncate() fail on every descriptor, and create(), rename(), remove() and
// temp_file() fail, each with errno EROFS.
void set_read_only(bool on);
bool read_only();

// Results of open() besides a descriptor.
inline constexpr int kOpenFailed = -1;   // does not exist, bad name, other failure
inline constexpr int kOpenDenied = -2;   // access denied or sharing violation

// Opens path with the access bits (0 read, 1 write, 2 read/write) and the
// sharing bits of mode (0x10, 0x20, 0x30 exclusive; 0 and 0x40 shared).
// When path does not exist, its last component is looked up in its
// directory without regard to case; resolved (when given) receives the name
// actually opened. Returns a descriptor or kOpenFailed / kOpenDenied.
int open(const char *path, uint16_t mode, char *resolved = nullptr, size_t resolved_size = 0);
// Creates (or truncates) path, empty, and closes it: 0, or kOpenFailed, or
// kOpenDenied when another open holds the file (left untouched).
int create(const char *path);
int64_t seek(int fd, int64_t offset, int origin);   // -1 on failure
int64_t read(int fd, void *buffer, size_t count);   // bytes read, -1 on failure
// Reads at offset without moving the file position: bytes read, -1 on failure.
int64_t read_at(int fd, int64_t offset, void *buffer, size_t count);
int64_t write(int fd, const void *buffer, size_t count);
// Writes at offset without moving the file position: bytes written, -1 on
// failure.
int64_t write_at(int fd, int64_t offset, const void *buffer, size_t count);
void close(int fd);
// Non-blocking lock / unlock of count bytes at offset. True on success.
bool lock(int fd, int64_t offset, int64_t count);
bool unlock(int fd, int64_t offset, int64_t count);
bool commit(int fd);
// Sets the length of the open file. True on success.
bool truncate(int fd, int64_t size);
bool rename(const char *from, const char *to);
bool remove(const char *path);
// Makes the entries of the directory that holds path durable (fsync of the
// directory): after a rename, so that a power loss cannot bring the old
// name back. A file system that cannot sync a directory (EINVAL) counts as
// done. True on success.
bool sync_directory_of(const char *path);
// The absolute, normalised path of an existing file into out; false when it
// cannot be made or does not fit.
bool full_path(const char *path, char *out, size_t size);
// Makes and creates exclusively a file "$TXXXXXX" (X unique) in dir (empty
// or null: the current directory); out receives its path. True on success.
bool temp_file(const char *dir, char *out, size_t size);
// Removes from dir (empty or null: the current directory) the temporary
// files "$TXXXXXX" (and "$TXXXXXX.ntx", an index built under that name)
// that an interrupted program left behind: those that no
// open holds (an exclusive flock can be had) and that were last changed at
// least min_age_seconds ago. Returns how many were removed.
int remove_stale_temporaries(const char *dir, int min_age_seconds);

// Temporary files with a liveness lock. The program that makes a temporary
// holds a flock on it for as long as it writes it (every open of the engine
// takes one: shared under deny-none sharing, exclusive otherwise; the
// writers of temporaries open them exclusive). The lock ends with the
// process, so a temporary that can be locked exclusively, and that is
// older than the moment its maker needs to take the lock, is a leftover of
// a program that was killed or failed to remove it.
//
// Removes from dir (empty or null: the current directory) every regular
// file whose name is_temporary(name) accepts, that no open holds and that
// was last changed at least grace_seconds ago. Returns how many it removed.
inline constexpr int kTemporaryGraceSeconds = 2;
int remove_dead_temporaries(const char *dir, const std::function<bool(const char *)> &is_temporary,
                            int grace_seconds = kTemporaryGraceSeconds);
// "$TXXXXXX" and "$TXXXXXX.ntx": the names of unique temporaries.
bool is_unique_temporary_name(const char *name);
// Gives path the permissions a newly created file gets (0666 less the
// umask); a temporary file that becomes a table is made with 0600.
bool set_new_file_permissions(const char *path);
// The directory of the library's module file, with its trailing "/".
bool module_directory(char *out, size_t size);
// Size of the open file, -1 on failure.
int64_t file_size(int fd);
// Asks for at least count file descriptors: raises the soft limit of open
// files toward count (never above the hard limit, never lowering it).
void set_handle_count(int count);

}  // namespace vdb::os
