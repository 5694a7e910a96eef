// Index-order navigation: top, bottom and skip through the controlling
// index, and putting its path back on the current record.
#include "index/navig.h"
#include "veldadb/errors.h"

#include <algorithm>

#include "engine/error.h"
#include "index/btree.h"
#include "index/keys.h"
#include "index/seek.h"
#include "index/use.h"
#include "platform/memory.h"
#include "table/table_api.h"

namespace vdb::index {

uint32_t Walk::remember(uint32_t recno) {
    if (ix_.fault) recno = 0;
    e_.path_recno = recno;
    if (recno) std::memcpy(e_.path_key, key_, std::min<size_t>(key_size(), sizeof e_.path_key));
    return recno;
}

uint32_t Walk::search(const uint8_t *target, uint16_t length, uint32_t recno) {
    return remember(btree::search(env_, ix_, target, length, recno, key_));
}

uint32_t Walk::first() {
    return remember(btree::first(env_, ix_, key_));
}

uint32_t Walk::last() {
    return remember(btree::last(env_, ix_, key_));
}

uint32_t Walk::next() {
    return remember(btree::next(env_, ix_, key_));
}

uint32_t Walk::previous() {
    return remember(btree::previous(env_, ix_, key_));
}

Walk::Resume Walk::resume() {
    if (env_.shared && btree::refresh(env_, ix_)) return Resume::Empty;
    if (!e_.path_recno) {
        ix_.path_depth = 0;
        return Resume::Empty;
    }
    if (!btree::path_stale(ix_)) return Resume::Same;
    uint8_t target[sizeof e_.path_key];
    std::memcpy(target, e_.path_key, sizeof target);
    const uint32_t wanted = e_.path_recno;
    uint32_t got = search(target, key_size(), wanted);
    if (error()) return Resume::Empty;
    if (!got) return Resume::AfterLast;
    if (got == wanted && std::memcmp(key_, target, key_size()) == 0) return Resume::Same;
    return Resume::Successor;
}

uint16_t range_of(const IndexEntry &e, uint16_t key_size, const uint8_t **low,
                  const uint8_t **high) {
    uint16_t r = std::min(e.range_key_length, key_size);
    if (!r || !e.range_low_key || !e.range_high_key) return 0;
    const auto *lo = static_cast<const uint8_t *>(mem::address(e.range_low_key));
    const auto *hi = static_cast<const uint8_t *>(mem::address(e.range_high_key));
    if (!lo || !hi) return 0;
    // Never compare past the blocks the range keys live in.
    r = static_cast<uint16_t>(
        std::min<size_t>({r, mem::size(e.range_low_key), mem::size(e.range_high_key)}));
    *low = lo;
    *high = hi;
    return r;
}

bool in_range(const IndexEntry &e, uint16_t key_size, const uint8_t *key) {
    const uint8_t *lo = nullptr, *hi = nullptr;
    uint16_t r = range_of(e, key_size, &lo, &hi);
    if (!r) return true;
    return std::memcmp(key, lo, r) >= 0 && std::memcmp(key, hi, r) <= 0;
}

namespace {

// Reads record recno and tells whether it is visible; a failed read gives
// its code in *rc.
bool read_visible(Environment &env, WorkArea &a, uint32_t recno, int16_t *rc) {
    *rc = table::read_record(env, a, recno);
    if (*rc) return false;
    return table::visible(env, a);
}

}  // namespace

// Shared mode: another program may have written the record after the index
// gave its pair and before this program read it (its key update follows
// under the index locks it took before the write). True when the record
// just read has another key than the pair the walk stands on; a key that
// cannot be computed is taken as it is.
bool record_moved(Environment &env, WorkArea &a, Walk &w) {
    if (!env.shared) return false;
    uint8_t key[kMaxKeySize];
    const uint16_t size = compute_key(env, a, w.record(), a.record_buffer, key);
    return size == w.key_size() && std::memcmp(key, w.key(), size) != 0;
}

// After record_moved(): finds the pair the walk stood on again (the search
// waits for the writer's index locks, so its key update is in) and gives the
// record the walk goes on with: in the direction of the walk, the pair after
// the one that moved; 0 at the end. *same tells that the pair is still there
// (the record and its key disagree for good, as after a writer that failed
// or that did not take the locks): the caller takes the record as read.
uint32_t walk_past_moved(Walk &w, bool forward, bool *same) {
    uint8_t target[kMaxKeySize];
    const uint16_t size = w.key_size();
    std::memcpy(target, w.key(), size);
    const uint32_t wanted = w.entry().path_recno;
    *same = false;
    uint32_t got = w.search(target, size, wanted);
    if (w.error()) return 0;
    if (got == wanted && std::memcmp(w.key(), target, size) == 0) {
        *same = true;
        return got;
    }
    // The path stands on the pair after the vanished one (or nowhere when
    // none follows).
    if (forward) return got;
    return got ? w.previous() : w.last();
}


namespace {

// DBTOPDLL / DBBOTTOMDLL in index order: the first (or, with bottom, the
// last) visible record of the range or of the whole index.
int16_t index_edge(Environment &env, WorkArea &a, bool bottom) {
    Controlling c = controlling(a);
    if (!c) return 0;
    const uint8_t *lo = nullptr, *hi = nullptr;
    if (uint16_t r = range_of(*c.entry, c.ix->header.key_size, &lo, &hi)) {
        uint8_t bound[256];
        std::memcpy(bound, bottom ? hi : lo, r);
        return seek_core(env, a, bound, r, bottom ? SeekMode::LessEqual : SeekMode::GreaterEqual);
    }
    Walk w(env, *c.entry, *c.ix);
    uint32_t recno = bottom ? w.last() : w.first();
    if (w.error()) return w.error();
    if (!recno) {
        a.at_end = a.at_beginning = 1;
        return 0;
    }
    while (recno) {
        int16_t rc = 0;
        bool shown = read_visible(env, a, recno, &rc);
        if (rc) {
            a.at_end = 1;
            if (bottom) a.at_beginning = 1;
            return rc;
        }
        bool same = true;
        if (record_moved(env, a, w)) {
            recno = walk_past_moved(w, !bottom, &same);
            if (w.error()) return w.error();
            if (!same) continue;
            // Still the same pair: the record read is taken as it is (read
            // again now that the key update of its writer is in).
            if (!(shown = read_visible(env, a, recno, &rc)) && rc) {
                a.at_end = 1;
                if (bottom) a.at_beginning = 1;
                return rc;
            }
        }
        if (shown) return 0;
        recno = bottom ? w.previous() : w.next();
        if (w.error()) return w.error();
    }
    // Nothing visible: a bottom that found none stands before the first
    // record too; a top only when the table is empty.
    a.at_end = 1;
    if (bottom || a.record_count == 0) a.at_beginning = 1;
    return 0;
}

}  // namespace

int16_t index_top(Environment &env, WorkArea &a) { return index_edge(env, a, false); }

int16_t index_bottom(Environment &env, WorkArea &a) { return index_edge(env, a, true); }

namespace {

// Shared mode: the index lock held over one step of a walk, so that the
// check of the header's update count, the path's return to its pair and
// the move all run under one lock (the B-tree operations inside only count
// its levels). Nothing is locked otherwise.
class StepLock {
public:
    StepLock(Environment &env, IndexRecord &ix) : env_(env), ix_(ix) {
        if (!env.shared) return;
        rc_ = btree::ensure_cache(env);
        if (!rc_) rc_ = btree::ensure_open(env, ix);
        if (!rc_) rc_ = btree::lock_index(env, ix);
        locked_ = rc_ == 0;
    }
    ~StepLock() {
        if (locked_) btree::unlock_index(env_, ix_);
    }
    StepLock(const StepLock &) = delete;
    StepLock &operator=(const StepLock &) = delete;
    int16_t rc() const { return rc_; }

private:
    Environment &env_;
    IndexRecord &ix_;
    int16_t rc_ = 0;
    bool locked_ = false;
};

// One step of a skip: the path is brought back to the remembered pair when
// the index changed since it was set, then moved once in the direction of
// the walk. The record number of the pair it lands on, 0 past the end (the
// path then empty); a failure shows in w.error() or *rc.
uint32_t skip_step(Environment &env, Walk &w, bool forward, int16_t *rc) {
    StepLock held(env, w.record());
    if ((*rc = held.rc()) != 0) return 0;
    switch (w.resume()) {
        case Walk::Resume::Successor:
            // The pair is gone: the path stands on the one after it.
            if (forward) return w.entry().path_recno;
            break;
        case Walk::Resume::AfterLast:
            // Gone, and no pair follows.
            return forward ? 0 : w.last();
        case Walk::Resume::Same:
        case Walk::Resume::Empty:
            break;
    }
    if (w.error()) return 0;
    return forward ? w.next() : w.previous();
}

}  // namespace

int16_t index_skip(Environment &env, WorkArea &a, int16_t count) {
    if (count == 0) return 0;
    Controlling c = controlling(a);
    if (!c) return 0;
    Walk w(env, *c.entry, *c.ix);
    const bool forward = count > 0;
    int wanted = forward ? count : -static_cast<int>(count);
    uint8_t &edge = forward ? a.at_end : a.at_beginning;

    uint32_t recno = 0;
    bool have_candidate = false;
    while (wanted > 0) {
        if (!have_candidate) {
            int16_t rc = 0;
            recno = skip_step(env, w, forward, &rc);
            if (rc) return rc;
            if (w.error()) return w.error();
        }
        have_candidate = false;
        if (!recno) {
            edge = 1;
            return 0;
        }
        // Outside shared mode the records of the pairs ahead in the leaf are
        // asked into the processor's cache while this one is read: a walk in
        // key order reads records all over the table.
        if (forward && !env.shared) table::prefetch_record(a, btree::upcoming(env, w.record(), 3));
        // The record is read before its key is tested against the range, as
        // the seeks do: a move that leaves the range stops with the record
        // number of the first key beyond it.
        int16_t rc = 0;
        bool shown = read_visible(env, a, recno, &rc);
        if (rc) {
            edge = 1;
            return rc;
        }
        if (record_moved(env, a, w)) {
            // Another program changed the record's key between the index
            // read and the record read: go on from where its old pair was.
            bool same = false;
            recno = walk_past_moved(w, forward, &same);
            if (w.error()) return w.error();
            if (!same) {
                have_candidate = true;
                continue;
            }
            shown = read_visible(env, a, recno, &rc);
            if (rc) {
                edge = 1;
                return rc;
            }
        }
        if (!in_range(w.entry(), w.key_size(), w.key())) {
            edge = 1;
            return 0;
        }
        if (shown) --wanted;
    }
    return 0;
}

int16_t index_locate_current(Environment &env, WorkArea &a) {
    Controlling c = controlling(a);
    if (!c) return 0;
    uint8_t key[256];
    if (!compute_key(env, a, *c.ix, a.record_buffer, key)) return c.ix->fault;
    Walk w(env, *c.entry, *c.ix);
    // The search lands on the first pair from the record's: it is the
    // record's own only when the key is the same too (the pair after a
    // missing one may be the record's under another key).
    auto on_record = [&](uint32_t found) {
        return found != 0 && found == a.record_number && std::memcmp(w.key(), key, w.key_size()) == 0;
    };
    bool found = on_record(w.search(key, w.key_size(), a.record_number));
    if (w.error()) return w.error();
    if (!found && env.shared && !a.record_changed && a.record_number >= 1 &&
        a.record_number <= a.record_count) {
        // Another program may have changed the record between its read and
        // the search (its key update not in yet, or in by now with the
        // record read before it). Writers hold the index locks from before
        // the record write until its keys are in: under this index's lock
        // the record and its key agree, so read and search once more there.
        if (int16_t rc = btree::ensure_open(env, *c.ix)) return rc;
        if (int16_t rc = btree::lock_index(env, *c.ix)) return rc;
        int16_t rc = table::read_record(env, a, a.record_number);
        if (!rc && !compute_key(env, a, *c.ix, a.record_buffer, key)) rc = c.ix->fault;
        if (!rc) {
            found = on_record(w.search(key, w.key_size(), a.record_number));
            rc = w.error();
        }
        const int16_t u = btree::unlock_index(env, *c.ix);
        if (rc) return rc;
        if (u) return u;
    }
    if (!found) {
        set_error_index(c.entry->index_name);
        set_error_file(a.table_file_name);
        return VDB_ERR_KEY_NOT_FOUND;
    }
    return 0;
}

}  // namespace vdb::index
