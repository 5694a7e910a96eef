// Record and header locks: one-byte non-blocking locks in the lock region
// of the table file, taken only in shared mode.
#include "table/table_api.h"
#include "veldadb/errors.h"
#include "platform/lock_wait.h"
#include "table/dbf_driver.h"
#include "table/internal.h"

namespace vdb::table {

namespace {

// Failed header-lock attempts (at the least; the wait also lasts the wait
// limit) that pass silently before the endless-lock message.
constexpr unsigned kSilentHeaderFailures = 10001;

// 0 locked, -1 held by another open, -2 the file cannot be locked at all.
int try_lock(WorkArea &a, uint32_t n) {
    int64_t at = kLockBase + static_cast<int64_t>(n);
    return a.table_file.lock_range(at, at);
}

}  // namespace

int16_t lock_item(Environment &env, WorkArea &a, uint32_t n) {
    if (!env.shared) {
        return 0;
    }
    // Appends gathered for one write (an area opened before shared use
    // began) are in the file before other programs may look.
    if (int16_t f = flush_appends(env, a)) return f;
    int16_t code = ensure_open(env, a);
    if (code) return code;
    if (n != 0) {
        if (try_lock(a, n) != 0) return failure_in(a.table_file_name, VDB_ERR_RECORD_LOCKED);
    } else {
        // The right to append is never refused: wait for it (sleeping
        // between attempts, so that the holder can go on), telling the user
        // each time a whole wait has passed without it.
        // A file that refuses locks altogether (some network filesystems)
        // would make the wait endless: that is reported as a lock failure.
        for (;;) {
            bool refused = false;
            bool locked = os::wait_for_lock(
                [&] {
                    int r = try_lock(a, 0);
                    if (r == -2) refused = true;
                    return r == 0 ? os::LockTry::locked
                                  : r == -2 ? os::LockTry::refused : os::LockTry::busy;
                },
                kSilentHeaderFailures + 1);
            if (locked) break;
            if (refused) return failure_in(a.table_file_name, VDB_ERR_RECORD_LOCKED);
            show_lock_message(&env, a.table_file_name);
        }
    }
    ++a.lock_count;
    return 0;
}

void unlock_item(Environment &env, WorkArea &a, uint32_t n) {
    if (!env.shared) return;
    if (ensure_open(env, a) != 0) return;
    int64_t at = kLockBase + static_cast<int64_t>(n);
    a.table_file.unlock_range(at, at);
    if (a.lock_count > 0) --a.lock_count;
}

int16_t lock_record(Environment &env, WorkArea &a) {
    BufferPin pin(a);
    if (!env.shared) return 0;
    return a.driver->lock_record(env, a);
}

int16_t DbfDriver::lock_record(Environment &env, WorkArea &a) {
    // Another program may have appended the record this area stands on
    // since the count was last taken: without a fresh count it would be
    // left unlocked while the call reports success. A record the count
    // holds already stays in the file (records are never taken away while
    // the table is shared), so the count is read again only when needed.
    if (a.record_number >= 1 && a.record_number == a.new_record_lock) {
        // This area's own new record, locked since its append wrote it: the
        // file holds what that wrote, and buffer A holds it with what the
        // host put in since, still pending (its keys go in at its write
        // back, which also puts the controlling index on it). The append's
        // lock becomes the host's, held until DBUNLOCKDLL.
        a.new_record_lock = 0;
        a.at_end = 0;
        a.at_beginning = 0;
        return 0;
    }
    if (a.record_number < 1 || a.record_number > a.record_count) table::recount(env, a);
    if (a.record_number < 1 || a.record_number > a.record_count) return 0;
    int16_t code = lock_item(env, a, a.record_number);
    if (code) return code;
    // What other programs wrote is what the locked record holds now.
    code = read_record(env, a, a.record_number, true);
    if (code) return code;
    a.at_end = 0;
    a.at_beginning = 0;
    if (a.index_order()) {
        code = a.indexes->locate_current(env, a);
        if (code) return code;
    }
    return 0;
}

int16_t unlock_record(Environment &env, WorkArea &a) {
    BufferPin pin(a);
    if (!env.shared) return 0;
    return a.driver->unlock_record(env, a);
}

int16_t DbfDriver::unlock_record(Environment &env, WorkArea &a) {
    // A new record's own lock goes at its write back, once its keys are in.
    const bool own_new = a.record_number != 0 && a.record_number == a.new_record_lock;
    int16_t code = table::write_back(env, a);
    if (code) return code;
    if (own_new && a.new_record_lock == 0) return 0;
    if (a.new_record_lock == a.record_number) a.new_record_lock = 0;
    if (a.record_number >= 1 && a.record_number <= a.record_count)
        unlock_item(env, a, a.record_number);
    return 0;
}

}  // namespace vdb::table
