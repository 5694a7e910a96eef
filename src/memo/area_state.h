// Per-work-area state of the memo subsystem: the DBT file beside the table.
// It is the area's `memo` part; only src/memo/ reads or changes it.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/area_parts.h"
#include "engine/file_layer.h"
#include "engine/limits.h"
#include "engine/work_area.h"

namespace vdb::memo {

struct AreaMemoState final : AreaPart {
    OpenFile memo_file;
    uint32_t memo_next_block = 0;
    bool header_damage_reported = false;   // a damaged next free block was reported
    char memo_file_name[kPathSize] = {};
};

// The memo part of an area, created empty when the area has none yet.
inline AreaMemoState &state(WorkArea &a) {
    if (!a.memo) a.memo = std::make_unique<AreaMemoState>();
    return static_cast<AreaMemoState &>(*a.memo);
}
// The memo part for reading: an empty one when the area has none.
inline const AreaMemoState &state(const WorkArea &a) {
    static const AreaMemoState empty;
    return a.memo ? static_cast<const AreaMemoState &>(*a.memo) : empty;
}

// The invariant the memo layer keeps: a memo file is open only for a table
// that has memo fields (the file's own bytes are checked where they are
// read, never asserted). For VDB_ASSERT at the memo writes.
inline bool memo_state_ok(const WorkArea &a) {
    const AreaMemoState &m = state(a);
    return a.has_memo || (!m.memo_file.is_open());
}

}  // namespace vdb::memo
