// Opening and closing the index files of a work area, and the helpers the
// order, seek and navigation code share.
#pragma once

#include <cstdint>

#include "engine/environment.h"
#include "engine/work_area.h"
#include "index/area_state.h"
#include "index/index_record.h"

namespace vdb::index {

// Opens the index file `name` (default extension ".ntx", then the path list)
// for area a and compiles its key expression. Returns the handle of the new
// index record, or 0 with *code set (12, 36, 20, 47 or an expression
// error; code may be null); nothing stays open on failure.
VDBHANDLE open_index(Environment &env, WorkArea &a, const char *name, int16_t *code = nullptr);

// Releases the index's pages, closes its file (24) and frees the record.
int16_t close_index(Environment &env, VDBHANDLE handle);

// Makes the empty index file `name` (name rule applied) for the key
// expression over area a's records: header and an empty root page, then
// closes it again. 47, 20 or an expression error, 58 (in use), 16.
int16_t create_index_file(Environment &env, WorkArea &a, const char *name,
                          const char *expression);

// DBUSEINDEXDLL's work on area a: closes the old list and opens the
// blank-separated names (null or blank: none), then moves to the first
// record of the new order.
int16_t use_indexes(Environment &env, WorkArea &a, const char *names);

// DBINDEXCOUNTDLL: the number of indexes in use (0 when none).
int16_t open_count(const WorkArea &a);

// The index record of a list entry, or null.
inline IndexRecord *record_of(const IndexEntry &e) { return index_record_of(e.index_handle); }

// The controlling entry and its index record, or null in natural order.
struct Controlling {
    IndexEntry *entry = nullptr;
    IndexRecord *ix = nullptr;
    explicit operator bool() const { return ix != nullptr; }
};
Controlling controlling(WorkArea &a);

}  // namespace vdb::index
