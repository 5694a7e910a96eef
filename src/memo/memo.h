// Memo access for the layers above: the table code (DBGETFIELDDLL,
// DBSETMEMFIELDDLL, commit, open and close) and, through the table code,
// the interpreter. The DBT file itself is opened and created by dbt_file.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/environment.h"
#include "engine/work_area.h"

namespace vdb::memo {

// The memo name of a table: everything from the last "." of the last
// component replaced by ".dbt" (appended when there is none). False when it
// does not fit in out_size bytes.
bool memo_name(const char *table_name, char *out, size_t out_size);

// DBGETFIELDDLL for M, P and O fields: reads the memo starting at block into
// buffer (at most size bytes, never more) and returns the length the export
// returns.
uint32_t read_field(Environment &env, WorkArea &a, int field, uint32_t block, char *buffer,
                    uint32_t size);

// DBSETMEMFIELDDLL for M, P and O fields: stores length bytes of data as the
// memo of field (old_block is its current block) and gives the new block
// number in *new_block (0 = no content). The table code then replaces the
// field with the number. Returns 0 or an error code (%D set).
int16_t write_field(Environment &env, WorkArea &a, int field, const void *data,
                    uint32_t length, uint32_t old_block, uint32_t *new_block);

// fsync of the area's memo file (DBRESETDLL, commit after write): 0 or 37.
int16_t commit_file(Environment &env, WorkArea &a);

// The memo file's name for messages (empty when the area has none).
const char *file_name(const WorkArea &a);

}  // namespace vdb::memo
