// Per-work-area state of an SQL binding. Embedded in the work-area record.
#pragma once

#include <cstdint>

namespace vdb::sql {

struct AreaSqlState {
    // Filled in by the SQL subsystem (driver, channels, query texts, row cache).
};

}  // namespace vdb::sql
