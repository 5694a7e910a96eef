// Minimal weak stand-ins for the engine frame's error context and file layer,
// so that the table code links and runs on its own. The engine frame's own
// definitions (src/engine) replace every one of them at link time.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/environment.h"
#include "engine/error.h"
#include "engine/file_layer.h"

// Keeps the error context as one process-wide record and maps the file layer onto POSIX calls. The
// setters fill the record through error_context(), so they also follow a replaced definition of
// it. Opening runs from open to dbshareopen, which puts a lock on the whole file; lock_range and
// unlock_range then work on byte ranges of the open handle.
#define VDB_WEAK __attribute__((weak))

namespace vdb {

namespace {
ErrorContext g_fallback_context{};
char g_fallback_scratch[kScratchSize];

// A null source becomes an empty text and a long one is cut to size - 1 characters plus the
// terminator: with size 4, "abcdef" is stored as "abc".
void copy_cut(char *dst, size_t size, const char *src) {
    if (!src) src = "";
    std::snprintf(dst, size, "%s", src);
}
}  // namespace

VDB_WEAK ErrorContext &error_context() { return g_fallback_context; }
VDB_WEAK void set_error_file(const char *name) {
    copy_cut(error_context().file_name, sizeof error_context().file_name, name);
}
VDB_WEAK void set_error_index(const char *name) {
    copy_cut(error_context().index_name, sizeof error_context().index_name, name);
}
VDB_WEAK void set_error_field(const char *name) {
    copy_cut(error_context().field_name, sizeof error_context().field_name, name);
}
VDB_WEAK void set_error_detail(const char *text) {
    copy_cut(error_context().detail, sizeof error_context().detail, text);
}
VDB_WEAK void set_error_type(char letter) { error_context().type_letter = letter; }
VDB_WEAK void set_error_number(int16_t n) { error_context().number = n; }
VDB_WEAK void set_error_count(uint16_t n) { error_context().count = n; }

VDB_WEAK int16_t report_error(Environment *env, int, int16_t code_without_env) {
    return env ? env->error_code : code_without_env;
}
VDB_WEAK int16_t fail(Environment &env, int16_t code, int function_number) {
    // Stored first because report_error reads the code back from env; a code of 0 clears the
    // earlier error and reports nothing.
    env.error_code = code;
    return code ? report_error(&env, function_number) : 0;
}
VDB_WEAK void show_lock_message(Environment *, const char *) {}
// Each call returns the same buffer, so a later use overwrites the text of an earlier one.
VDB_WEAK char *scratch_text() { return g_fallback_scratch; }

namespace file {

namespace {
const char *skip_at(const char *name) { return name[0] == '@' ? name + 1 : name; }
}  // namespace

VDB_WEAK int dbshareopen(Environment *, char *name, uint16_t mode, int, int expand,
                         size_t name_size) {
    if (!name) return -1;
    const char *path = skip_at(name);
    // The file is created or emptied and closed here, then opened again below with the access that
    // the low two bits ask for.
    if (mode & kOpenCreate) {
        int fd = ::open(path, O_CREAT | O_TRUNC | O_WRONLY, 0644);
        if (fd < 0) return -1;
        ::close(fd);
        mode = static_cast<uint16_t>(mode & ~kOpenCreate);
    }
    // Low bits 2 give read-write, 1 write-only, and 0 or 3 read-only.
    int flags = (mode & 3) == 2 ? O_RDWR : (mode & 3) == 1 ? O_WRONLY : O_RDONLY;
    int fd = ::open(path, flags | O_CLOEXEC);
    if (fd < 0) return -1;
    int how = (mode & 0x70) == kShareExclusive ? LOCK_EX : LOCK_SH;
    // LOCK_NB makes a conflicting lock fail at once instead of waiting. errno is kept across
    // close, which may change it.
    if (::flock(fd, how | LOCK_NB) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    if (expand) {
        char full[PATH_MAX];
        if (::realpath(path, full)) {
            // off is 1 when name starts with '@', else 0, so the mark survives in front of the
            // full path. If "@a.dbf" resolves to "/d/a.dbf", 1 + 8 + 1 = 10 bytes are needed; with
            // less room name stays as given.
            size_t off = static_cast<size_t>(path - name);
            if (off + std::strlen(full) + 1 <= name_size) std::strcpy(name + off, full);
        }
    }
    return fd;
}

VDB_WEAK int16_t open(int *out_handle, Environment *env, char *name, uint16_t mode, int kind,
                      int expand, MemFile *mem, size_t name_size) {
    if (mem) *mem = MemFile{};
    int fd = dbshareopen(env, name, mode, kind, expand, name_size);
    *out_handle = fd;
    return fd < 0 ? 56 : 0;
}

VDB_WEAK int64_t seek(int handle, int64_t offset, int origin, MemFile *) {
    return ::lseek(handle, offset, origin);
}

VDB_WEAK uint32_t read(int handle, void *buffer, uint32_t count, MemFile *) {
    uint32_t done = 0;
    // A single read may deliver less than asked, so it repeats; end of file or an error ends the
    // loop and shows as a result below count.
    while (done < count) {
        ssize_t n = ::read(handle, static_cast<char *>(buffer) + done, count - done);
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
    }
    return done;
}

VDB_WEAK uint32_t write(int *handle, const void *buffer, uint32_t count, MemFile *) {
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = ::write(*handle, static_cast<const char *>(buffer) + done, count - done);
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
    }
    return done;
}

VDB_WEAK int close(int handle, MemFile *) {
    if (handle >= 0) ::close(handle);
    return 0;
}

VDB_WEAK uint32_t large_read(int handle, void *buffer, uint32_t count, MemFile *mem) {
    return read(handle, buffer, count, mem);
}
VDB_WEAK uint32_t large_write(int *handle, const void *buffer, uint32_t count, MemFile *mem) {
    return write(handle, buffer, count, mem);
}

namespace {
int ofd_lock(int handle, int64_t first, int64_t last, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = first;
    // last is inclusive: first 10 and last 14 cover 5 bytes. The lock belongs to the open file
    // description, not the process, so two separate opens in one process can conflict; the call
    // does not wait.
    fl.l_len = last - first + 1;
    return ::fcntl(handle, F_OFD_SETLK, &fl) == 0 ? 0 : -1;
}
}  // namespace

VDB_WEAK int lock_range(int handle, int64_t first, int64_t last, MemFile *mem) {
    if (mem && mem->in_memory()) return 0;
    return ofd_lock(handle, first, last, F_WRLCK);
}
VDB_WEAK int unlock_range(int handle, int64_t first, int64_t last, MemFile *mem) {
    if (mem && mem->in_memory()) return 0;
    return ofd_lock(handle, first, last, F_UNLCK);
}
VDB_WEAK int commit(int handle, MemFile *mem) {
    if (mem && mem->in_memory()) return 0;
    // A negative handle counts as a failed commit, like a failing fsync.
    return handle >= 0 && ::fsync(handle) == 0 ? 0 : -1;
}

}  // namespace file
}  // namespace vdb

// Number form conversions of decimal comma (the conversion subsystem's
// exports); the stand-ins leave the field as it is.
extern "C" {
VDB_WEAK void COMMAVALUE(char *, int16_t) {}
VDB_WEAK void POINTVALUE(char *, int16_t) {}
}
