// Writing records: write record, write back with
// the index key update, the header count, recount and commit.
#include <cstring>
#include <vector>

#include "engine/assert.h"
#include "engine/checks.h"
#include "engine/cipher.h"
#include "memo/memo.h"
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

}  // namespace

namespace {

// Bytes of records appended one after another gathered for one write.
constexpr uint32_t kAppendBlockBytes = 65536;

// Records appended at the end of a table this area holds exclusively may
// be gathered: no other open reads the file meanwhile, and every read,
// write back, count, commit and close of this area writes the block first.
// Not with open indexes (their keys go in at each write back and could not
// be taken back with a record the block failed to write), not for "@"
// files or tables of other forms.
bool may_gather(const Environment &env, const WorkArea &a) {
    return !env.shared && (a.open_mode & 0x70) == kShareExclusive && !a.table_file.in_memory() && !a.form &&
           !(a.indexes && a.indexes->in_use()) && a.record_length > 0 &&
           a.record_length <= kAppendBlockBytes / 4;
}

// Point form and cipher for the write, buffer form again afterwards.
template <typename Write>
bool write_stored(Environment &env, WorkArea &a, uint8_t *image, Write write) {
    const uint32_t length = a.record_length;
    to_point_form(env, a, image);
    if (a.table_password[0]) cipher::encipher(a.table_password, image, length);
    const bool ok = write(image);
    if (a.table_password[0]) cipher::decipher(a.table_password, image, length);
    to_comma_form(env, a, image);
    return ok;
}

// Writes `image` (buffer form, record length bytes) as record n. A write
// that fails and leaves part of a record at the end of the file (a full
// disk, a file-size limit) is cut back, so that no partial record stays
// behind. A new record that follows the gathered ones joins them; written
// back by an append (append_gather) it stays there until the block is full
// or the next write back, read, count, commit or close.
bool write_image(Environment &env, WorkArea &a, uint32_t n, uint8_t *image) {
    const uint32_t length = a.record_length;
    const int64_t offset = record_offset(a, n);
    drop_read_ahead(a);
    if (n == 0 || length > 0xFFFF) return false;
    if (a.append_block_count || (a.append_gather && a.record_appended)) {
        const uint32_t next = a.append_block_count ? a.append_block_first + a.append_block_count : n;
        const bool room = static_cast<uint64_t>(a.append_block_count + 1) * length <= kAppendBlockBytes;
        if (n == next && a.record_appended && room && may_gather(env, a)) {
            if (a.append_block.size() < kAppendBlockBytes) a.append_block.resize(kAppendBlockBytes);
            if (!a.append_block_count) a.append_block_first = n;
            const size_t at = static_cast<size_t>(a.append_block_count) * length;
            write_stored(env, a, image, [&](const uint8_t *stored) {
                std::memcpy(&a.append_block[at], stored, length);
                return true;
            });
            ++a.append_block_count;
            const bool full = static_cast<uint64_t>(a.append_block_count + 1) * length > kAppendBlockBytes;
            if (a.append_gather && !full) return true;
            return flush_appends(env, a) == 0;
        }
        if (a.append_block_count && flush_appends(env, a)) return false;
    }
    const bool ok = write_stored(env, a, image, [&](const uint8_t *stored) {
        return a.table_file.write_at(offset, stored, length) == length;
    });
    if (!ok) {
        const int64_t size = a.table_file.seek(0, 2);
        if (size > offset && size < offset + static_cast<int64_t>(length))
            a.table_file.truncate(static_cast<uint32_t>(offset));
    }
    return ok;
}

}  // namespace

