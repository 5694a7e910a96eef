// The shape of an export: lock the environment (a null or stale handle gives
// the neutral value), optionally pass the current-table step, do the work,
// store and report the result, and never let a C++ exception cross the ABI.
// A CatchTransfer raised by the reporter ends in a longjmp into the host's
// catch buffer, taken only after every engine frame has been unwound.
#pragma once

#include <csetjmp>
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

[[noreturn]] inline void transfer(jmp_buf *target, int16_t code) {
    std::longjmp(*target, code ? code : 1);
}

// Exports may run inside other exports (built-ins call the exports a host
// calls; host callbacks of table and expression exports call exports). Only
// the outermost one long-jumps to the host's catch point; the inner ones pass
// the transfer on, so every engine frame is unwound first. This holds only
// when every export boundary that can take the long jump holds a DepthGuard
// and passes the transfer on while export_depth() > 1: a boundary that jumps
// on its own from inside another export skips that export's frames and
// leaves the count and the environment lock behind.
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

// Runs body(Environment&) -> R. neutral is returned for a bad handle or
// an internal failure (memory shortage is stored as error 47).
template <class R, class Body>
R with_env(VDBHANDLE h, R neutral, Body &&body) {
    jmp_buf *target = nullptr;
    int16_t code = 0;
    {
        Environment *env = environment_of(h);
        if (!env) return neutral;
        DepthGuard depth;
        try {
            EnvLock lock(h);
            return body(*env);
        } catch (const CatchTransfer &t) {
            if (export_depth() > 1) throw;
            target = t.target;
            code = t.code;
        } catch (const EngineError &e) {
            env->error_code = e.code;
            return neutral;
        } catch (const std::bad_alloc &) {
            env->error_code = VDB_ERR_NO_MEMORY;
            return neutral;
        } catch (...) {
            return neutral;
        }
    }
    transfer(target, code);
}

// Same as with_env for exports without an environment argument.
template <class R, class Body>
R guarded(R neutral, Body &&body) {
    jmp_buf *target = nullptr;
    int16_t code = 0;
    {
        DepthGuard depth;
        try {
            return body();
        } catch (const CatchTransfer &t) {
            if (export_depth() > 1) throw;
            target = t.target;
            code = t.code;
        } catch (...) {
            return neutral;
        }
    }
    transfer(target, code);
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
