// Moves in natural order (record-number order), the visibility test and the
// end position. The moves call the area's driver; the DBF driver moves in
// natural order or through the area's indexes.
#include <cstring>

#include "engine/assert.h"
#include "engine/checks.h"
#include "table/dbf_driver.h"
#include "table/internal.h"
#include "table/table_api.h"

namespace vdb::table {

namespace {

// The visibility test, inline for the record loops of the natural moves.
inline bool visible_here(Environment &env, WorkArea &a) {
    if (env.skip_deleted && a.record_buffer && a.record_buffer[0] == '*') return false;
    if (a.relations) return a.relations->accepts(env, a);
    return true;
}

// The common frame of a move: write back, clear both flags, move, and take
// the end position when a flag is set afterwards.
template <class Move>
int16_t framed_move(Environment &env, WorkArea &a, Move &&move) {
    VDB_ASSERT(area_state_ok(a));
    BufferPin pin(a);
    int16_t code = write_back(env, a);
    if (code) return code;
    a.at_end = 0;
    a.at_beginning = 0;
    code = move();
    if (a.at_end || a.at_beginning) set_end(env, a);
    VDB_ASSERT(area_state_ok(a));
    return code;
}

int16_t natural_top(Environment &env, WorkArea &a) {
    if (env.shared) recount(env, a);
    for (uint32_t n = 1; n <= a.record_count; ++n) {
        int16_t code = read_record(env, a, n);
        if (code) return code;
        if (visible_here(env, a)) return 0;
    }
    a.at_end = 1;
    if (a.record_count == 0) a.at_beginning = 1;
    return 0;
}

int16_t natural_bottom(Environment &env, WorkArea &a) {
    if (env.shared) recount(env, a);
    for (uint32_t n = a.record_count; n >= 1; --n) {
        int16_t code = read_record(env, a, n);
        if (code) return code;
        if (visible_here(env, a)) return 0;
    }
    a.at_end = 1;
    a.at_beginning = 1;
    return 0;
}

// In shared mode the records up to the known count stay in the file (a pack
// or zap needs the table exclusive, and only the newest record of a failed
// append is ever taken back): the walk reads the count from the file again
// only where it reaches the known count, once, to see records appended
// since, or where a record cannot be read.
int16_t natural_skip(Environment &env, WorkArea &a, int16_t count) {
    if (count == 0) return 0;
    const bool shared = env.shared != 0;
    bool recounted = false;
    if (shared && a.record_number > a.record_count) {
        recount(env, a);
        recounted = true;
    }
    if (a.record_number > a.record_count) {
        a.at_end = 1;
        return 0;
    }
    if (a.record_number == 0) {
        a.at_beginning = 1;
        return 0;
    }
    int wanted = count > 0 ? count : -static_cast<int>(count);
    int passed = 0;
    uint32_t n = a.record_number;
    while (passed < wanted) {
        if (count > 0) {
            if (n >= a.record_count && shared && !recounted) {
                recount(env, a);
                recounted = true;
            }
            if (n >= a.record_count) {
                a.at_end = 1;
                a.record_number = a.record_count + 1;
                return 0;
            }
            ++n;
        } else {
            if (n <= 1) {
                a.at_beginning = 1;
                a.record_number = 0;
                return 0;
            }
            --n;
        }
        int16_t code = read_record(env, a, n);
        if (code && shared && !recounted) {
            // The record may be gone (another program's failed append taken
            // back): with the count of the file, a record past it is the end.
            recount(env, a);
            recounted = true;
            if (n > a.record_count) {
                if (count > 0) {
                    a.at_end = 1;
                    a.record_number = a.record_count + 1;
                    return 0;
                }
                n = a.record_count + 1;
                continue;
            }
            code = read_record(env, a, n);
        }
        if (code) return code;
        if (visible_here(env, a)) ++passed;
    }
    return 0;
}

}  // namespace

bool visible(Environment &env, WorkArea &a) { return visible_here(env, a); }

void set_end(Environment &env, WorkArea &a) {
    if (a.record_buffer) std::memset(a.record_buffer, ' ', a.record_length);
    if (a.previous_record) std::memset(a.previous_record, ' ', a.record_length);
    if (a.relations) a.relations->position_children(env, a);
}

int16_t go_top(Environment &env, WorkArea &a) { return a.driver->top(env, a); }
int16_t go_bottom(Environment &env, WorkArea &a) { return a.driver->bottom(env, a); }
int16_t skip(Environment &env, WorkArea &a, int16_t count) { return a.driver->skip(env, a, count); }
int16_t go_to(Environment &env, WorkArea &a, uint32_t n) { return a.driver->go_to(env, a, n); }
int16_t refresh(Environment &env, WorkArea &a) { return a.driver->refresh(env, a); }

int16_t DbfDriver::top(Environment &env, WorkArea &a) {
    return framed_move(env, a, [&] {
        return a.index_order() ? a.indexes->top(env, a) : natural_top(env, a);
    });
}

int16_t DbfDriver::bottom(Environment &env, WorkArea &a) {
    return framed_move(env, a, [&] {
        return a.index_order() ? a.indexes->bottom(env, a) : natural_bottom(env, a);
    });
}

int16_t DbfDriver::skip(Environment &env, WorkArea &a, int16_t count) {
    uint8_t saved_end = a.at_end, saved_beginning = a.at_beginning;
    return framed_move(env, a, [&] {
        // A skip of 0 only writes back: an area at an end position stays
        // there, flag included, rather than showing a blank record as live.
        if (count == 0) {
            a.at_end = saved_end;
            a.at_beginning = saved_beginning;
            return int16_t{0};
        }
        return a.index_order() ? a.indexes->skip(env, a, count) : natural_skip(env, a, count);
    });
}

int16_t DbfDriver::go_to(Environment &env, WorkArea &a, uint32_t n) {
    uint8_t saved_end = a.at_end, saved_beginning = a.at_beginning;
    return framed_move(env, a, [&] {
        int16_t code = read_record(env, a, n, true);
        if (code) {
            // A failed read leaves the area where it stood.
            a.at_end = saved_end;
            a.at_beginning = saved_beginning;
            return code;
        }
        if (a.index_order()) return a.indexes->locate_current(env, a);
        return int16_t{0};
    });
}

int16_t DbfDriver::refresh(Environment &env, WorkArea &a) { return go_to(env, a, a.record_number); }

}  // namespace vdb::table
