// Per-work-area state of the index subsystem: the index list, the order and
// the ranges. It is the area's `indexes` part, and implements what the table
// code asks of the indexes (engine/area_parts.h).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/area_parts.h"
#include "engine/limits.h"
#include "engine/work_area.h"
#include "veldadb.h"

namespace vdb::index {

struct IndexRecord;

// One open index of an area, in the order the names were given.
struct IndexEntry {
    char index_name[kPathSize] = {};  // full name as opened (path and extension applied)
    VDBHANDLE index_handle = 0;       // the index record
    VDBHANDLE range_low_key = 0;      // block of key size + 1 bytes, 0 = none
    VDBHANDLE range_high_key = 0;     // likewise
    uint16_t range_key_length = 0;    // compare length of the range keys, 0 = no range
    // The pair the index path of this index was last left on by a move
    // (path_recno 0: the path is empty). Used to find the place again when
    // the index changed since.
    uint32_t path_recno = 0;
    uint8_t path_key[256] = {};
};

struct AreaIndexState final : AreaIndexes {
    std::vector<IndexEntry> index_list;  // the index list; empty when none is open
    uint16_t index_count = 0;            // entries in the index list
    uint8_t indexes_open = 0;            // the index list is in use
    uint8_t order_active = 0;            // an index governs the order
    uint16_t current_order = 0;          // position of the controlling index
    // Shared mode, between lock_for_update() and unlock_after_update(): the
    // indexes whose lock the write back holds (empty when its keys do not
    // change), and whether lock_for_update() found every key unchanged (the
    // key update then has nothing to do).
    std::vector<IndexRecord *> update_held;
    uint8_t update_keys_same = 0;

    // The controlling entry, or null in natural order.
    IndexEntry *controlling() {
        if (!order_active || current_order >= index_list.size()) return nullptr;
        return &index_list[current_order];
    }
    const IndexEntry *controlling() const {
        if (!order_active || current_order >= index_list.size()) return nullptr;
        return &index_list[current_order];
    }
    // The entry at a host position, or null when there is none.
    IndexEntry *entry(int position) {
        if (!indexes_open || position < 0 || position >= index_count ||
            static_cast<size_t>(position) >= index_list.size())
            return nullptr;
        return &index_list[static_cast<size_t>(position)];
    }

    // What the table code asks of the indexes (index/area_indexes.cpp).
    bool in_use() const override { return indexes_open != 0; }
    bool governs_order() const override { return order_active != 0; }
    int16_t update_keys(Environment &env, WorkArea &a) override;
    int16_t lock_for_update(Environment &env, WorkArea &a) override;
    int16_t unlock_after_update(Environment &env, WorkArea &a) override;
    int16_t close(Environment &env, WorkArea &a, bool free_list) override;
    int16_t reopen(Environment &env, WorkArea &a) override;
    int16_t commit(Environment &env, WorkArea &a) override;
    int16_t top(Environment &env, WorkArea &a) override;
    int16_t bottom(Environment &env, WorkArea &a) override;
    int16_t skip(Environment &env, WorkArea &a, int16_t count) override;
    int16_t locate_current(Environment &env, WorkArea &a) override;
    void visit_file_stamps(StampVisitor visit, void *context) override;
};

// The index part of an area, created empty when the area has none yet.
inline AreaIndexState &state(WorkArea &a) {
    if (!a.indexes) a.indexes = std::make_unique<AreaIndexState>();
    return static_cast<AreaIndexState &>(*a.indexes);
}
// The index part for reading: an empty one when the area has none.
inline const AreaIndexState &state(const WorkArea &a) {
    static const AreaIndexState empty;
    return a.indexes ? static_cast<const AreaIndexState &>(*a.indexes) : empty;
}

}  // namespace vdb::index
