// The declare table of a parser environment: foreign functions named by
// #DECLARE or DBPARSERADDDECLARE, in order of declaration.
#pragma once

#include "expr/compile_state.h"

namespace vdb::expr {

// First entry with that name (first 32 characters, case ignored) and that
// parameter count, or -1.
int declare_seek(const CompileState &s, const char *name, int param_count);
// Appends a copy; an empty library takes the previous entry's. Returns the
// index, or -1 when the table is full (324 entries) or memory runs out.
int declare_add(CompileState &s, const VDBDECLARE &entry);
// Releases the table, then every library its calls loaded.
void declare_free_all(CompileState &s);

}  // namespace vdb::expr
