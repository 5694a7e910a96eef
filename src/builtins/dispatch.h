// Dispatch from a built-in table row to the handler that runs it.
#pragma once

namespace vdb::expr {
struct Machine;
}

namespace vdb::builtins {

// A handler pops its nargs arguments from the machine's stack and pushes one
// result. For a variable-count row nargs is -1 and the handler pops the count
// that the compiled call pushed last.
using BuiltinHandler = void (*)(vdb::expr::Machine &m, int nargs);

// The handler for a row of the built-in table; null for a row number outside
// the table. The handlers returned ignore the nargs they are given and use
// the row's own argument count, so a row always runs with its own arity.
// Rows whose work lies in other subsystems (tables and indexes, memo
// compression, OLE, SQL) run the handler that external_handler_for_row gives
// for them; while it gives none, the row raises 104 ("Invalid or not
// supported expression") after popping and releasing its arguments.
BuiltinHandler handler_for_row(int row);

// The provider of the table, index, compression, OLE and SQL rows. The
// default definition here is weak and gives null; a subsystem that provides
// those rows defines it. The handler it returns is called with the row's
// argument count.
BuiltinHandler external_handler_for_row(int row);

}  // namespace vdb::builtins
