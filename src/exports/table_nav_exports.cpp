// Navigation exports: first, last, skip, go to, refresh and the position.
#include "exports/frame.h"
#include "veldadb/errors.h"
#include "table/internal.h"
#include "table/table_api.h"

using namespace vdb;
using exports::current_table;
using exports::table_status;
using exports::table_value;
using exports::with_env;

extern "C" {

VDB_API int16_t DBTOPDLL(VDBHANDLE h) {
    return table_status(h, VDB_FN_DBTOP, [](Environment &env, WorkArea &a) { return table::go_top(env, a); });
}

VDB_API int16_t DBBOTTOMDLL(VDBHANDLE h) {
    return table_status(h, VDB_FN_DBBOTTOM, [](Environment &env, WorkArea &a) { return table::go_bottom(env, a); });
}

VDB_API int16_t DBSKIPDLL(VDBHANDLE h, int16_t count) {
    return table_status(h, VDB_FN_DBSKIP, [&](Environment &env, WorkArea &a) {
        return table::skip(env, a, count);
    });
}

VDB_API int16_t DBGOTODLL(VDBHANDLE h, int32_t record) {
    return table_status(h, VDB_FN_DBGOTO, [&](Environment &env, WorkArea &a) {
        // A negative number turns into a very large one: -1 becomes 4294967295. It can never end
        // up as 0 or as a small record number.
        return table::go_to(env, a, static_cast<uint32_t>(record));
    });
}

VDB_API int16_t DBREFRESHDLL(VDBHANDLE h) {
    return table_status(h, VDB_FN_DBREFRESH, [](Environment &env, WorkArea &a) -> int16_t {
        // Before the first record, past the last one or with record number 0 there is nothing to
        // read again, and that counts as success.
        if (a.at_end || a.at_beginning || a.record_number == 0) return 0;
        return table::refresh(env, a);
    });
}

// Without a table this gives 0 just as it does in the middle of one, and so does DBEOFDLL. A host
// that loops until the end must first make sure that a table is open.
VDB_API int16_t DBBOFDLL(VDBHANDLE h) {
    return with_env<int16_t>(h, 0, [](Environment &env) -> int16_t {
        WorkArea *a = current_table(env);
        return a ? a->at_beginning : 0;
    });
}

VDB_API int16_t DBEOFDLL(VDBHANDLE h) {
    return with_env<int16_t>(h, 0, [](Environment &env) -> int16_t {
        WorkArea *a = current_table(env);
        return a ? a->at_end : 0;
    });
}

VDB_API int32_t DBRECNODLL(VDBHANDLE h) {
    return table_value<int32_t>(h, VDB_FN_DBRECNO, 0, [](Environment &, WorkArea &a) {
        // The reverse of the cast in DBGOTODLL, so a number read here and passed back there names
        // the same record, even above 2147483647, where the host sees it as negative.
        return static_cast<int32_t>(a.record_number);
    });
}

}  // extern "C"
