// Exports that create table files.
#include "exports/frame.h"
#include "table/internal.h"
#include "table/table_api.h"

using namespace vdb;
using exports::table_status;
using exports::with_env;

extern "C" {

VDB_API int16_t DBCREATEDLL(VDBHANDLE h, const char *name, const char *fields) {
    return with_env<int16_t>(h, 64, [&](Environment &env) -> int16_t {
        env.error_code = 0;
        int16_t code = table::create_table(env, name, fields);
        return code ? fail(env, code, 4) : 0;
    });
}

VDB_API int16_t DBCOPYSTRUCTDLL(VDBHANDLE h, const char *name) {
    return table_status(h, 61, [&](Environment &env, WorkArea &a) -> int16_t {
        if (int16_t code = table::dbf_only(env, a)) return code;
        return table::copy_structure(env, a, name);
    });
}

}  // extern "C"
