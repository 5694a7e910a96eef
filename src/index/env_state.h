// Per-environment state of the index subsystem: the page cache shared by all
// open indexes of the environment, and the state of an index build.
// The environment's `index_part`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/area_parts.h"
#include "engine/environment.h"
#include "engine/limits.h"
#include "veldadb.h"

namespace vdb::index {

inline constexpr uint32_t kCachePageSize = 1024;

// One cached page. A slot belongs to the index whose own handle is `owner`
// (0 = free) from the moment it is read or created until it is reused or its
// index is released.
struct PageSlot {
    uint16_t update_stamp;   // the index's update count when read or created
    uint32_t page_offset;    // offset of the page in its file
    VDBHANDLE owner;         // own handle of the index record; 0 = free
    uint16_t use_stamp;      // page cache clock at the last use; 0 = never used
    uint8_t dirty;           // 255 when the page differs from the file
    uint8_t page[kCachePageSize];
};

struct EnvIndexState final : EnvPart {
    ~EnvIndexState() override;

    // Page cache: `slot_count` slots in one zero-filled block. Allocated by
    // the first index operation (with the environment's page cache size,
    // at least one slot), freed by free_page_cache.
    VDBHANDLE page_cache_handle = 0;
    PageSlot *page_cache = nullptr;      // address of the block
    uint16_t page_cache_clock = 0;       // LRU clock
    uint16_t page_cache_flags = 0;       // allocation flags (bookkeeping)
    uint16_t slot_count = 0;             // slots in the block
    uint16_t last_hit = 0;               // slot of the last page found: tried first
    // Constant-time lookups for caches of any size: the slot of each cached
    // page by (owner, page offset), and the slots in eviction order (a list
    // through lru_prev/lru_next; index slot_count is its head and tail),
    // kept in the order the use stamps give.
    std::unordered_map<uint64_t, uint16_t> slot_of;
    std::vector<uint16_t> lru_prev, lru_next;

    // The directory whose dead build temporaries an index open removed
    // last (build.h, remove_dead_temporaries).
    std::string temporaries_checked_in;

    // Build state, valid only while an index is being built.
    uint16_t build_key_size = 0;
    int16_t temp_file_created = 0;
    int temp_file = -1;                  // file handle of the run file
    uint16_t block_count = 0;
    uint16_t run_buffers = 0;
    uint32_t block_items = 0;
    uint32_t block_bytes = 0;
    char temp_file_name[kPathSize] = {};
    char merge_file_name[kPathSize] = {};
    // Budget the build uses instead of the platform's largest-free-block
    // answer when not 0 (tests force small runs with it).
    uint32_t memory_budget_override = 0;
    // Memory the build's sort may use (run buffers, output and read buffers)
    // when no override is set: runs as large as this allows are sorted in
    // memory, and the blocks they leave in the run file are merged in one
    // pass while the build is filling the tree.
    uint32_t build_memory_budget = 16u * 1024u * 1024u;
};

// Frees the environment's page cache (setting 6, DBTHEENDDLL). Dirty pages
// are not written: callers release every index first.
void free_page_cache(struct EnvIndexState &state);

// The index part of an environment, created when first needed.
inline EnvIndexState &env_state(Environment &env) {
    if (!env.index_part) env.index_part = std::make_unique<EnvIndexState>();
    return static_cast<EnvIndexState &>(*env.index_part);
}
// Frees the page cache of an environment that has one (setting 6,
// DBTHEENDDLL).
void free_page_cache(Environment &env);

}  // namespace vdb::index