int16_t flush_appends(Environment &, WorkArea &a) {
    if (!a.append_block_count) return 0;
    const uint32_t first = a.append_block_first;
    const uint32_t bytes = a.append_block_count * a.record_length;
    a.append_block_count = 0;
    const int64_t offset = record_offset(a, first);
    if (a.table_file.write_at(offset, a.append_block.data(), bytes) == bytes) return 0;
    // None of the gathered records counts: the file ends before the first
    // of them again (no partial record stays), and a new record still
    // pending after them takes the first one's number.
    const int64_t size = a.table_file.seek(0, 2);
    if (size > offset) a.table_file.truncate(static_cast<uint32_t>(offset));
    if (a.record_appended && a.record_number >= first) {
        a.record_number = first;
        a.record_count = first;
    } else {
        a.record_count = first - 1;
    }
    return failure_in(a.table_file_name, VDB_ERR_WRITE);
}

// Takes back a new record n that is the last one in the file (its keys
// could not follow): the file ends before it again.
void cut_back_record(Environment &, WorkArea &a, uint32_t n) {
    drop_read_ahead(a);
    const int64_t offset = record_offset(a, n);
    const int64_t size = a.table_file.seek(0, 2);
    if (size > offset && size <= offset + static_cast<int64_t>(a.record_length) + 1)
        a.table_file.truncate(static_cast<uint32_t>(offset));
}

int16_t write_record(Environment &env, WorkArea &a, uint32_t n) {
    int16_t code = ensure_open(env, a);
    if (code) return code;
    if (!write_image(env, a, n, a.record_buffer)) return failure_in(a.table_file_name, VDB_ERR_WRITE);
    a.record_number = n;
    a.record_changed = 0;
    return 0;
}

int16_t write_header_count(Environment &env, WorkArea &a) {
    int16_t code = ensure_open(env, a);
    if (code) return code;
    uint8_t count[4];
    put32(count, a.record_count);
    if (a.table_file.write_at(4, count, 4) != 4)
        return failure_in(a.table_file_name, VDB_ERR_WRITE);
    return 0;
}

int16_t write_back(Environment &env, WorkArea &a, bool release_header_lock) {
    // Appends gathered for one write reach the file at every write back but
    // an append's own (begin_new_record).
    if (!a.record_changed) return a.append_gather ? 0 : flush_appends(env, a);
    BufferPin pin(a);
    int16_t code = a.driver->write_back(env, a, release_header_lock);
    if (!a.append_gather && a.append_block_count) {
        const int16_t f = flush_appends(env, a);
        if (!code) code = f;
    }
    return code;
}

namespace {

// A shared append's new record is keyed or taken back: its lock goes.
void release_new_record(Environment &env, WorkArea &a, uint32_t n) {
    a.new_record_reserved = 0;
    if (n != 0 && a.new_record_lock == n) {
        a.new_record_lock = 0;
        unlock_item(env, a, n);
    }
}

// Takes back a shared append's record n, in the file and counted since the
// append, whose keys could not follow. Under the header lock: cut off when it
// is still the last record, otherwise (another program appended after it)
// left in the file as a deleted blank record, which no key needs to find.
void take_back_reserved(Environment &env, WorkArea &a, uint32_t n) {
    if (lock_item(env, a, 0) == 0) {
        const uint32_t in_file = records_in_file(env, a);
        if (in_file == n) {
            cut_back_record(env, a, n);
            a.record_count = n - 1;
            write_header_count(env, a);
        } else if (in_file > n) {
            std::vector<uint8_t> blank(a.record_length, ' ');
            blank[0] = '*';
            write_image(env, a, n, blank.data());
            a.record_count = in_file;
        }
        unlock_item(env, a, 0);
    }
    a.record_appended = 0;
    a.record_changed = 0;
    release_new_record(env, a, n);
}

}  // namespace

