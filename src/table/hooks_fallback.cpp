// Table-only behaviour of the subsystem hooks (see hooks.h). Each definition
// is weak: the subsystem that owns the hook replaces it with its own.
#include "table/hooks.h"

#include <cstring>

#include "engine/error.h"
#include "platform/memory.h"

// Lets tables work in record order with no index, relation, memo or SQL support behind them. Index
// and relation hooks report success without doing anything, so the callers carry on, while SQL
// moves and changes are refused with 543. Real work is left in the host filter call, the freeing
// of filter handles, the empty memo and the blanking of buffers.
#define VDB_WEAK __attribute__((weak))

namespace vdb::index {

VDB_WEAK int16_t update_keys(Environment &, WorkArea &) { return 0; }
VDB_WEAK int16_t close_indexes(Environment &, WorkArea &, bool) { return 0; }
VDB_WEAK int16_t reopen_indexes(Environment &, WorkArea &) { return 0; }
VDB_WEAK int16_t commit_indexes(Environment &, WorkArea &) { return 0; }
VDB_WEAK int16_t order_top(Environment &, WorkArea &) { return 0; }
VDB_WEAK int16_t order_bottom(Environment &, WorkArea &) { return 0; }
VDB_WEAK int16_t order_skip(Environment &, WorkArea &, int16_t) { return 0; }
VDB_WEAK int16_t locate_current(Environment &, WorkArea &) { return 0; }

// The host function takes no arguments, and a result of 0 rejects the record. Without a function
// every record passes; the filter expression is not evaluated here.
VDB_WEAK bool filter_accepts(Environment &, WorkArea &a) {
    if (a.filter_function) {
        auto fn = reinterpret_cast<int16_t (*)()>(a.filter_function);
        if (fn() == 0) return false;
    }
    return true;
}

VDB_WEAK void position_children(Environment &, WorkArea &) {}
VDB_WEAK int16_t clear_relations(Environment &, WorkArea &) { return 0; }
VDB_WEAK int16_t detach_from_parent(Environment &, WorkArea &) { return 0; }

VDB_WEAK void free_filter(WorkArea &a) {
    if (a.filter_expression_handle) mem::release(a.filter_expression_handle, 0);
    if (a.filter_code_handle) mem::release(a.filter_code_handle, 0);
    // Zeroed handles keep a second call from releasing the same memory again, and the null
    // function makes filter_accepts take every record.
    a.filter_expression_handle = 0;
    a.filter_code_handle = 0;
    a.filter_function = nullptr;
}

}  // namespace vdb::index

namespace vdb::memo {

VDB_WEAK uint32_t read_field(Environment &, WorkArea &, int, uint32_t, char *buffer,
                             uint32_t size) {
    // The size test keeps the terminator inside the buffer; with size 0 nothing is written.
    if (buffer && size > 0) buffer[0] = 0;
    return 0;
}

VDB_WEAK int16_t write_field(Environment &, WorkArea &a, int, const void *data, uint32_t length,
                             uint32_t, uint32_t *new_block) {
    // An empty memo needs no memo file: the field becomes blank.
    if (!data || length == 0) {
        *new_block = 0;
        return 0;
    }
    // The error names the memo file, or the table file when no memo name is set. *new_block is
    // left untouched on this path.
    set_error_file(a.memo_file_name[0] ? a.memo_file_name : a.table_file_name);
    return 208;
}

}  // namespace vdb::memo

namespace vdb::sql {

// The area is not changed; the code alone tells the caller that the operation did not take place.
VDB_WEAK int16_t write_back(Environment &, WorkArea &) { return 543; }
VDB_WEAK int16_t go_top(Environment &, WorkArea &) { return 543; }
VDB_WEAK int16_t go_bottom(Environment &, WorkArea &) { return 543; }
VDB_WEAK int16_t skip(Environment &, WorkArea &, int16_t) { return 543; }
VDB_WEAK int16_t go_to(Environment &, WorkArea &, uint32_t) { return 543; }
VDB_WEAK int16_t refresh(Environment &, WorkArea &) { return 543; }
VDB_WEAK int16_t insert(Environment &, WorkArea &) { return 543; }
VDB_WEAK int16_t delete_row(Environment &, WorkArea &) { return 543; }

VDB_WEAK void blank(Environment &, WorkArea &a, bool for_work_buffer) {
    // Fills record_length bytes with spaces; a buffer that is not allocated is skipped.
    uint8_t *p = for_work_buffer ? a.work_buffer : a.record_buffer;
    if (p) std::memset(p, ' ', a.record_length);
}

VDB_WEAK void mark_updated(Environment &, WorkArea &, int) {}
// Succeeds, unlike the moves above, so closing an area does not fail with 543.
VDB_WEAK int16_t close(Environment &, WorkArea &) { return 0; }

}  // namespace vdb::sql
