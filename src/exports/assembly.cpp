/*
 * Fills the engine's function-pointer table from the expression, table, index and memo layers, so
 * that the engine can call upward. Both public functions work once, through function-local
 * statics. Filling the table does not install the built-in rows; only assemble() does.
 */
#include "exports/assembly.h"

#include "builtins/rows.h"
#include "expr/penv.h"
#include "index/env_state.h"
#include "memo/pictures.h"
#include "table/table_api.h"

namespace vdb::exports {

namespace {

VDBHANDLE create_key_parser_env(VDBHANDLE engine) {
    return expr::alloc_engine_parser_env(engine);
}

void free_page_cache(Environment &env) { index::free_page_cache(env); }

}  // namespace

void assemble() {
    // Should install() throw, the static stays uninitialized and the next call tries again.
    static const bool done = (builtins::install(), true);
    (void)done;
}

const EnvironmentServices &environment_services() {
    static const EnvironmentServices services = [] {
        EnvironmentServices s;
        s.create_parser_env = create_key_parser_env;
        s.free_parser_env = expr::free_parser_env;
        s.close_all = table::close_all;
        s.free_page_cache = free_page_cache;
        s.ole_callback = memo::ole_callback;
        s.ole_client_get = memo::ole_client_get;
        s.ole_client_put = memo::ole_client_put;
        return s;
    }();
    return services;
}

}  // namespace vdb::exports
