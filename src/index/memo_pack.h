// Packing an area's memo file with what the memo layer needs from above it:
// the record cipher of the table layer and the progress window.
#pragma once

#include <cstdint>

#include "engine/environment.h"
#include "engine/work_area.h"

namespace vdb::index {

// The work of DBPACKMEMODLL (and of the PACKMEMO built-in) on area a: the
// pending record written back, then the memo file rewritten with only the
// memos the records use. 0 or the error code (543 for an SQL area).
int16_t pack_memo(Environment &env, WorkArea &a);

}  // namespace vdb::index
