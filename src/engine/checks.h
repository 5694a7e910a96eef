// State checkers of the records every layer shares, for VDB_ASSERT at the
// entry and exit of the area drivers (engine/assert.h). Each returns true
// when the invariants written in the record's header hold.
#pragma once

#include "engine/work_area.h"

namespace vdb {

// An open work area: the buffers exist for its record length, every field
// lies inside the record after the deletion flag and what was read ahead
// fits its buffer. With check_position, also that an area that is not at
// its end stands on a record the table holds: true after a move (not in
// shared mode, where another program may cut the table); a rewrite may leave
// the old position until the next move.
bool area_state_ok(const WorkArea &a, bool check_position);

}  // namespace vdb
