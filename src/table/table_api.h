// Internal interface of the table subsystem: opening and closing areas,
// reading, positioning and writing records, the record cipher, locks and
// field lookup. Other subsystems (indexes, expressions, memos, SQL, the
// built-ins) call these instead of touching the DBF file themselves.
//
// Conventions: functions that can fail return 0 or an error code (those
// that return a value take an `int16_t &code`); they set the error context
// (%D, %F, %W, %L) before returning a code, but never store or report it:
// that is the export frame's job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/environment.h"
#include "engine/work_area.h"

namespace vdb::table {

// ---- Areas ---------------------------------------------------------------

// DBUSEDLL's work on the current area: closes what it held, then opens the
// table (default extension ".dbf", path list, "@" for an in-memory file) and
// positions on the first visible record. An empty or null name only closes.
int16_t open_table(Environment &env, const char *name);

// Closes the table of area n and frees its record (0 when the area is free).
// The selection is not changed.
int16_t close_area(Environment &env, int n);

// Closes area n's files but keeps its record alive (DBPUSHDLL's step); the
// slot is emptied. Returns the close result.
int16_t detach_area(Environment &env, int n);

// DBPOPDLL's step: reopens a detached area's table, memo and index files
// (recount in shared mode); the caller places the area in its slot.
int16_t reattach_files(Environment &env, WorkArea &a);

// DBCLOSEDLL's work: closes every area in order and restores the selection;
// the result is the last area's. Used by DBTHEENDDLL.
int16_t close_all(Environment &env);

// DBRESETDLL's work on one area: write back, header count, fsync of the
// table, indexes and memo.
int16_t reset_area(Environment &env, WorkArea &a);
// DBRESETALLDLL's work: reset every area, stopping at the first failure.
int16_t reset_all(Environment &env);

// The area of slot n with the export checks: 68 (%L = n) when n is out of
// range, 64 (%W = n) when the slot is free. Null on failure, code in *code.
WorkArea *checked_area(Environment &env, int n, int16_t *code);

// DBPUSHDLL's work: detaches the current area and returns its record's
// handle (0 for a free area); DBPOPDLL's work: closes the current area and
// reattaches the record of h there (the caller then positions it).
VDBHANDLE push_area(Environment &env);
int16_t pop_area(Environment &env, VDBHANDLE h);

// Settings 5 (`commit after write`), 16 (`at beginning`) and 17 (`at end`)
// of the current table a, after the current-table step passed. With set the
// value is stored and the previous one returned; without, the value is
// returned.
int16_t table_setting(Environment &env, WorkArea &a, int16_t setting, bool set, int16_t value);

// ---- Record state ----------------------------------------------------------

// An active record: not at beginning or end, record number in 1..count.
bool active_record(const WorkArea &a);

// Writes buffer A back when `record changed` (record, then the index key
// update, then previous record, then the optional commit). With
// release_header_lock the header lock of an insert is released after the
// record is written.
int16_t write_back(Environment &env, WorkArea &a, bool release_header_lock = false);

// Writes buffer A as record n (point form, enciphered, restored after).
int16_t write_record(Environment &env, WorkArea &a, uint32_t n);
// Forgets the records read ahead (after the area's own writes and closes).
void drop_read_ahead(WorkArea &a);
// A hint that record n is read soon: while the area reads through a view of
// its file, the record's bytes are asked into the processor's cache (an
// index walk names the records of the pairs ahead). No effect otherwise.
void prefetch_record(WorkArea &a, uint32_t n);

// The commit of DBRESETDLL without its write back: header count, fsync of
// the table, the indexes and the memo file.
int16_t commit_files(Environment &env, WorkArea &a);

// Writes `record count` into the header (recount first in shared mode),
// never more than the records the file holds whole.
int16_t write_count(Environment &env, WorkArea &a);
// Writes `record count` into the header as it is.
int16_t write_header_count(Environment &env, WorkArea &a);
// The count the file's header holds now (read from the file): 0 or 36
// (SQL areas: 543).
int16_t header_count(Environment &env, WorkArea &a, uint32_t &count);
// Whole records in the table file after the header (from its size).
uint32_t records_in_file(Environment &env, WorkArea &a);

// Shared mode: the record count as the file gives it, the whole records
// after the header, counted in the header or not yet (the area driver's
// recount: no-op for SQL areas).
void recount(Environment &env, WorkArea &a);

// Makes sure the table file is open (reopens it by name) and stamps it (the
// area driver's ensure_open).
int16_t ensure_open(Environment &env, WorkArea &a);

// Loads record n into buffer A: write back, read, decipher, decimal comma,
// copy to previous record, record number = n, then position the children
// (when force_relations, or skip deleted is off, or the record is live).
// A short read gives 36 (%D = table file name) and changes nothing.
int16_t read_record(Environment &env, WorkArea &a, uint32_t recno, bool force_relations = false);

// The visibility test of the current record: skip deleted, host filter
// function, filter expression, in that order.
bool visible(Environment &env, WorkArea &a);

// The end position: buffer A and previous record blank, children positioned.
void set_end(Environment &env, WorkArea &a);

// ---- Moves (the work of the navigation exports, without frame/report) ------
// Each runs the common frame's write back and flag reset itself and takes the
// end position when a flag ends up set. They call the area's driver.
int16_t go_top(Environment &env, WorkArea &a);
int16_t go_bottom(Environment &env, WorkArea &a);
int16_t skip(Environment &env, WorkArea &a, int16_t count);
int16_t go_to(Environment &env, WorkArea &a, uint32_t recno);
// DBREFRESHDLL on an area standing on a record: reads it again.
int16_t refresh(Environment &env, WorkArea &a);

// ---- Changing records (the work of the writing exports, no report) ----------

// DBAPPENDDLL: a blank record at the end (header lock in shared mode).
int16_t append_blank(Environment &env, WorkArea &a);
// DBINSERTDLL (from_work_buffer) and DBINSERTRECORDDLL (buffer A as it is).
int16_t insert_record(Environment &env, WorkArea &a, bool from_work_buffer);
// DBREPLACEDLL: the text into field f, blank-padded (70, 94).
int16_t replace_field(Environment &env, WorkArea &a, int f, const char *text);
// DBUPDATEBUFFERDLL / DBUPDATEFROMWRKDLL (70).
int16_t update_buffer(Environment &env, WorkArea &a, bool from_work_buffer);
// DBUPDATEDDLL: buffer A differs from the previous record.
bool buffer_updated(const WorkArea &a);
// DBDELETEDLL (deleted) / DBRECALLDLL: count records marked in the current order.
int16_t mark_records(Environment &env, WorkArea &a, int16_t count, bool deleted);
// DBRECCOUNTDLL: write back, recount in shared mode, the count; the write
// back's code in *code when given.
uint32_t record_count(Environment &env, WorkArea &a, int16_t *code = nullptr);
// DBGETFIELDDLL: the field (memo fields: the memo) into buffer; a failure
// (94, memo errors) in *code when given.
int32_t get_field(Environment &env, WorkArea &a, int f, char *buffer, uint32_t size, int16_t *code = nullptr);
// DBSETMEMFIELDDLL: memo fields through the memo write, others as a text.
int16_t set_field(Environment &env, WorkArea &a, int f, const void *data, uint32_t length);
// DBBLANKDLL / DBWRKBLANKDLL.
void blank_buffer(Environment &env, WorkArea &a);
void blank_work_buffer(Environment &env, WorkArea &a);
// DBMOVECORRDLL: fields of the same name and type, source to destination.
void move_corresponding(Environment &env, WorkArea &destination, const WorkArea &source);
// DBFIELDDEFDLL's text for one field ("NAME N  10   2 ").
void field_definition(const FieldDesc &f, char *out, size_t size);

// DBLOCKDLL / DBUNLOCKDLL on the current record.
int16_t lock_record(Environment &env, WorkArea &a);
int16_t unlock_record(Environment &env, WorkArea &a);

// ---- Fields -----------------------------------------------------------------

// The first field whose name equals name ignoring ASCII case, or -1.
int field_index(const WorkArea &a, const char *name);
// Field f when 0 <= f < field count, else null.
const FieldDesc *field_at(const WorkArea &a, int f);

// Numbers of buffer rec to the file form (point) or to the buffer form of
// `decimal comma` (comma). No-ops when decimal comma is off.
void to_point_form(Environment &env, WorkArea &a, uint8_t *rec);
// One numeric field's text from the buffer form back to the file form: the
// first decimal character becomes "." and the grouping characters of the
// digits before it close up toward it; nothing else moves.
void field_to_point_form(char *text, uint32_t width);
void to_comma_form(Environment &env, WorkArea &a, uint8_t *rec);

// ---- Buffers ----------------------------------------------------------------

// Pins (locks one level of) buffer A, previous record and work buffer.
void pin(WorkArea &a);
void unpin(WorkArea &a);

// The one buffer-pin guard: the area's buffers pinned for a scope.
class BufferPin {
public:
    explicit BufferPin(WorkArea &a) : a_(a) { pin(a_); }
    ~BufferPin() { unpin(a_); }
    BufferPin(const BufferPin &) = delete;
    BufferPin &operator=(const BufferPin &) = delete;

private:
    WorkArea &a_;
};
// The pin count of buffer A (0 when not pinned by anyone).
int pin_count(const WorkArea &a);

// ---- Locks ------------------------------------------------------------------

// Lock item n of the table (0 = header, else a record). Outside shared mode
// succeeds at once. A record lock that fails gives 42; the header lock
// retries until it succeeds (endless-lock message after 10,001 failures).
int16_t lock_item(Environment &env, WorkArea &a, uint32_t n);
void unlock_item(Environment &env, WorkArea &a, uint32_t n);

// ---- Names and creation -------------------------------------------------------

// Default extension (added when no "." follows the last "/" or "\\") and the
// path list lookup, into out (out_size bytes). False when it does not fit.
bool resolve_name(const Environment &env, const char *name, const char *extension, char *out,
                  size_t out_size);

// Parses a field list into 32-byte descriptors (48, 49, 50, 52).
int16_t parse_field_list(Environment &env, const char *list, std::vector<uint8_t> &descriptors,
                         uint32_t *record_length, bool *has_memo);
// DBCREATEDLL's work (no report). The table is not opened.
int16_t create_table(Environment &env, const char *name, const char *field_list);
// DBCOPYSTRUCTDLL's work: an empty table with a's header (and memo file).
int16_t copy_structure(Environment &env, WorkArea &a, const char *name);

}  // namespace vdb::table
