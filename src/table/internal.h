// Helpers shared by the table subsystem's own units.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/byte_order.h"
#include "veldadb/errors.h"
#include "engine/environment.h"
#include "engine/error.h"
#include "engine/area_selection.h"
#include "engine/work_area.h"
#include "table/table_api.h"

namespace vdb::table {

using vdb::get16;
using vdb::get32;
using vdb::put16;
using vdb::put32;

inline bool is_memo_type(char t) { return t == 'M' || t == 'P' || t == 'O'; }

// The refusal of exports that work on DBF tables only: 543, %D = alias.
inline int16_t dbf_only(Environment &, const WorkArea &a) {
    if (!a.is_sql()) return 0;
    return failure_in(a.alias, VDB_ERR_SQL_AREA);
}

// Field names compare ignoring ASCII case.
bool field_names_equal(const char *a, const char *b);

// Writes value right-aligned over width with leading blanks (blanks for 0).
void format_block(uint32_t value, uint8_t *field, uint32_t width);


// Releases the area's buffers, field table and files (no write back).
void free_area_resources(WorkArea &a);

// Takes back the new record n, the last one in the file: the file ends
// before it again (its keys or its count could not follow).
void cut_back_record(Environment &env, WorkArea &a, uint32_t n);

// Writes the records appended one after another that an exclusive area
// gathered for one write (table_record.cpp): 0, or 37 when the write failed
// (none of them is then in the file or counted). Called before anything
// reads, counts, commits or closes the table file.
int16_t flush_appends(Environment &env, WorkArea &a);

// The index locks of one write back in shared mode (AreaIndexes::
// lock_for_update): taken before the record is written, released after the
// key update, and on every way out.
class KeyUpdateLocks {
public:
    KeyUpdateLocks(Environment &env, WorkArea &a) : env_(env), a_(a) {}
    ~KeyUpdateLocks() { release(); }
    KeyUpdateLocks(const KeyUpdateLocks &) = delete;
    KeyUpdateLocks &operator=(const KeyUpdateLocks &) = delete;
    // 0, or the lock's error with nothing held.
    int16_t take() {
        if (!env_.shared || !a_.indexes || !a_.indexes->in_use()) return 0;
        const int16_t rc = a_.indexes->lock_for_update(env_, a_);
        held_ = rc == 0;
        return rc;
    }
    // 0 or the first failed header write of the indexes.
    int16_t release() {
        if (!held_) return 0;
        held_ = false;
        return a_.indexes ? a_.indexes->unlock_after_update(env_, a_) : 0;
    }

private:
    Environment &env_;
    WorkArea &a_;
    bool held_ = false;
};

}  // namespace vdb::table
