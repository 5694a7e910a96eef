// The SQL built-ins (rows 144 to 160): the connection texts, the unique key
// and table name of the current area, opening an SQL area, and the null and
// read-only flags of a field. Texts are at most 31 characters. Each does the
// work of its export through the SQL layer and reports as that export does.
// (TOP(s) and QUERY(s) run sql::run_query_text.)
#pragma once

#include "expr/builtin_table.h"

namespace vdb::builtins::handlers {

using vdb::expr::Machine;

void sqlserver(Machine &m, int nargs);
void sqltype(Machine &m, int nargs);
void sqluser(Machine &m, int nargs);
void sqlpassword(Machine &m, int nargs);
void sqldatabase(Machine &m, int nargs);
void sqluniquekey(Machine &m, int nargs);
void sqltable(Machine &m, int nargs);
void usesql(Machine &m, int nargs);
void sqlnull(Machine &m, int nargs);
void sqlreadonly(Machine &m, int nargs);

}  // namespace vdb::builtins::handlers
