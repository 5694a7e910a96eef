// Memo exports: DBPACKMEMODLL.
#include "exports/frame.h"
#include "table/table_struct.h"

extern "C" {

VDB_API int16_t DBPACKMEMODLL(VDBHANDLE h) {
    return vdb::exports::table_status(h, VDB_FN_DBPACKMEMO, [](vdb::Environment &env, vdb::WorkArea &a) -> int16_t {
        return vdb::table::pack_memo(env, a);
    });
}

}  // extern "C"
