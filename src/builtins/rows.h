// The built-in function table: 169 rows of name, argument count and handler
// in a fixed order (see rows.cpp). The row type and the lookups are the
// expression layer's (expr/builtin_table.h); install() hands these rows to
// it at library assembly.
#pragma once

#include <cstdint>

#include "expr/builtin_table.h"

namespace vdb::builtins {

using expr::BuiltinHandler;
using expr::BuiltinLookup;
using expr::BuiltinRow;
using expr::find_builtin;
using expr::kAnyCount;
using expr::name_matches_prefix;

inline constexpr int kBuiltinCount = 169;

// The rows, in table order.
extern const BuiltinRow kBuiltinRows[kBuiltinCount];

// The handler of a row, or null for a row number outside the table. The
// handlers ignore the nargs they are given and use the row's own argument
// count, so a row always runs with its own arity.
BuiltinHandler handler_for_row(int row);

// The row of that number, or null outside the table.
inline const BuiltinRow *builtin_row(int row) {
    return row >= 0 && row < kBuiltinCount ? &kBuiltinRows[row] : nullptr;
}

// Installs the rows into the expression layer (idempotent).
void install();

}  // namespace vdb::builtins
