// State checkers of the records every layer shares, for VDB_ASSERT at the
// entry and exit of the area drivers (engine/assert.h). Each returns true
// when the invariants written in the record's header hold.
#pragma once

#include "engine/work_area.h"

namespace vdb {

// An open work area: the buffers exist for its record length, every field
// lies inside the record after the deletion flag, what was read ahead fits
// its buffer, and the position is a record number or the end position of a
// table that has at most that many records. (Shared mode: the count may
// shrink under another program's pack; the position is not checked there.)
bool area_state_ok(const WorkArea &a, bool shared);

}  // namespace vdb
