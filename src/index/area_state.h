// Per-work-area state of the index subsystem: the index list, the order and
// the ranges. Embedded in the work-area record.
#pragma once

#include <cstdint>

namespace vdb::index {

struct AreaIndexState {
    // Filled in by the index subsystem (index list, controlling order, ranges).
};

}  // namespace vdb::index
