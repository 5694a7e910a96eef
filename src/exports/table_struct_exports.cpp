// Exports that rewrite tables: pack, zap, the structure change, and the text
// export and import. The rewrites get the index subsystem's builds and the
// progress window through table::RewriteServices.
#include <string>
#include <vector>

#include "exports/frame.h"
#include "index/area_state.h"
#include "index/btree.h"
#include "index/build.h"
#include "index/progress.h"
#include "index/use.h"
#include "table/internal.h"
#include "table/table_api.h"
#include "table/table_struct.h"

using namespace vdb;
using exports::table_status;

namespace {

class IndexServices final : public table::RewriteServices {
public:
    std::vector<table::IndexSpec> open_indexes(Environment &, WorkArea &a) override {
        std::vector<table::IndexSpec> out;
        if (!a.indexes) return out;
        const index::AreaIndexState &st = index::state(static_cast<const WorkArea &>(a));
        if (!st.indexes_open) return out;
        for (const index::IndexEntry &e : st.index_list) {
            index::IndexRecord *ix = index::record_of(e);
            if (!ix) continue;
            out.push_back({e.index_name, ix->header.key_expression});
        }
        return out;
    }
    int16_t build_index(Environment &env, WorkArea &a, const char *file_name, const char *expression) override {
        if (int16_t rc = index::btree::ensure_cache(env)) return rc;
        return index::build_index(env, a, file_name, expression);
    }
    int16_t use_indexes(Environment &env, WorkArea &a, const char *names) override {
        return index::use_indexes(env, a, names);
    }
    void *progress_create(Environment &env, uint32_t total, const char *first, const char *second,
                          const char *message) override {
        return index::progress::create(env.environment_handle, env.owner_window, static_cast<int32_t>(total),
                                       env.progress_step, env.caption[0] ? env.caption : nullptr, first, second,
                                       message, 0);
    }
    void progress_go(void *w) override { index::progress::go(static_cast<index::progress::Record *>(w)); }
    void progress_destroy(void *w) override { index::progress::destroy(static_cast<index::progress::Record *>(w)); }
};

}  // namespace

extern "C" {

VDB_API int16_t DBPACKDLL(VDBHANDLE h) {
    return table_status(h, table::kFnPack, [](Environment &env, WorkArea &a) -> int16_t {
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
    return table_status(h, table::kFnModifyStructure, [&](Environment &env, WorkArea &) -> int16_t {
        IndexServices services;
        return table::modify_structure(env, fields, services);
    });
}

VDB_API int16_t DBCOPYTOTEXTDLL(VDBHANDLE h, const char *name) {
    return table_status(h, table::kFnCopyToText, [&](Environment &env, WorkArea &a) -> int16_t {
        return table::copy_to_text(env, a, name);
    });
}

VDB_API int16_t DBAPPENDFROMTEXTDLL(VDBHANDLE h, const char *name) {
    return table_status(h, table::kFnAppendFromText, [&](Environment &env, WorkArea &a) -> int16_t {
        return table::append_from_text(env, a, name);
    });
}

}  // extern "C"
