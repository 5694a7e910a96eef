// veldadb sql --dbf: SQL over DBF tables (placeholder until the module is linked).
#ifdef VDB_TOOL_SQL
#include "cmd_sql.h"
#include "errors.h"

namespace vdbtool {
int sql_dbf(const std::vector<std::string> &, const Options &) {
    throw UsageError{"sql --dbf needs the SQLite module, which this build does not have"};
}
}  // namespace vdbtool
#endif
