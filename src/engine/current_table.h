// The current-table step and the store-and-report shape of a call on the
// current table, for the exports (exports/frame.h adds the environment lock
// and the catch transfer) and for the engine's own calls of the same work
// (the interpreter's memo field access), which must report as the export
// would.
#pragma once

#include <cstdint>

#include "engine/environment.h"
#include "veldadb/errors.h"
#include "engine/error.h"
#include "engine/work_area.h"

namespace vdb {

// The current-table step: 64 ("No file is in the area [%W]") when the
// selected area holds no table, else `error code` is cleared.
inline WorkArea *current_table(Environment &env) {
    WorkArea *a = env.current();
    if (!a) {
        set_error_count(static_cast<uint16_t>(env.current_area));
        env.error_code = VDB_ERR_NO_TABLE;
        return nullptr;
    }
    env.error_code = 0;
    return a;
}

// body(Environment&, WorkArea&) returns 0 or an error code, which is stored
// and, when not 0, reported under the function number.
template <class Body>
int16_t status_on_current(Environment &env, int function_number, Body &&body) {
    WorkArea *a = current_table(env);
    if (!a) return report_error(&env, function_number);
    int16_t code = body(env, *a);
    env.error_code = code;
    if (code) return report_error(&env, function_number);
    return 0;
}

// body(Environment&, WorkArea&) -> R; a nonzero `error code` left by the
// body is reported; no table gives the neutral value after reporting 64.
template <class R, class Body>
R value_on_current(Environment &env, int function_number, R neutral, Body &&body) {
    WorkArea *a = current_table(env);
    if (!a) {
        report_error(&env, function_number);
        return neutral;
    }
    R r = body(env, *a);
    if (env.error_code) report_error(&env, function_number);
    return r;
}

}  // namespace vdb
