// The shape of an export: lock the environment (a null or stale handle gives
// the neutral value), optionally pass the current-table step, do the work,
// store and report the result, and never let a C++ exception cross the ABI.
// A CatchTransfer raised by the reporter ends in a longjmp into the host's
// catch buffer, taken only after every engine frame has been unwound.
#pragma once

#include <csetjmp>
#include <exception>
#include <new>
#include <utility>

#include "engine/current_table.h"
#include "veldadb/errors.h"
#include "engine/environment.h"
#include "engine/error.h"
#include "engine/work_area.h"
#include "platform/memory.h"

namespace vdb::exports {

// Pins the environment's block for the duration of an export.
class EnvLock {
public:
    explicit EnvLock(VDBHANDLE h) : h_(h) { mem::lock(h_); }
    ~EnvLock() { mem::unlock(h_); }
    EnvLock(const EnvLock &) = delete;
    EnvLock &operator=(const EnvLock &) = delete;
private:
    VDBHANDLE h_;
};

// Exports may run inside other exports (built-ins call the exports a host
// calls; host callbacks of table and expression exports call exports). Only
// the outermost one long-jumps to the host's catch point; the inner ones pass
// the transfer on, so every engine frame is unwound first. This holds only
// when every export boundary that can take the long jump runs through
// boundary() below: a boundary that jumps on its own from inside another
// export skips that export's frames and leaves the count and the
// environment lock behind.
inline int &export_depth() {
    static int depth = 0;
    return depth;
}

class DepthGuard {
public:
    DepthGuard() { ++export_depth(); }
    ~DepthGuard() { --export_depth(); }
    DepthGuard(const DepthGuard &) = delete;
    DepthGuard &operator=(const DepthGuard &) = delete;
};

// The code an exception stands for when it reaches an export boundary: an
// engine error its own code, a memory shortage 47, anything else the
// internal-error code (a fault of the engine, never of the caller).
inline int16_t code_of_exception(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const EngineError &x) {
        return x.code;
    } catch (const std::bad_alloc &) {
        return VDB_ERR_NO_MEMORY;
    } catch (...) {
        return VDB_ERR_INTERNAL;
    }
}

// The one boundary between the engine and its host. Runs body() -> R inside
// a depth guard. An exception other than a transfer becomes its code
// (code_of_exception), handed to on_error(code) -> R, which stores or
// reports it and may itself raise a transfer. A transfer to the host's catch
// point is passed on inside another export and taken by the outermost one,
// after every engine frame has been unwound: the long jump is made once this
// function's own objects are gone.
template <class R, class Body, class OnError>
R boundary(Body &&body, OnError &&on_error) {
    jmp_buf *target = nullptr;
    int16_t code = 0;
    {
        DepthGuard depth;
        try {
            try {
                return body();
            } catch (const CatchTransfer &) {
                throw;
            } catch (...) {
                return on_error(code_of_exception(std::current_exception()));
            }
        } catch (const CatchTransfer &t) {
            if (export_depth() > 1) throw;
            target = t.target;
            code = t.code;
        }
    }
    std::longjmp(*target, code ? code : 1);
}

// Runs body(Environment&) -> R. neutral is returned for a bad handle; an
// exception escaping the body stores its code as the call's result and
// gives neutral.
template <class R, class Body>
R with_env(VDBHANDLE h, R neutral, Body &&body) {
    Environment *env = environment_of(h);
    if (!env) return neutral;
    return boundary<R>(
        [&]() -> R {
            EnvLock lock(h);
            return body(*env);
        },
        [&](int16_t code) -> R {
            store_result(*env, code);
            return neutral;
        });
}

// Same as with_env for exports without an environment argument (there is
// nowhere to store a code: the neutral value says it).
template <class R, class Body>
R guarded(R neutral, Body &&body) {
    return boundary<R>([&]() -> R { return body(); }, [&](int16_t) -> R { return neutral; });
}

using vdb::current_table;

// A status export on the current table: body(Environment&, WorkArea&)
// returns 0 or an error code, which is stored and, when not 0, reported
// under the function number. Returns the code (64 for a null environment).
template <class Body>
int16_t table_status(VDBHANDLE h, int function_number, Body &&body) {
    return with_env<int16_t>(h, VDB_ERR_NO_TABLE, [&](Environment &env) -> int16_t {
        return status_on_current(env, function_number, body);
    });
}

// A getter on the current table: body(Environment&, WorkArea&) -> R; a
// nonzero `error code` left by the body is reported; no table gives the
// neutral value after reporting 64.
template <class R, class Body>
R table_value(VDBHANDLE h, int function_number, R neutral, Body &&body) {
    return with_env<R>(h, neutral, [&](Environment &env) -> R {
        return value_on_current<R>(env, function_number, neutral, body);
    });
}

}  // namespace vdb::exports
