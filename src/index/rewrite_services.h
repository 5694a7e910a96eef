// What the table rewrites (pack, zap, structure change) need from the index
// subsystem: the open indexes, building one, opening a list, and the
// progress window. One implementation for every caller of a rewrite (the
// exports and the built-ins).
#pragma once

#include <string>
#include <vector>

#include "engine/environment.h"
#include "engine/work_area.h"
#include "index/area_state.h"
#include "index/btree.h"
#include "index/build.h"
#include "engine/progress.h"
#include "index/use.h"
#include "table/table_struct.h"

namespace vdb::index {

class IndexRewriteServices final : public table::RewriteServices {
public:
    std::vector<table::IndexSpec> open_indexes(Environment &, WorkArea &a) override {
        std::vector<table::IndexSpec> out;
        if (!a.indexes) return out;
        const AreaIndexState &st = state(static_cast<const WorkArea &>(a));
        if (!st.indexes_open) return out;
        for (const IndexEntry &e : st.index_list) {
            IndexRecord *ix = record_of(e);
            if (!ix) continue;
            out.push_back({e.index_name, ix->header.key_expression});
        }
        return out;
    }
    int16_t build_index(Environment &env, WorkArea &a, const char *file_name, const char *expression) override {
        if (int16_t rc = btree::ensure_cache(env)) return rc;
        return index::build_index(env, a, file_name, expression);
    }
    int16_t use_indexes(Environment &env, WorkArea &a, const char *names) override {
        return index::use_indexes(env, a, names);
    }
    void *progress_create(Environment &env, uint32_t total, const char *first, const char *second,
                          const char *message) override {
        return progress::create(env.environment_handle, env.owner_window, static_cast<int32_t>(total),
                                env.progress_step, env.caption[0] ? env.caption : nullptr, first, second, message,
                                0);
    }
    void progress_go(void *w) override { progress::go(static_cast<progress::Record *>(w)); }
    void progress_destroy(void *w) override { progress::destroy(static_cast<progress::Record *>(w)); }
};

}  // namespace vdb::index
