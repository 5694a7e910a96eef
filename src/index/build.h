// Building an index in bulk: keys of every record, sorted runs, merges
// through temporary files "$TXXXXXX", and the B-tree filled bottom-up.
#pragma once

#include <cstdint>

#include "engine/environment.h"
#include "veldadb/errors.h"
#include "engine/work_area.h"
#include "index/use.h"

namespace vdb::index {

// Function numbers of the build exports.

// Builds the index file name over every record of area a. The caller has
// closed the area's indexes (or the one being rebuilt), made sure the page
// cache exists and switched `shared` off. On failure neither the index file
// nor a temporary file is left behind. 0 or the error code.
int16_t build_index(Environment &env, WorkArea &a, const char *name, const char *expression);

// DBINDEXDLL's and DBREINDEXDLL's work on area a (without the report).
int16_t index_area(Environment &env, WorkArea &a, const char *name, const char *expression);
int16_t reindex_area(Environment &env, WorkArea &a);

// Removes the temporaries of builds that ended before they were done
// ("$TXXXXXX" and "$TXXXXXX.ntx" that no program holds) in the directory
// of index_name; once per directory in a row (an open of the next index in
// the same directory looks no more).
void remove_dead_temporaries(Environment &env, const char *index_name);

}  // namespace vdb::index
