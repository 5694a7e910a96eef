// State checkers of the records every layer shares, for VDB_ASSERT at the
// entry and exit of the area drivers (engine/assert.h). Each returns true
// when the invariants written in the record's header hold.
#pragma once

#include "engine/work_area.h"

namespace vdb {

// An open work area: the buffers exist for its record length, every field
// lies inside the record after the deletion flag (the open checks the
// header for that) and what was read ahead fits its buffer. The position is
// not an invariant: a table's count comes from its file, and a record past
// it may still be read, so a damaged file can never fail the check.
bool area_state_ok(const WorkArea &a);

}  // namespace vdb
