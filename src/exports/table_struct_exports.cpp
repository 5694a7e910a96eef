// Exports that rewrite tables: pack, zap, the structure change, and the text
// export and import. The rewrites get the index subsystem's builds and the
// progress window through index::IndexRewriteServices.
#include <string>
#include <vector>

#include "exports/frame.h"
#include "index/rewrite_services.h"
#include "table/internal.h"
#include "table/table_api.h"
#include "table/table_struct.h"

using namespace vdb;
using exports::table_status;

using IndexServices = index::IndexRewriteServices;

extern "C" {

VDB_API int16_t DBPACKDLL(VDBHANDLE h) {
    return table_status(h, table::kFnPack, [](Environment &env, WorkArea &a) -> int16_t {
        // The services live just for this call and are passed by reference, so the rewrite must
        // not keep them after it returns. DBZAPDLL and DBMODIFYSTRUCTDLL follow the same pattern.
        IndexServices services;
        return table::pack_table(env, a, services);
    });
}

VDB_API int16_t DBZAPDLL(VDBHANDLE h) {
    return table_status(h, table::kFnZap, [](Environment &env, WorkArea &a) -> int16_t {
        IndexServices services;
        return table::zap_table(env, a, services);
    });
}

VDB_API int16_t DBMODIFYSTRUCTDLL(VDBHANDLE h, const char *fields) {
    // The area goes unnamed because modify_structure works from the environment; table_status
    // still sees to it that a table is there before the change starts.
    return table_status(h, table::kFnModifyStructure, [&](Environment &env, WorkArea &) -> int16_t {
        IndexServices services;
        return table::modify_structure(env, fields, services);
    });
}

// Only writes a text file from the table, so it takes no index services.
VDB_API int16_t DBCOPYTOTEXTDLL(VDBHANDLE h, const char *name) {
    return table_status(h, table::kFnCopyToText, [&](Environment &env, WorkArea &a) -> int16_t {
        return table::copy_to_text(env, a, name);
    });
}

VDB_API int16_t DBAPPENDFROMTEXTDLL(VDBHANDLE h, const char *name) {
    return table_status(h, table::kFnAppendFromText, [&](Environment &env, WorkArea &a) -> int16_t {
        // Takes no services either: unlike the rewrites above, the import is given no index builds
        // or progress window from here.
        return table::append_from_text(env, a, name);
    });
}

}  // extern "C"
