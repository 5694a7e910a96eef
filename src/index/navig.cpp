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
        if (read_visible(env, a, recno, &rc)) return 0;
        if (rc) {
            a.at_end = 1;
            if (bottom) a.at_beginning = 1;
            return rc;
        }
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

int16_t index_skip(Environment &env, WorkArea &a, int16_t count) {
    if (count == 0) return 0;
    Controlling c = controlling(a);
    if (!c) return 0;
    Walk w(env, *c.entry, *c.ix);
    const bool forward = count > 0;
    int wanted = forward ? count : -static_cast<int>(count);
    uint8_t &edge = forward ? a.at_end : a.at_beginning;

    Walk::Resume where = w.resume();
    if (w.error()) return w.error();
    uint32_t recno = 0;
    bool have_candidate = false;
    if (where == Walk::Resume::Successor && forward) {
        recno = w.entry().path_recno;  // the pair after the vanished one
        have_candidate = true;
    } else if (where == Walk::Resume::AfterLast) {
        if (!forward) recno = w.last();
        if (w.error()) return w.error();
        have_candidate = true;
    }
    while (wanted > 0) {
        if (!have_candidate) {
            recno = forward ? w.next() : w.previous();
            if (w.error()) return w.error();
        }
        have_candidate = false;
        if (!recno) {
            edge = 1;
            return 0;
        }
        // The record is read before its key is tested against the range, as
        // the seeks do: a move that leaves the range stops with the record
        // number of the first key beyond it.
        int16_t rc = 0;
        bool shown = read_visible(env, a, recno, &rc);
        if (rc) {
            edge = 1;
            return rc;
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
    uint32_t found = w.search(key, w.key_size(), a.record_number);
    if (w.error()) return w.error();
    if (found != a.record_number) {
        set_error_index(c.entry->index_name);
        set_error_file(a.table_file_name);
        return VDB_ERR_KEY_NOT_FOUND;
    }
    return 0;
}

}  // namespace vdb::index
