// The SQL driver interface: the validator registration and the error text
// drivers report through.
#include "engine/environment.h"
#include "exports/frame.h"
#include "sql/driver.h"

using namespace vdb;

extern "C" {

VDB_API VDBSQLVALIDATOR DBSETSQLVALIDDLL(VDBHANDLE h, VDBSQLVALIDATOR validator) {
    return exports::with_env<VDBSQLVALIDATOR>(h, nullptr, [&](Environment &env) {
        VDBSQLVALIDATOR old = env.sql_validator;
        env.sql_validator = validator;
        return old;
    });
}

VDB_API const char *DBSQLERROR(const char *text) { return sql::set_error_text(text); }

}  // extern "C"
