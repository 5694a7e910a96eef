// Operations that rewrite a whole table: pack, zap and the structure
// change, and the fixed-position text export and import.
//
// Every rewrite builds the new files beside the originals (the table,
// its indexes and, when it changes, the memo file), flushes them, and then
// switches over through a switch journal: the list of renames and removals
// is written beside the table and flushed before the first rename, so that
// an interrupted switch is finished by finish_switch() when the table is
// next opened (or next rewritten). A failure before the journal is
// complete leaves every original as it was and removes the new files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/environment.h"
#include "engine/work_area.h"
#include "veldadb/errors.h"

namespace vdb::table {

// Function numbers of the exports.
inline constexpr int kFnPack = VDB_FN_DBPACK;
inline constexpr int kFnZap = VDB_FN_DBZAP;
inline constexpr int kFnCopyToText = VDB_FN_DBCOPYTOTEXT;
inline constexpr int kFnAppendFromText = VDB_FN_DBAPPENDFROMTEXT;
inline constexpr int kFnModifyStructure = VDB_FN_DBMODIFYSTRUCT;

// One open index of an area: its full file name and key expression.
struct IndexSpec {
    std::string file_name;
    std::string expression;
};

// What the rewrites need from the layers above the table code (the index
// subsystem and its progress window). The composition that calls a rewrite
// passes an implementation.
class RewriteServices {
public:
    virtual ~RewriteServices() = default;
    // The area's open indexes, in list order.
    virtual std::vector<IndexSpec> open_indexes(Environment &env, WorkArea &a) = 0;
    // Builds the index file `file_name` (a new name) over area a's records.
    virtual int16_t build_index(Environment &env, WorkArea &a, const char *file_name,
                                const char *expression) = 0;
    // Opens the blank-separated index names for area a (DBUSEINDEXDLL's work).
    virtual int16_t use_indexes(Environment &env, WorkArea &a, const char *names) = 0;
    // The progress window: null when none is shown; each call accepts null.
    virtual void *progress_create(Environment &env, uint32_t total, const char *first,
                                  const char *second, const char *message) = 0;
    virtual void progress_go(void *window) = 0;
    virtual void progress_destroy(void *window) = 0;
};

// Services that know no index and show no window (tests, tools below the
// index subsystem).
RewriteServices &no_rewrite_services();

// DBPACKDLL's work on area a (no report): the live records into a new table,
// indexes rebuilt over it, switch. Returns 0 (the area on its first record)
// or the error code.
int16_t pack_table(Environment &env, WorkArea &a, RewriteServices &services);

// DBZAPDLL's work: an empty table (and an empty memo file), indexes rebuilt,
// switch; the area at end of file.
int16_t zap_table(Environment &env, WorkArea &a, RewriteServices &services);

// The work of DBPACKMEMODLL (and of the PACKMEMO built-in) on area a: the
// pending record written back, then the memo file rewritten with only the
// memos the records use (memo::pack). 0 or the error code (543 for an SQL
// area).
int16_t pack_memo(Environment &env, WorkArea &a);

// DBMODIFYSTRUCTDLL's work on the current area: the records converted to the
// new field list, the memo file kept or replaced, the indexes rebuilt, the
// table reopened in its area with its indexes.
int16_t modify_structure(Environment &env, const char *field_list, RewriteServices &services);

// DBCOPYTOTEXTDLL: the visible records of a in the current order as lines
// of fixed positions (memo-type fields left out), CR LF, a final 0x1A. The
// area is left on its first record.
int16_t copy_to_text(Environment &env, WorkArea &a, const char *name);

// DBAPPENDFROMTEXTDLL: each line of the text file appended through the
// insert of a record (locks and key updates as for any insert).
int16_t append_from_text(Environment &env, WorkArea &a, const char *name);

// Finishes a switch that an interrupted rewrite of the table left behind
// (its journal complete: the remaining renames and removals are done), or
// removes the new files of a rewrite that stopped before its journal was
// complete. Does nothing while another open holds the table, or when
// nothing was left behind. table_path is the table's file name (an "@" is
// skipped). Returns 0, or 37 when a rename or removal still fails.
int16_t finish_switch(Environment &env, const char *table_path);

// The names a rewrite of table_path uses beside it (for tests and cleanup).
std::string rewrite_table_name(const std::string &table_path);   // TABLE.$$$
std::string rewrite_memo_name(const std::string &table_path);    // TABLE.$$M
std::string rewrite_journal_name(const std::string &table_path); // TABLE.$$J
std::string rewrite_index_name(const std::string &index_path);   // INDEX.NTX.$$$

}  // namespace vdb::table
