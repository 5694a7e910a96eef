// What the table code asks of an area's indexes (AreaIndexes): the key
// update of a write back, closing/reopening/committing the index list, the
// index-order moves and putting the controlling index back on the current
// record.
#include <cstring>

#include "engine/error.h"
#include "veldadb/errors.h"
#include "engine/file_layer.h"
#include "index/btree.h"
#include "index/keys.h"
#include "index/navig.h"
#include "index/use.h"
#include "index/use_list.h"
#include "index/area_state.h"

namespace vdb::index {

int16_t AreaIndexState::update_keys(Environment &env, WorkArea &a) {
    int16_t first = 0;
    bool controlling_changed = false;
    const IndexEntry *ctl = controlling();
    uint8_t new_key[kMaxKeySize];
    uint8_t old_key[kMaxKeySize];
    for (IndexEntry &e : index_list) {
        IndexRecord *ix = record_of(e);
        if (!ix) continue;
        env.error_code = 0;
        const uint16_t size = compute_key(env, a, *ix, a.record_buffer, new_key);
        if (!size) {
            if (!first) first = env.error_code ? env.error_code : VDB_ERR_KEY_INSERT;
            continue;
        }
        bool insert = true;
        if (!a.record_appended) {
            env.error_code = 0;
            if (!compute_key(env, a, *ix, a.previous_record, old_key)) {
                if (!first) first = env.error_code ? env.error_code : VDB_ERR_KEY_INSERT;
                continue;
            }
            if (std::memcmp(old_key, new_key, size) == 0) continue;
            env.error_code = 0;
            int16_t rc = btree::delete_key(env, *ix, old_key, a.record_number);
            if (rc) {
                set_error_index(e.index_name);
                if (!first) first = rc;
                insert = false;
            }
        }
        if (insert) {
            env.error_code = 0;
            int16_t rc = btree::insert_key(env, *ix, new_key, a.record_number);
            if (rc) {
                set_error_index(e.index_name);
                if (!first) first = rc;
            } else if (&e == ctl) {
                controlling_changed = true;
            }
        }
    }
    if (!first && controlling_changed && order_active) first = index_locate_current(env, a);
    a.record_appended = 0;
    env.error_code = first;
    return first;
}

int16_t AreaIndexState::close(Environment &env, WorkArea &a, bool free_list) {
    return close_list(env, a, free_list);
}
int16_t AreaIndexState::reopen(Environment &env, WorkArea &a) { return reopen_list(env, a); }
int16_t AreaIndexState::commit(Environment &env, WorkArea &a) { return commit_list(env, a); }
int16_t AreaIndexState::top(Environment &env, WorkArea &a) { return index_top(env, a); }
int16_t AreaIndexState::bottom(Environment &env, WorkArea &a) { return index_bottom(env, a); }
int16_t AreaIndexState::skip(Environment &env, WorkArea &a, int16_t count) {
    return index_skip(env, a, count);
}
int16_t AreaIndexState::locate_current(Environment &env, WorkArea &a) {
    return index_locate_current(env, a);
}

// The file clock renumbering visits the use stamp of every open index file.
void AreaIndexState::visit_file_stamps(StampVisitor visit, void *context) {
    if (!visit) return;
    for (IndexEntry &e : index_list) {
        IndexRecord *ix = record_of(e);
        if (ix && ix->index_file >= 0) visit(ix->index_file_stamp, context);
    }
}

}  // namespace vdb::index
