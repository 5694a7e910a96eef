// Record lock exports.
#include "exports/frame.h"
#include "veldadb/errors.h"
#include "table/internal.h"
#include "table/table_api.h"

using namespace vdb;
using exports::current_table;
using exports::table_status;
using exports::with_env;

extern "C" {

// A record already locked by another program (42) is the host's to handle:
// it comes back without a message.
VDB_API int16_t DBLOCKDLL(VDBHANDLE h) {
    return with_env<int16_t>(h, VDB_ERR_NO_TABLE, [](Environment &env) -> int16_t {
        WorkArea *a = current_table(env);
        if (!a) return report_error(&env, VDB_FN_DBLOCK);
        int16_t code = table::lock_record(env, *a);
        store_result(env, code);
        if (code != 0 && code != VDB_ERR_RECORD_LOCKED) return report_error(&env, VDB_FN_DBLOCK);
        return code;
    });
}

VDB_API int16_t DBUNLOCKDLL(VDBHANDLE h) {
    return table_status(h, VDB_FN_DBUNLOCK, [](Environment &env, WorkArea &a) {
        return table::unlock_record(env, a);
    });
}

}  // extern "C"
