// Bridges to other subsystems' C++ functions (see deps.h).
#include "engine/deps.h"

#include "convert/convert.h"
#include "engine/environment.h"
#include "engine/work_area.h"
#include "expr/compile_info.h"
#include "platform/memory.h"
#include "table/table_api.h"

namespace vdb {

namespace deps {

// Exactly width characters arrive in buffer with no NUL after them, so a caller appends them by
// count, as the %L and %W placeholders do.
void int_to_str(int16_t value, char *buffer, int16_t width) { convert::int_to_str(value, buffer, width); }
void long_to_str(int32_t value, char *buffer, int16_t width) { convert::long_to_str(value, buffer, width); }
// The source text is looked up by parser environment; the line and name calls below take no
// argument and read the expression compiler's present state.
const char *compile_source_text(VDBHANDLE parser_env) { return expr::compile_source_text(parser_env); }
int compile_line() { return expr::current_line(); }
const char *compile_expression_name() { return expr::expression_name(); }
int16_t close_all(Environment &env) { return table::close_all(env); }
int16_t reset_all(Environment &env) { return table::reset_all(env); }
void free_page_cache(Environment &env) { index::free_page_cache(env.index); }

}  // namespace deps
}  // namespace vdb
