// Memo access for the layers above: the table code (DBGETFIELDDLL,
// DBSETMEMFIELDDLL, commit, open and close) and, through the table code,
// the interpreter. The DBT file itself is opened and created by dbt_file.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/environment.h"
#include "engine/work_area.h"

namespace vdb::memo {

// The memo name of a table: everything from the last "." of the last
// component replaced by ".dbt" (appended when there is none). False when it
// does not fit in out_size bytes.
bool memo_name(const char *table_name, char *out, size_t out_size);

// The block number a memo field's bytes hold: digits, with blanks (or NUL
// bytes) before and after them. Anything else, a number too large for 32
// bits or no digits at all is 0: no memo, so that a damaged field reads as
// an empty memo and a write never starts from it.
uint32_t field_block(const uint8_t *field, uint32_t width);

// DBGETFIELDDLL for M, P and O fields: reads the memo starting at block into
// buffer (at most size bytes, never more) and returns the length the export
// returns; a failure (40, 47, ...) in *code when code is given.
uint32_t read_field(Environment &env, WorkArea &a, int field, uint32_t block, char *buffer,
                    uint32_t size, int16_t *code = nullptr);

// DBSETMEMFIELDDLL for M, P and O fields: stores length bytes of data as the
// memo of field (old_block is its current block) and gives the new block
// number in *new_block (0 = no content). The table code then replaces the
// field with the number. Returns 0 or an error code (%D set).
int16_t write_field(Environment &env, WorkArea &a, int field, const void *data,
                    uint32_t length, uint32_t old_block, uint32_t *new_block);

// The raw record of a memo (without its 0x1A): what picture and OLE values
// are decoded from. 0, or 40 (%D = table file name) when its header is
// missing.
int16_t read_bytes(Environment &env, WorkArea &a, uint32_t block, char type, std::vector<uint8_t> *out);

// Stores record bytes (without the 0x1A) for field by the allocation rule,
// counting blocks by write_length (and never fewer than the bytes need);
// *new_block as for write_field. Empty bytes give block 0.
int16_t write_bytes(Environment &env, WorkArea &a, int field, const uint8_t *bytes, uint32_t size,
                    uint64_t write_length, uint32_t old_block, uint32_t *new_block);

// fsync of the area's memo file (DBRESETDLL, commit after write): 0 or 37.
int16_t commit_file(Environment &env, WorkArea &a);


}  // namespace vdb::memo
