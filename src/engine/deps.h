// Calls the engine frame makes into other subsystems. Each wraps the
// provider's function so that this frame compiles on its own; until a
// provider exists, a weak fallback in deps.cpp or c_fallbacks.cpp stands in.
#pragma once

#include <cstdint>

#include "veldadb.h"

namespace vdb {

struct Environment;
struct WorkArea;

namespace table {
// Settings 5 (`commit after write`), 16 (`at beginning`) and 17 (`at end`)
// of the current table a, after the current-table step passed. With set the
// value is stored and the previous one returned; without, the value is
// returned. The table subsystem may replace this to act on other kinds of
// area; the fallback works on the work-area fields.
int16_t table_setting(Environment &env, WorkArea &a, int16_t setting, bool set, int16_t value);
}  // namespace table

namespace deps {

// INTTOSTR / LONGTOSTR: right-aligned, blank-filled, no terminator.
void int_to_str(int16_t value, char *buffer, int16_t width);
void long_to_str(int32_t value, char *buffer, int16_t width);
// CURRENTTIME: the present time in stored form HHMMSSCC (8 characters).
void current_time(char out[8]);
void load_profile_values();
VDBHANDLE parser_alloc_env(VDBHANDLE engine, int16_t variables, int16_t key_mode);
void parser_free_env(VDBHANDLE handle);
// Source text held by a parser environment, its current compile line and
// the expression name, for the compile-error dialog.
const char *compile_source_text(VDBHANDLE parser_env);
int compile_line();
const char *compile_expression_name();
// Addresses of the OLE callback exports, null while they are not linked.
void *ole_callback_address();
void *ole_client_get_address();
void *ole_client_put_address();
// Work of the table subsystem used by the environment exports.
int16_t close_all(Environment &env);
int16_t reset_all(Environment &env);
void free_page_cache(Environment &env);

}  // namespace deps
}  // namespace vdb
