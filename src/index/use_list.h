// The list-wide index operations behind the table hooks: close, reopen and
// commit every index of an area.
#pragma once

#include <cstdint>

#include "engine/environment.h"
#include "engine/work_area.h"

namespace vdb::index {

// Writes back the pending record, detaches the area from a parent relation
// and closes every index file; with free_list also frees the range keys and
// the list and clears the order. Returns the first failure.
int16_t close_list(Environment &env, WorkArea &a, bool free_list);
// Reopens every entry of a kept list by its name; on a failure the whole
// list is closed and freed.
int16_t reopen_list(Environment &env, WorkArea &a);
// Releases every index (pages and header written) and commits its file.
int16_t commit_list(Environment &env, WorkArea &a);

}  // namespace vdb::index
