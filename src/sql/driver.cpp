/*
 * Keeps no state of its own: the error text lives in the error context, and find_driver() empties
 * it so an old message cannot pass for a new one.
 */
#include "sql/driver.h"

#include "engine/environment.h"
#include "engine/error.h"

namespace vdb::sql {

void clear_error_text() { error_context().detail[0] = 0; }

const char *error_text() { return error_context().detail; }

const char *set_error_text(const char *text) {
    set_error_detail(text);
    return error_context().detail;
}

VDBSQLDRIVER find_driver(Environment &env) {
    clear_error_text();
    if (!env.sql_validator) return nullptr;
    return env.sql_validator(env.sql.type);
}

}  // namespace vdb::sql
