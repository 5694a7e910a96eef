// Per-environment state of the index subsystem: the page cache and the
// state of an index build. Embedded in the environment record.
#pragma once

#include <cstdint>

namespace vdb::index {

struct EnvIndexState {
    // Filled in by the index subsystem (page cache, build state).
};

// Frees the environment's page cache (setting 6, DBTHEENDDLL).
void free_page_cache(struct EnvIndexState &state);

}  // namespace vdb::index
