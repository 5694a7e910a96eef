// Exports that create table files.
#include "exports/frame.h"
#include "veldadb/errors.h"
#include "table/internal.h"
#include "table/table_api.h"

using namespace vdb;
using exports::table_status;
using exports::with_env;

extern "C" {

VDB_API int16_t DBCREATEDLL(VDBHANDLE h, const char *name, const char *fields) {
    return with_env<int16_t>(h, VDB_ERR_NO_TABLE, [&](Environment &env) -> int16_t {
        store_result(env, 0);
        int16_t code = table::create_table(env, name, fields);
        return code ? fail(env, code, VDB_FN_DBCREATE) : 0;
    });
}

VDB_API int16_t DBCOPYSTRUCTDLL(VDBHANDLE h, const char *name) {
    return table_status(h, VDB_FN_DBCOPYSTRUCT, [&](Environment &env, WorkArea &a) -> int16_t {
        // Areas that dbf_only turns down end here with its code, before copy_structure has touched
        // the file name.
        if (int16_t code = table::dbf_only(env, a)) return code;
        return table::copy_structure(env, a, name);
    });
}

}  // extern "C"