int16_t DbfDriver::write_back(Environment &env, WorkArea &a, bool release_header_lock) {
    VDB_ASSERT(area_state_ok(a));
    VDB_ASSERT(a.record_changed);
    const uint32_t n = a.record_number;
    const bool appended = a.record_appended != 0;
    // A shared append's record: in the file and counted already, its keys
    // and its lock still to come.
    const bool reserved = appended && a.new_record_reserved && env.shared;
    const bool unchanged = n >= 1 && n <= a.record_count &&
                           std::memcmp(a.record_buffer, a.previous_record, a.record_length) == 0;
    // A record that is in the file already and holds just what was last
    // read from or written to it has nothing to write: writing it would only
    // undo what another program may have written into it since. A new
    // record still needs its keys.
    if (!appended && unchanged) {
        a.record_changed = 0;
        if (a.commit_after_write) return commit_files(env, a);
        return 0;
    }
    // The index locks go first: the record write and its key update are
    // one change for every reader that takes them.
    KeyUpdateLocks key_locks(env, a);
    if (int16_t k = key_locks.take()) {
        if (reserved) {
            take_back_reserved(env, a, n);
            return k;
        }
        // Nothing was written: as for a failed record write, a shared
        // append is given up and any other record stays pending.
        if (appended && env.shared) {
            if (a.record_count >= n) a.record_count = n - 1;
            a.record_appended = 0;
            a.record_changed = 0;
        }
        if (release_header_lock) unlock_item(env, a, 0);
        return k;
    }
    // A new record the host left blank is in the file as it is.
    int16_t result = 0;
    if (reserved && unchanged) a.record_changed = 0;
    else result = write_record(env, a, n);
    if (result) {
        if (reserved) {
            key_locks.release();
            take_back_reserved(env, a, n);
            return result;
        }
        // Nothing of the record reached the file: no key is inserted and
        // the old keys stay, so that table and indexes agree. In shared mode
        // a new record's place is not kept (another program may take it
        // once the header lock is gone): the append is given up.
        if (appended && env.shared) {
            if (a.record_count >= n) a.record_count = n - 1;
            a.record_appended = 0;
            a.record_changed = 0;
        }
        if (release_header_lock) unlock_item(env, a, 0);
        return result;
    }
    if (a.indexes && a.indexes->in_use()) {
        int16_t k = a.indexes->update_keys(env, a);
        // A shared append's key already there (left by a program that ended
        // before counting its record) or a path not found again are no
        // reason to give the record up.
        if (reserved && (k == VDB_ERR_KEY_EXISTS || k == VDB_ERR_OLD_KEY_NOT_FOUND ||
                         k == VDB_ERR_KEY_NOT_FOUND || k == VDB_ERR_KEY_INSERT))
            k = 0;
        if (k == VDB_ERR_HEADER_LOCK) {
            // The index lock could not be had: no key changed, so the record
            // is taken back and stays pending.
            if (reserved) {
                key_locks.release();
                take_back_reserved(env, a, n);
                return k;
            }
            if (appended) {
                cut_back_record(env, a, n);
                if (env.shared) {
                    if (a.record_count >= n) a.record_count = n - 1;
                    a.record_appended = 0;
                    a.record_changed = 0;
                } else {
                    a.record_appended = 1;
                    a.record_changed = 1;
                }
            } else {
                std::vector<uint8_t> old(a.previous_record, a.previous_record + a.record_length);
                write_image(env, a, n, old.data());
                a.record_changed = 1;
            }
            if (release_header_lock) unlock_item(env, a, 0);
            return k;
        }
        if (!result) result = k;
    }
    if (int16_t u = key_locks.release(); u && !result) result = u;
    // A new record in shared mode is counted in the header at once: the
    // programs that count from the header see it too (an append's record
    // was counted when it was reserved).
    if (appended && env.shared && !reserved && !result) {
        int16_t c = write_header_count(env, a);
        if (c) result = c;
    }
    if (release_header_lock) unlock_item(env, a, 0);
    // The keys are in: the new record's lock goes.
    if (reserved) release_new_record(env, a, n);
    a.record_appended = 0;
    std::memcpy(a.previous_record, a.record_buffer, a.record_length);
    // The commit after write commits the files only: the record was just
    // written (or its write failed and stays pending), so it must not be
    // written back again from inside the commit.
    if (a.commit_after_write) {
        int16_t c = commit_files(env, a);
        if (!result) result = c;
    }
    VDB_ASSERT(area_state_ok(a));
    return result;
}

