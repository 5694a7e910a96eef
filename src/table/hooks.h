// The points where the index, filter/relation, memo and SQL subsystems plug
// into the table code. Each function is declared in its subsystem's
// namespace; src/table/hooks_fallback.cpp gives a weak definition that does
// the table-only thing, and the subsystem's own strong definition replaces
// it at link time. Signatures here are stable: change them only together
// with every implementer.
//
// Common rules: hooks return 0 or an error code and set the error context
// themselves; they never report (the calling export does). The area passed
// is always a DBF or SQL area that holds an open table; buffers are pinned.
#pragma once

#include <cstdint>

#include "engine/environment.h"
#include "engine/work_area.h"

namespace vdb::table {

// Settings of DBSETDLL/DBGETDLL that belong to the current table a: 5
// (`commit after write`), 16 (`at beginning`) and 17 (`at end`). The
// environment exports run the current-table step and the report, then call
// this. With set the value is stored and the previous one returned; without,
// the current value is returned. Defined by the table subsystem (the engine
// frame keeps a weak stand-in with the same signature).
int16_t table_setting(Environment &env, WorkArea &a, int16_t setting, bool set, int16_t value);

}  // namespace vdb::table

namespace vdb::index {

// Whether the index list is in use and whether an index governs the order
// are read from a.index.indexes_open and a.index.order_active.

// The key update of a write back, called right after the record was written
// (whether or not the write succeeded) and only when a.index.indexes_open.
// Old keys come from a.previous_record, new keys from a.record_buffer (both
// in buffer form); when a.record_appended the keys are inserted, not
// replaced. Repositions the controlling index on the record. The table code
// clears record_appended and copies buffer A to previous record afterwards.
// Fallback: 0.
int16_t update_keys(Environment &env, WorkArea &a);

// Closes every index file of the area. With free_list the index list, its
// range keys and the order fields are freed too (close); without, the list
// stays for reopen_indexes (DBPUSHDLL). Returns the first failure.
// Fallback: 0.
int16_t close_indexes(Environment &env, WorkArea &a, bool free_list);

// Reopens every index of the kept index list by name (DBPOPDLL).
// Fallback: 0.
int16_t reopen_indexes(Environment &env, WorkArea &a);

// DBRESETDLL: releases every open index (writes changed pages and header)
// and commits its file; stops at the first failure. Fallback: 0.
int16_t commit_indexes(Environment &env, WorkArea &a);

// Index-order moves, called only when a.index.order_active. The table code has
// already written back the pending record and cleared both flags; the hook
// reads records with table::read_record, tests table::visible, sets
// at_end/at_beginning as the move ends; the table code then takes the end
// position when a flag is set. Fallback: never called; returns 0.
int16_t order_top(Environment &env, WorkArea &a);
int16_t order_bottom(Environment &env, WorkArea &a);
int16_t order_skip(Environment &env, WorkArea &a, int16_t count);

// Puts the controlling index position on the current record (after
// DBGOTODLL and DBLOCKDLL read it): builds its key from buffer A and locates
// (key, record number); 80 (%I, %D) when the located record differs.
// Called only when a.index.order_active. Fallback: 0.
int16_t locate_current(Environment &env, WorkArea &a);

// ---- Filters and relations ----------------------------------------------

// The filter part of the visibility test, after the deletion test: the host
// filter function (called with the area current) and then the filter
// expression. Fallback: calls a.filter_function when set (returns false on
// 0) and accepts otherwise.
bool filter_accepts(Environment &env, WorkArea &a);

// Positions the child areas of a after a record (or the end position)
// became current. Fallback: nothing.
void position_children(Environment &env, WorkArea &a);

// Clears the area's own relations (DBCLEARRELATIONDLL's work) and, when
// a.is_child, removes the parent's relation to it. Called by close and
// push before the write back. Fallback: 0.
int16_t clear_relations(Environment &env, WorkArea &a);
int16_t detach_from_parent(Environment &env, WorkArea &a);

// Frees the filter expression and filter code blocks on close.
// Fallback: frees both handles and clears the fields.
void free_filter(WorkArea &a);

}  // namespace vdb::index

namespace vdb::memo {

// DBGETFIELDDLL for M, P and O fields: reads the memo starting at block into
// buffer (at most size bytes, never more) and returns the length the export
// returns. Fallback: writes an empty text when size > 0, returns 0.
uint32_t read_field(Environment &env, WorkArea &a, int field, uint32_t block, char *buffer,
                    uint32_t size);

// DBSETMEMFIELDDLL for M, P and O fields: stores length bytes of data as the
// memo of field (old_block is its current block) and gives the new block
// number in *new_block (0 = no content). The table code then replaces the
// field with the number. Fallback: block 0 for empty data, else error 208
// (no memo support linked).
int16_t write_field(Environment &env, WorkArea &a, int field, const void *data,
                    uint32_t length, uint32_t old_block, uint32_t *new_block);

}  // namespace vdb::memo

namespace vdb::sql {

// Write back of an SQL area (the SQL update). Fallback: 543.
int16_t write_back(Environment &env, WorkArea &a);
// Navigation of an SQL area: row cache moves. Fallback: 543.
int16_t go_top(Environment &env, WorkArea &a);
int16_t go_bottom(Environment &env, WorkArea &a);
int16_t skip(Environment &env, WorkArea &a, int16_t count);
int16_t go_to(Environment &env, WorkArea &a, uint32_t recno);
int16_t refresh(Environment &env, WorkArea &a);
// Insert of buffer A as a new row; delete of the current row. Fallback: 543.
int16_t insert(Environment &env, WorkArea &a);
int16_t delete_row(Environment &env, WorkArea &a);
// Blanks buffer A (for_work_buffer false) or the work buffer the SQL way.
// Fallback: blanks record length bytes.
void blank(Environment &env, WorkArea &a, bool for_work_buffer);
// Marks field f as updated (DBREPLACEDLL). Fallback: nothing.
void mark_updated(Environment &env, WorkArea &a, int field);
// Closes the channels and frees the SQL texts and row buffer. Fallback: 0.
int16_t close(Environment &env, WorkArea &a);

}  // namespace vdb::sql
