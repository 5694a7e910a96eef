// The index record: everything the engine keeps about one open index file.
//
// Created by the open and create operations of index use (keys, order) and by
// the index build; lives behind a handle of kind mem::Kind::IndexRecord, and
// that handle (own_handle) identifies the index's pages in the page cache.
//
// Shared by both halves of the index subsystem:
//  - the B-tree (btree.h) reads and writes header, path, file fields;
//  - index use compiles the key expression into compiled_key and sets
//    key_type, key_flags and the key size fields of the header.
#pragma once

#include <cstdint>

#include "engine/file_layer.h"
#include "engine/limits.h"
#include "index/ntx_format.h"
#include "veldadb.h"

namespace vdb::index {

inline constexpr size_t kCompiledKeySize = 256;

// One level of the index path: a page and a position inside it.
struct PathLevel {
    uint32_t page = 0;
    int16_t position = 0;
};

struct IndexRecord {
    VDBHANDLE own_handle = 0;           // handle of this record; page cache owner
    NtxHeader header;                   // copy of the header page
    uint8_t header_changed = 0;         // 255 when the copy differs from the file
    OpenFile index_file;                // the index file (disk or "@" in memory)
    uint16_t index_file_stamp = 0;      // use stamp of the file layer
    char index_file_name[kPathSize] = {};  // full name of the file
    uint32_t end_offset = 0;            // where the next appended page goes
    uint8_t compiled_key[kCompiledKeySize] = {};  // key expression bytecode
    char key_type = 'C';                // "C", "N", "R", "D" or "L"
    PathLevel index_path[kPathLevels];  // from the root down
    uint16_t path_depth = 0;            // levels in use
    uint8_t key_flags = 0;              // numeric field flag of the compiled key
    int16_t exclusive = 0;              // the environment's `exclusive` at open
    uint16_t index_open_mode = 0;       // sharing bits used to open the file
    // Value of header.update_count when the index path was last set; the
    // path is stale when it differs (see btree::path_stale).
    uint16_t path_update_count = 0;
    // Shared mode: how many times the index lock is held by this record (a
    // whole operation inside a key update that holds it already).
    uint16_t lock_depth = 0;
    // Shared mode: header bytes 2..11 changed under the index lock and are
    // not written yet; the end of the lock's outermost level writes them.
    uint8_t volatile_pending = 0;
    // Shared mode: the pages changed under the index lock, in the order they
    // first changed; the end of the lock's outermost level writes each of
    // them once (a page changed twice in one key update, by the delete of
    // the old key and the insert of the new one, reaches the file once).
    // When the list is full a page is written at once, as without the lock.
    static constexpr int kHeldPageMax = 48;
    uint32_t held_pages[kHeldPageMax] = {};
    uint8_t held_count = 0;
    // What this process's own changes added to the update count since the
    // index's cached pages were stamped: a cached page is current when its
    // update stamp plus this shift is the header's update count (so that a
    // change costs the same whatever the size of the cache).
    uint16_t stamp_shift = 0;
    // The code of the last failure of a B-tree operation on this index: set
    // with the error context by every failure, cleared when an operation
    // begins. Operations that return a record number or a page say their
    // failure here (their 0 or null alone cannot tell "none" from "failed").
    int16_t fault = 0;
    // The "being changed" mark (ntx_format.h): this record set it and holds
    // liveness slot `liveness_slot`; or the open found it set by a program
    // that no longer runs (the index is out of step with its table).
    uint8_t changing_held = 0;
    int16_t liveness_slot = -1;
    uint8_t abandoned = 0;
};

// The invariants of an index record that the B-tree itself keeps (the
// file's own bytes are checked where they are read, never asserted): for
// VDB_ASSERT at the entry and exit of its operations. The index path stays
// within its levels, the lock is nested only to a small depth, and the fault
// holds a code or 0.
inline bool index_state_ok(const IndexRecord &ix) {
    if (ix.path_depth > kPathLevels) return false;
    if (ix.lock_depth > 64) return false;
    if (ix.held_count > IndexRecord::kHeldPageMax || (ix.held_count && !ix.lock_depth)) return false;
    if (ix.fault < 0) return false;
    return true;
}

// Creates a zero-filled record (file handle -1) with own_handle set.
// Returns the handle, 0 when out of memory (the caller reports 47).
VDBHANDLE new_index_record(IndexRecord **out);

// The record behind a handle, or null for a null, freed, forged or other
// kind of handle.
IndexRecord *index_record_of(VDBHANDLE h);

// Frees the record (does not close its file).
void free_index_record(VDBHANDLE h);

}  // namespace vdb::index
