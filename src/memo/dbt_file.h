// The DBT memo file beside a table: opening it with its table and creating
// an empty one. Memo contents are read and written elsewhere in memo/.
#pragma once

#include <cstdint>

#include "engine/environment.h"
#include "engine/work_area.h"

namespace vdb::memo {

// Size of a memo block; block 0 is the header.
inline constexpr uint32_t kBlockSize = 512;

// Opens the memo file of an open table (its name with ".dbt", the table's
// sharing mode, read/write) and loads `memo next block` from the header.
// 208 (%D = the memo name) when it cannot be opened.
int16_t open_file(Environment &env, WorkArea &a);

// Closes the memo file; 0, or 37 when an in-memory file cannot be written.
int16_t close_file(WorkArea &a);

// Creates an empty memo file: one zero block whose first four bytes hold
// the next free block 1, then 0x1A (513 bytes). 206 when it cannot be
// created, 37 when it cannot be written (%D = path).
int16_t create_file(Environment &env, const char *path);

// Creates the empty memo file beside the table file table_path (its name
// with ".dbt"); 206 with %D = shown when that name does not fit.
int16_t create_beside(Environment &env, const char *table_path, const char *shown);

}  // namespace vdb::memo
