// Calls the engine frame makes into other subsystems. Each wraps the
// provider's function so that this frame compiles on its own; until a
// provider exists, a weak fallback in deps.cpp stands in.
#pragma once

#include <cstdint>

#include "veldadb.h"

namespace vdb {

struct Environment;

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

}  // namespace deps
}  // namespace vdb
