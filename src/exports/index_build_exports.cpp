// Index creation exports: DBINDEXDLL and DBREINDEXDLL.
#include "exports/frame.h"
#include "veldadb/errors.h"
#include "index/build.h"

using namespace vdb;

extern "C" {

// A null name or expression is passed on as an empty string, so index_area gets no null pointer
// from here. Its code is stored and reported by table_status.
VDB_API int16_t DBINDEXDLL(VDBHANDLE env, const char *name, const char *expression) {
    return exports::table_status(env, VDB_FN_DBINDEX, [&](Environment &e, WorkArea &a) -> int16_t {
        return index::index_area(e, a, name ? name : "", expression ? expression : "");
    });
}

VDB_API int16_t DBREINDEXDLL(VDBHANDLE env) {
    return exports::table_status(env, VDB_FN_DBREINDEX, [&](Environment &e, WorkArea &a) -> int16_t {
        return index::reindex_area(e, a);
    });
}

}  // extern "C"
