// Order selection and the index getters.
#include "index/order.h"
#include "veldadb/errors.h"

#include <algorithm>
#include <cstring>

#include "engine/error.h"
#include "index/keys.h"
#include "index/navig.h"
#include "index/use.h"
#include "table/table_api.h"

namespace vdb::index {

int16_t current_order(const WorkArea &a) {
    return state(a).order_active ? static_cast<int16_t>(state(a).current_order) : -1;
}

int16_t set_order(Environment &env, WorkArea &a, int16_t order, bool move, int16_t &code) {
    if ((code = table::write_back(env, a)) != 0) return -1;
    const int16_t previous = current_order(a);
    if (order == -1) {
        state(a).order_active = 0;
        state(a).current_order = 0;
    } else if (order < -1 || order >= static_cast<int>(state(a).index_count) ||
               !state(a).entry(order)) {
        set_error_number(order);
        set_error_file(a.table_file_name);
        code = VDB_ERR_INDEX_NUMBER;
        return previous;
    } else {
        state(a).order_active = 1;
        state(a).current_order = static_cast<uint16_t>(order);
        // The path of this index was left by moves under another order.
        IndexEntry &e = state(a).index_list[static_cast<size_t>(order)];
        e.path_recno = 0;
        // Staying on the record: put the path on it, so that skips continue
        // from here in the new order. A record the index does not hold
        // leaves the path empty; the order is set all the same.
        if (!move && table::active_record(a)) {
            if ((code = index_locate_current(env, a)) != 0) e.path_recno = 0;
        }
    }
    if (move) code = table::go_top(env, a);
    return previous;
}

void index_name(WorkArea &a, int16_t position, char *out, size_t out_size) {
    if (!out || !out_size) return;
    out[0] = 0;
    IndexEntry *e = state(a).entry(position);
    if (!e) return;
    size_t n = strnlen(e->index_name, sizeof e->index_name);
    n = std::min(n, out_size - 1);
    std::memcpy(out, e->index_name, n);
    out[n] = 0;
}

void index_expression(WorkArea &a, int16_t position, char *out, size_t out_size) {
    if (!out || !out_size) return;
    out[0] = 0;
    IndexEntry *e = state(a).entry(position);
    IndexRecord *ix = e ? record_of(*e) : nullptr;
    if (!ix) return;
    size_t n = strnlen(ix->header.key_expression, kKeyExpressionSize);
    n = std::min(n, out_size - 1);
    std::memcpy(out, ix->header.key_expression, n);
    out[n] = 0;
}

uint16_t key_size_at(WorkArea &a, int16_t position) {
    IndexEntry *e = state(a).entry(position);
    IndexRecord *ix = e ? record_of(*e) : nullptr;
    return ix ? ix->header.key_size : 0;
}

uint16_t build_key(Environment &env, WorkArea &a, const uint8_t *record, char *out, int16_t &code) {
    Controlling c = controlling(a);
    if (!c) {
        set_error_file(a.table_file_name);
        code = VDB_ERR_NOT_INDEXED;
        return 0;
    }
    if (!record || !out) return 0;
    uint8_t key[kMaxKeySize];
    uint16_t size = compute_key(env, a, *c.ix, record, key);
    if (!size) {
        code = c.ix->fault;
        return 0;
    }
    std::memcpy(out, key, size);
    out[size] = 0;
    return size;
}

}  // namespace vdb::index
