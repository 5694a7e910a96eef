// Dispatch from a built-in table row to the handler that runs it.
#pragma once

namespace vdb::expr {
struct Machine;
}

namespace vdb::builtins {

// A handler pops its nargs arguments from the machine's stack and pushes one result.
using BuiltinHandler = void (*)(vdb::expr::Machine &m, int nargs);

// The handler for a row of the built-in table; null for a row number outside the table.
BuiltinHandler handler_for_row(int row);

}  // namespace vdb::builtins
