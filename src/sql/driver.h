// The SQL validator and driver the host supplies, as the SQL areas call
// them: the validator maps the environment's SQL type to a driver; the
// driver's error text lands in the error context's %S text.
#pragma once

#include <cstdint>

#include "veldadb.h"

namespace vdb {
struct Environment;
}

namespace vdb::sql {

// Empties the SQL error text (%S); done before the validator is asked and
// before the query, delete, insert and update operations.
void clear_error_text();
// The SQL error text (%S); "" when none was reported.
const char *error_text();
// DBSQLERROR's work: copies at most 255 characters of text into %S and
// returns it.
const char *set_error_text(const char *text);

// Asks the environment's validator for the driver of its SQL type (the %S
// text is emptied first). Null when no validator is registered or it
// answers none.
VDBSQLDRIVER find_driver(Environment &env);

// Issues one driver operation.
inline int32_t call(VDBSQLDRIVER driver, int16_t channel, int16_t operation, int32_t argument,
                    intptr_t parameter) {
    return driver ? driver(channel, operation, argument, parameter) : 0;
}

}  // namespace vdb::sql
