// Bridges to other subsystems' C++ functions (see deps.h), with weak
// fallbacks that the providers' definitions replace at link time.
#include "engine/deps.h"

#include "convert/convert.h"
#include "engine/environment.h"
#include "engine/work_area.h"
#include "expr/compile_info.h"
#include "platform/memory.h"
#include "table/table_api.h"

namespace vdb {

namespace table {
// Without the table subsystem no area can hold a table: closing frees the
// records that are left.
__attribute__((weak)) int16_t close_all(Environment &env) {
    for (VDBHANDLE &h : env.area_handles) {
        if (h) mem::free(h);
        h = 0;
    }
    env.current_area_handle = 0;
    return 0;
}
__attribute__((weak)) int16_t reset_all(Environment &) { return 0; }

__attribute__((weak)) int16_t table_setting(Environment &, WorkArea &a, int16_t setting, bool set,
                                            int16_t value) {
    int16_t previous = 0;
    switch (setting) {
    case 5:
        previous = a.commit_after_write;
        if (set) a.commit_after_write = value;
        break;
    case 16:
        previous = a.at_beginning;
        if (set) a.at_beginning = static_cast<uint8_t>(value);
        break;
    case 17:
        previous = a.at_end;
        if (set) a.at_end = static_cast<uint8_t>(value);
        break;
    default: break;
    }
    return previous;
}
}  // namespace table

namespace index {
__attribute__((weak)) void free_page_cache(EnvIndexState &state) {
    if (state.page_cache_handle) mem::free(state.page_cache_handle);
    state.page_cache_handle = 0;
    state.page_cache = nullptr;
    state.slot_count = 0;
}
}  // namespace index

namespace expr {
__attribute__((weak)) const char *compile_source_text(VDBHANDLE) { return nullptr; }
__attribute__((weak)) int current_line() { return 0; }
__attribute__((weak)) const char *expression_name() { return nullptr; }
}  // namespace expr

namespace deps {

void int_to_str(int16_t value, char *buffer, int16_t width) { convert::int_to_str(value, buffer, width); }
void long_to_str(int32_t value, char *buffer, int16_t width) { convert::long_to_str(value, buffer, width); }
const char *compile_source_text(VDBHANDLE parser_env) { return expr::compile_source_text(parser_env); }
int compile_line() { return expr::current_line(); }
const char *compile_expression_name() { return expr::expression_name(); }
int16_t close_all(Environment &env) { return table::close_all(env); }
int16_t reset_all(Environment &env) { return table::reset_all(env); }
void free_page_cache(Environment &env) { index::free_page_cache(env.index); }

}  // namespace deps
}  // namespace vdb
