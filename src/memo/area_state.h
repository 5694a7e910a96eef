// Per-work-area state of the memo subsystem: the DBT file beside the table.
// It is the area's `memo` part; only src/memo/ reads or changes it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/area_parts.h"
#include "engine/file_layer.h"
#include "engine/limits.h"
#include "engine/work_area.h"

namespace vdb::memo {

struct AreaMemoState final : AreaPart {
    OpenFile memo_file;
    uint32_t memo_next_block = 0;
    bool header_damage_reported = false;   // a damaged next free block was reported
    // A file held exclusively is ours alone: once its header has been
    // checked, memo_next_block is the next free block and the header is
    // written back at commit and close only (header_dirty: it lags behind).
    bool next_known = false;
    bool header_dirty = false;
    // Exclusive files on disk: window_bytes bytes from window_at on, as
    // last read. The memos of a walk lie one after another: while reads
    // follow each other (the next memo starts where the last one ended,
    // last_end), the window grows to take many memos per read.
    uint64_t window_at = 0;
    uint32_t window_bytes = 0;
    uint32_t window_span = 0;
    uint64_t last_end = 0;
    std::vector<uint8_t> window;
    // The image of the last record written, kept to spare an allocation
    // per write.
    std::vector<uint8_t> write_image;
    char memo_file_name[kPathSize] = {};
};

// Forgets what the memo layer knows of the file's contents (the file was
// opened again, replaced or written behind the layer's back).
inline void forget_contents(AreaMemoState &m) {
    m.next_known = false;
    m.header_dirty = false;
    m.window_bytes = 0;
}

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
