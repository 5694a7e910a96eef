// Reading records: the record read into buffer A, served from a block of
// records read ahead while an exclusive area reads in natural order, and
// through a view of the file for its other reads.
#include <cstring>

#include "engine/cipher.h"
#include "veldadb/errors.h"
#include "table/dbf_driver.h"
#include "table/internal.h"
#include "table/table_api.h"

namespace vdb::table {

namespace {

int64_t record_offset(const WorkArea &a, uint32_t n) {
    return static_cast<int64_t>(a.header_length) +
           static_cast<int64_t>(n - 1) * static_cast<int64_t>(a.record_length);
}

// Copies a record between distinct buffers; records of 16 to 32 bytes (the
// common short ones) as two overlapping 16-byte blocks, without a call.
inline void copy_record(uint8_t *to, const uint8_t *from, uint32_t length) {
    if (length >= 16 && length <= 32) {
        std::memcpy(to, from, 16);
        std::memcpy(to + length - 16, from + length - 16, 16);
    } else {
        std::memcpy(to, from, length);
    }
}

// Bytes of records read at a time once reads run in sequence.
constexpr uint32_t kReadAheadBytes = 32768;

bool read_ahead_allowed(const Environment &env, const WorkArea &a) {
    return !env.shared && (a.open_mode & 0x70) == kShareExclusive && !a.table_file.in_memory() &&
           a.record_length > 0 && a.record_length <= kReadAheadBytes / 4;
}

// Records other than the next in natural order are read through a view of
// the file (engine/file_layer.h) while the area holds it exclusively: no other open can make the file shorter
// then, and every shortening of our own (a record cut back, a rewrite, a
// close) drops the read-ahead first, which has the view learn the file's
// length again. A shared open reads each record instead: another program
// may cut back a record at the end at any time, and a view must never be
// read past the file's end. "@" files and tables shown through a form's
// view are never mapped.
bool map_allowed(const WorkArea &a) {
    return (a.open_mode & 0x70) == kShareExclusive && a.table_file.handle >= 0 && !a.table_file.in_memory() &&
           !a.table_file.view && a.record_length > 0;
}

// Record n is next to the one read last (a scan in natural order, either way).
bool next_to_last_read(const WorkArea &a, uint32_t n) {
    return a.last_record_read != 0 && (n == a.last_record_read + 1 || n + 1 == a.last_record_read);
}

// Record n as stored, seen through the view, or null.
const uint8_t *mapped_record(WorkArea &a, uint32_t n) {
    if (!map_allowed(a)) return nullptr;
    return a.table_map.bytes(a.table_file.handle, static_cast<uint64_t>(record_offset(a, n)), a.record_length);
}

// Reads record n as stored into out. A read next to the previous one (a
// scan in natural order, either way) is served from a block of records read
// at once; any other read goes to the file directly.
bool fetch_record(Environment &env, WorkArea &a, uint32_t n, uint8_t *out) {
    const uint32_t length = a.record_length;
    const bool sequential = next_to_last_read(a, n);
    a.last_record_read = n;
    if (read_ahead_allowed(env, a)) {
        if (a.read_ahead_count && n >= a.read_ahead_first && n - a.read_ahead_first < a.read_ahead_count) {
            std::memcpy(out, &a.read_ahead[static_cast<size_t>(n - a.read_ahead_first) * length], length);
            return true;
        }
        if (sequential) {
            const uint32_t per_block = kReadAheadBytes / length;
            const bool backward = a.read_ahead_count && n + 1 == a.read_ahead_first;
            uint32_t first = backward ? (n > per_block ? n - per_block + 1 : 1) : n;
            a.read_ahead.resize(static_cast<size_t>(per_block) * length);
            a.read_ahead_count = 0;
            uint32_t got = a.table_file.read_at(record_offset(a, first), a.read_ahead.data(), per_block * length);
            a.read_ahead_first = first;
            a.read_ahead_count = got / length;
            if (a.read_ahead_count && n - a.read_ahead_first < a.read_ahead_count) {
                std::memcpy(out, &a.read_ahead[static_cast<size_t>(n - a.read_ahead_first) * length], length);
                return true;
            }
            a.read_ahead_count = 0;
        }
    }
    return a.table_file.read_at(record_offset(a, n), out, length) == length;
}

}  // namespace

void prefetch_record(WorkArea &a, uint32_t n) {
    if (n == 0 || !map_allowed(a)) return;
    const uint64_t at = static_cast<uint64_t>(record_offset(a, n));
    const FileMap &m = a.table_map;
    // Only bytes the view already covers: a hint never costs a system call.
    if (m.handle != a.table_file.handle || at + a.record_length > m.valid) return;
    __builtin_prefetch(m.address + at);
    if (a.record_length > 64) __builtin_prefetch(m.address + at + a.record_length - 1);
}

void drop_read_ahead(WorkArea &a) {
    a.forget_read_ahead();
    // A closed file may be another one when it is opened again by name.
    if (a.table_file.handle < 0) a.table_map.release();
}

int16_t read_record(Environment &env, WorkArea &a, uint32_t n, bool force_relations) {
    // Nothing pending: no write back to call.
    int16_t code = a.record_changed ? write_back(env, a) : 0;
    if (code) return code;
    if (a.append_block_count && (code = flush_appends(env, a))) return code;  // appends gathered for one write
    // A table file that is open and already the most recently used one
    // needs nothing from ensure_open (of any driver).
    if (a.table_file.handle < 0 || a.table_file_stamp != env.file_clock) {
        code = ensure_open(env, a);
        if (code) return code;
    }
    const uint32_t length = a.record_length;
    if (n == 0 || a.io_buffer.size() < length) return failure_in(a.table_file_name, VDB_ERR_READ);
    const bool ahead = read_ahead_allowed(env, a);
    const uint8_t *mapped = nullptr;
    if (ahead && a.read_ahead_count && n >= a.read_ahead_first && n - a.read_ahead_first < a.read_ahead_count) {
        // A record already read ahead goes straight to the record buffer: a
        // copy cannot fail, so the buffer is never left half replaced.
        a.last_record_read = n;
        copy_record(a.record_buffer, &a.read_ahead[static_cast<size_t>(n - a.read_ahead_first) * length], length);
    } else if (!(ahead && next_to_last_read(a, n)) && (mapped = mapped_record(a, n)) != nullptr) {
        // Any other read than the next in natural order (whose block of
        // records read at once is copied from faster than the view) comes
        // straight from the view.
        a.last_record_read = n;
        copy_record(a.record_buffer, mapped, length);
    } else {
        if (!fetch_record(env, a, n, a.io_buffer.data())) return failure_in(a.table_file_name, VDB_ERR_READ);
        std::memcpy(a.record_buffer, a.io_buffer.data(), length);
    }
    if (a.table_password[0]) cipher::decipher(a.table_password, a.record_buffer, length);
    to_comma_form(env, a, a.record_buffer);
    copy_record(a.previous_record, a.record_buffer, length);
    a.record_number = n;
    a.record_changed = 0;
    if (a.relations && (force_relations || !env.skip_deleted || a.record_buffer[0] != '*'))
        a.relations->position_children(env, a);
    return 0;
}

}  // namespace vdb::table
