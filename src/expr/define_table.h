// The define table of a parser environment: entries sorted by upper-case name
// (byte order), searched by halving. A define of an existing name hides the
// earlier value, which returns when the newer one is deleted.
#pragma once

#include <cstdint>

#include "expr/compile_state.h"

namespace vdb::expr {

// Index of the name (first 32 characters, case ignored), or -1; when asked,
// *insert receives the index where the name would go.
int define_seek(const CompileState &s, const char *name, int *insert = nullptr);
// Adds or redefines; returns the index, or -1 when the table is full (402
// names) or memory runs out.
int define_add(CompileState &s, const char *name, const char *value);
// Brings back the hidden value, or removes the entry. Out-of-range: ignored.
void define_delete(CompileState &s, int index);
void define_free_all(CompileState &s);

}  // namespace vdb::expr
