// Bridges to other subsystems' C++ functions (see deps.h), with weak
// fallbacks that the providers' definitions replace at link time.
#include "engine/deps.h"

#include "engine/environment.h"
#include "table/table_api.h"

namespace vdb {

namespace table {
__attribute__((weak)) int16_t close_all(Environment &) { return 0; }
__attribute__((weak)) int16_t reset_all(Environment &) { return 0; }
}  // namespace table

namespace index {
__attribute__((weak)) void free_page_cache(EnvIndexState &) {}
}  // namespace index

namespace expr {
__attribute__((weak)) const char *compile_source_text(VDBHANDLE) { return nullptr; }
__attribute__((weak)) int current_line() { return 0; }
__attribute__((weak)) const char *expression_name() { return nullptr; }
}  // namespace expr

namespace deps {

const char *compile_source_text(VDBHANDLE parser_env) { return expr::compile_source_text(parser_env); }
int compile_line() { return expr::current_line(); }
const char *compile_expression_name() { return expr::expression_name(); }

}  // namespace deps
}  // namespace vdb
