// The current-table step and the store-and-report shape of a call on the
// current table, for the exports (exports/frame.h adds the environment lock
// and the catch transfer) and for the engine's own calls of the same work
// (the interpreter's memo field access), which must report as the export
// would.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/environment.h"
#include "veldadb/errors.h"
#include "engine/error.h"
#include "engine/work_area.h"

namespace vdb {

// The current-table step: 64 ("No file is in the area [%W]") when the
// selected area holds no table, else the call's result starts at 0.
inline WorkArea *current_table(Environment &env) {
    WorkArea *a = env.current();
    if (!a) {
        set_error_count(static_cast<uint16_t>(env.current_area));
        store_result(env, VDB_ERR_NO_TABLE);
        return nullptr;
    }
    store_result(env, 0);
    return a;
}

// body(Environment&, WorkArea&) returns 0 or an error code, which is stored
// and, when not 0, reported under the function number.
template <class Body>
int16_t status_on_current(Environment &env, int function_number, Body &&body) {
    WorkArea *a = current_table(env);
    if (!a) return report_error(&env, function_number);
    int16_t code = store_result(env, body(env, *a));
    if (code) return report_error(&env, function_number);
    return 0;
}

// Runs a getter's body (see value_on_current), with or without its code.
template <class R, class Body>
R run_getter(Body &body, Environment &env, WorkArea &a, int16_t &code) {
    if constexpr (std::is_invocable_v<Body &, Environment &, WorkArea &, int16_t &>)
        return body(env, a, code);
    else
        return body(env, a);
}

// A getter's body: body(Environment&, WorkArea&) -> R for a value that
// cannot fail, or body(Environment&, WorkArea&, int16_t &code) -> R for one
// that can (code starts at 0). A nonzero code is stored and reported; no
// table gives the neutral value after reporting 64.
template <class R, class Body>
R value_on_current(Environment &env, int function_number, R neutral, Body &&body) {
    WorkArea *a = current_table(env);
    if (!a) {
        report_error(&env, function_number);
        return neutral;
    }
    int16_t code = 0;
    R r = run_getter<R>(body, env, *a, code);
    if (code) {
        store_result(env, code);
        report_error(&env, function_number);
    }
    return r;
}

}  // namespace vdb
