// Handlers of the compression and OLE built-ins: COMPRESS (setting 18) and
// the rows that create, copy, activate and query OLE objects through the
// OLE client layer and the clipboard.
//
// Failures give the row's failure result and raise nothing: the empty
// string for a creation, false for a copy or activation, 0 for data.
// OLEACTIVATE passes no screen rectangle: windows have none here.
#pragma once

#include "expr/builtin_table.h"

namespace vdb::builtins::handlers {

using vdb::expr::Machine;

void compress(Machine &m, int nargs);
void ole_create_from_clip(Machine &m, int nargs);
void ole_create_from_file(Machine &m, int nargs);
void ole_copy_to_clipboard(Machine &m, int nargs);
void ole_activate(Machine &m, int nargs);
void ole_get_data(Machine &m, int nargs);

}  // namespace vdb::builtins::handlers