void recount(Environment &env, WorkArea &a) { a.driver->recount(env, a); }

int16_t header_count(Environment &env, WorkArea &a, uint32_t &count) {
    count = 0;
    if (int16_t code = dbf_only(env, a)) return code;
    if (int16_t code = ensure_open(env, a)) return code;
    uint8_t bytes[4];
    if (a.table_file.read_at(4, bytes, 4) != 4) return failure_in(a.table_file_name, VDB_ERR_READ);
    count = get32(bytes);
    return 0;
}

uint32_t records_in_file(Environment &env, WorkArea &a) {
    if (a.record_length == 0 || ensure_open(env, a) != 0) return 0;
    int64_t size = a.table_file.seek(0, 2);
    if (size < static_cast<int64_t>(a.header_length)) return 0;
    int64_t n = (size - a.header_length) / a.record_length;
    return n > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

void DbfDriver::recount(Environment &env, WorkArea &a) {
    if (a.record_length == 0) return;
    if (ensure_open(env, a) != 0) return;
    // In shared mode the count is the file's: every whole record in it,
    // counted in its header or not yet (another program appends by writing
    // the record at once and counts it in the header at its commit or
    // close). A partial record at the end does not count.
    a.record_count = records_in_file(env, a);
}

int16_t write_count(Environment &env, WorkArea &a) {
    if (env.shared) {
        // Every append counts its record under the header lock; the count
        // read here is written back under that lock too, or an append of
        // another program in between would be counted off again.
        if (int16_t code = lock_item(env, a, 0)) return code;
        recount(env, a);
        int16_t code = write_header_count(env, a);
        unlock_item(env, a, 0);
        if (code) return code;
        a.header_changed = 0;
        return 0;
    } else {
        int16_t code = ensure_open(env, a);
        if (code) return code;
    }
    // Gathered appends first; when they fail, the count written is what
    // the file holds.
    const int16_t flushed = flush_appends(env, a);
    // Never count a record the file does not hold whole (a new record
    // whose write failed).
    const uint32_t in_file = records_in_file(env, a);
    const uint32_t saved = a.record_count;
    if (a.record_count > in_file) a.record_count = in_file;
    int16_t code = write_header_count(env, a);
    a.record_count = saved;
    if (code) return code;
    if (flushed) return flushed;
    a.header_changed = 0;
    return 0;
}

int16_t commit_files(Environment &env, WorkArea &a) {
    int16_t code = ensure_open(env, a);
    if (code) return code;
    if ((code = flush_appends(env, a))) return code;
    if (a.header_changed) {
        code = write_count(env, a);
        if (code) return code;
    }
    if (a.table_file.commit() != 0)
        return failure_in(a.table_file_name, VDB_ERR_WRITE);
    if (a.indexes && a.indexes->in_use()) {
        code = a.indexes->commit(env, a);
        if (code) return code;
    }
    if (a.has_memo) {
        code = memo::commit_file(env, a);
        if (code) return code;
    }
    return 0;
}

int16_t reset_area(Environment &env, WorkArea &a) {
    BufferPin pin(a);
    return a.driver->reset(env, a);
}

int16_t DbfDriver::reset(Environment &env, WorkArea &a) {
    int16_t code = table::write_back(env, a);
    if (code) return code;
    return commit_files(env, a);
}

int16_t reset_all(Environment &env) {
    int16_t result = 0;
    {
        AreaSelection keep(env);
        for (int n = 0; n < env.area_count && static_cast<size_t>(n) < env.area_handles.size(); ++n) {
            WorkArea *a = env.area(n);
            if (!a) continue;
            AreaSelection select(env, n);
            result = reset_area(env, *a);
            if (result) break;
        }
    }
    return result;
}

}  // namespace vdb::table
