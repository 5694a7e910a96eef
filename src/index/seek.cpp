// The seek family: exact, greater-or-equal and less-or-equal positioning
// through the controlling index, with the range and visibility tests.
#include "index/seek.h"
#include "veldadb/errors.h"

#include <algorithm>
#include <cstring>

#include "engine/error.h"
#include "index/btree.h"
#include "index/keys.h"
#include "index/navig.h"
#include "index/use.h"
#include "table/table_api.h"

namespace vdb::index {
namespace {

int compare(const uint8_t *a, const uint8_t *b, size_t n) { return n ? std::memcmp(a, b, n) : 0; }

// Sets the failure flags of a seek (the caller takes the end position).
int16_t not_found(WorkArea &a, SeekMode mode) {
    a.at_end = 1;
    if (mode == SeekMode::LessEqual) a.at_beginning = 1;
    return 0;
}

int16_t no_order(Environment &, WorkArea &a, SeekMode mode) {
    set_error_file(a.table_file_name);
    not_found(a, mode);
    return VDB_ERR_NOT_INDEXED;
}

// Reads recno; 1 visible, 0 not visible, -1 read failure (code in *rc).
int read_and_test(Environment &env, WorkArea &a, uint32_t recno, int16_t *rc) {
    *rc = table::read_record(env, a, recno);
    if (*rc) return -1;
    return table::visible(env, a) ? 1 : 0;
}

int16_t seek_forward(Environment &env, WorkArea &a, Controlling &c, const uint8_t *t, size_t n,
                     SeekMode mode) {
    Walk w(env, *c.entry, *c.ix);
    uint32_t recno = w.search(t, static_cast<uint16_t>(n), 0);
    if (w.error()) return w.error();
    while (recno) {
        if (mode == SeekMode::Exact && compare(w.key(), t, n) != 0) return not_found(a, mode);
        int16_t rc = 0;
        int shown = read_and_test(env, a, recno, &rc);
        if (shown < 0) return rc;
        if (record_moved(env, a, w)) {
            // Changed by another program since the index gave its pair: the
            // seek goes on from where that pair was.
            bool same = false;
            recno = walk_past_moved(w, true, &same);
            if (w.error()) return w.error();
            if (!same) continue;
            if ((shown = read_and_test(env, a, recno, &rc)) < 0) return rc;
        }
        if (!in_range(*c.entry, w.key_size(), w.key())) return not_found(a, mode);
        if (shown) return 0;
        recno = w.next();
        if (w.error()) return w.error();
    }
    return not_found(a, mode);
}

int16_t seek_backward(Environment &env, WorkArea &a, Controlling &c, const uint8_t *t, size_t n) {
    Walk w(env, *c.entry, *c.ix);
    uint32_t recno = w.search(t, static_cast<uint16_t>(n), 0x7FFFFFFF);
    if (w.error()) return w.error();
    if (!recno) {
        recno = w.last();
        if (w.error()) return w.error();
    }
    if (recno && compare(w.key(), t, n) > 0) {
        recno = w.previous();
        if (w.error()) return w.error();
    }
    while (recno) {
        int16_t rc = 0;
        int shown = read_and_test(env, a, recno, &rc);
        if (shown < 0) return rc;
        if (record_moved(env, a, w)) {
            bool same = false;
            recno = walk_past_moved(w, false, &same);
            if (w.error()) return w.error();
            if (!same) continue;
            if ((shown = read_and_test(env, a, recno, &rc)) < 0) return rc;
        }
        if (!in_range(*c.entry, w.key_size(), w.key())) return not_found(a, SeekMode::LessEqual);
        if (shown) return 0;
        recno = w.previous();
        if (w.error()) return w.error();
    }
    return not_found(a, SeekMode::LessEqual);
}

}  // namespace

int function_number(SeekMode mode) {
    switch (mode) {
        case SeekMode::GreaterEqual: return VDB_FN_DBMEMGTESEEK;
        case SeekMode::LessEqual: return VDB_FN_DBMEMLTESEEK;
        default: return VDB_FN_DBMEMSEEK;
    }
}

int16_t seek_core(Environment &env, WorkArea &a, const uint8_t *text, size_t length,
                  SeekMode mode) {
    Controlling c = controlling(a);
    if (!c) return no_order(env, a, mode);
    const uint16_t key_size = c.ix->header.key_size;
    size_t n = std::min<size_t>(length, key_size);
    if (!text) n = 0;

    // The target, possibly replaced by a range key below.
    uint8_t target[kMaxKeySize] = {};
    if (n) std::memcpy(target, text, n);

    const uint8_t *lo = nullptr, *hi = nullptr;
    if (uint16_t r = range_of(*c.entry, key_size, &lo, &hi)) {
        size_t m = std::min<size_t>(r, n);
        const bool below = compare(target, lo, m) < 0;
        const bool above = compare(target, hi, m) > 0;
        // A text beyond an end continues with that end's whole range key
        // (r bytes, not only the m bytes compared): with a text shorter than
        // the range keys, m bytes of the key would land on keys outside the
        // range ("M" for a high key "MI" finds "MZ") and fail although
        // records inside it qualify.
        switch (mode) {
            case SeekMode::Exact:
                if (below || above) return not_found(a, mode);
                break;
            case SeekMode::GreaterEqual:
                if (above) return not_found(a, mode);
                if (below) {
                    std::memcpy(target, lo, r);
                    n = r;
                }
                break;
            case SeekMode::LessEqual:
                if (below) return not_found(a, mode);
                if (above) {
                    std::memcpy(target, hi, r);
                    n = r;
                }
                break;
        }
    }
    if (mode == SeekMode::LessEqual) return seek_backward(env, a, c, target, n);
    return seek_forward(env, a, c, target, n, mode);
}

namespace {

// The common start of every seek: write back and clear the flags.
int16_t begin(Environment &env, WorkArea &a) {
    int16_t rc = table::write_back(env, a);
    if (rc) return rc;
    a.at_end = a.at_beginning = 0;
    return 0;
}

// Takes the end position after a seek that found nothing.
int16_t finish(Environment &env, WorkArea &a, int16_t rc) {
    if (a.at_end || a.at_beginning) table::set_end(env, a);
    return rc;
}

}  // namespace

int16_t seek_text(Environment &env, WorkArea &a, const uint8_t *text, size_t length,
                  SeekMode mode) {
    if (int16_t rc = begin(env, a)) return rc;
    return finish(env, a, seek_core(env, a, text, length, mode));
}

int16_t seek_work_buffer(Environment &env, WorkArea &a, SeekMode mode, bool *no_order_out) {
    if (no_order_out) *no_order_out = false;
    if (int16_t rc = begin(env, a)) return rc;
    Controlling c = controlling(a);
    if (!c) {
        // Reported by nobody and without blanking the record buffer.
        if (no_order_out) *no_order_out = true;
        set_error_file(a.table_file_name);
        a.at_end = 1;
        return VDB_ERR_NOT_INDEXED;
    }
    uint8_t key[kMaxKeySize];
    uint16_t size = compute_key(env, a, *c.ix, a.work_buffer, key);
    if (!size) return c.ix->fault ? c.ix->fault : VDB_ERR_KEY_INSERT;
    return finish(env, a, seek_core(env, a, key, size, mode));
}

int16_t seek_number(Environment &env, WorkArea &a, double value, SeekMode mode,
                    bool *from_text_seek) {
    if (from_text_seek) *from_text_seek = true;
    Controlling c = controlling(a);
    if (c && c.ix->key_type != 'N' && c.ix->key_type != 'R') {
        if (from_text_seek) *from_text_seek = false;
        if (int16_t rc = table::write_back(env, a)) return rc;
        a.at_end = a.at_beginning = 1;
        table::set_end(env, a);
        return VDB_ERR_TYPE_MISMATCH;
    }
    if (!c) return seek_text(env, a, nullptr, 0, mode);
    const uint16_t size = c.ix->header.key_size;
    char text[kMaxKeySize];
    number_to_sorted(value, text, size, c.ix->header.key_decimals);
    return seek_text(env, a, reinterpret_cast<const uint8_t *>(text), size, mode);
}

}  // namespace vdb::index
