// Exports of the compile side of the expression engine: DBPARSERCOMPILE, the
// constant emitters for host resolvers, and the define and declare tables.
#include <cstring>

#include "exports/frame.h"
#include "veldadb/errors.h"
#include "expr/compiler.h"
#include "expr/declare_table.h"
#include "expr/define_table.h"
#include "expr/penv.h"

using namespace vdb;

namespace {

expr::ParserEnv *penv_of(void *env) { return expr::from_c(static_cast<VDBPARSERENV *>(env)); }

// Runs an emitter for a host callback of a compile in progress. A failure
// (a full buffer: 516) is kept in the compile state and raised by the
// compiler when the callback returns; the export itself always returns.
// Outside a compile the emitters do nothing.
template <class Emit>
void emit_constant(void *env, Emit &&emit) {
    expr::ParserEnv *pe = penv_of(env);
    if (!pe || !pe->compile.compiling || !pe->compile.code) return;
    if (pe->compile.pending_error) return;   // the compile ends with the first error
    try {
        emit(pe->compile);
    } catch (const EngineError &e) {
        pe->compile.pending_error = e.code ? e.code : VDB_ERR_CODE_FULL;
    } catch (...) {
        pe->compile.pending_error = VDB_ERR_NO_MEMORY;
    }
}

}  // namespace

extern "C" {

VDB_API int16_t DBPARSERCOMPILE(void *env, const char **source, uint8_t *code, int16_t capacity,
                                const char *name) {
    expr::ParserEnv *pe = penv_of(env);
    if (!pe) return -1;
    // Called inside a run or compile of the same parser environment (a
    // built-in or a host callback): a transfer to the host's catch point is
    // left to the export that started the run, so that its frames unwind.
    if (pe->abort_depth > 0) return expr::parser_compile(*pe, source, code, capacity, name);
    return exports::guarded<int16_t>(-1, [&]() -> int16_t {
        return expr::parser_compile(*pe, source, code, capacity, name);
    });
}

VDB_API void DBPARSEROBJECTSTRING(void *env, const char *data, int16_t length) {
    int16_t n = length < 0 ? 0 : length;
    if (!data) n = 0;
    emit_constant(env, [&](expr::CompileState &s) {
        expr::emit_string_constant(s, data ? data : "", static_cast<size_t>(n));
    });
}

VDB_API void DBPARSEROBJECTLOGICAL(void *env, char c) {
    emit_constant(env, [&](expr::CompileState &s) { expr::emit_logical_constant(s, c); });
}

VDB_API void DBPARSEROBJECTNUMBER(void *env, double value, int16_t decimals) {
    emit_constant(env, [&](expr::CompileState &s) {
        expr::emit_number_constant(s, value, static_cast<uint8_t>(decimals & 0xFF));
    });
}

VDB_API int16_t DBPARSERSEEKDEFINE(void *env, const char *name, int16_t *insert_out) {
    return exports::guarded<int16_t>(-1, [&]() -> int16_t {
        expr::ParserEnv *pe = penv_of(env);
        if (!pe) return -1;
        int insert = 0;
        int i = expr::define_seek(pe->compile, name ? name : "", &insert);
        if (insert_out && i < 0) *insert_out = static_cast<int16_t>(insert);
        return static_cast<int16_t>(i);
    });
}

VDB_API int16_t DBPARSERADDDEFINE(void *env, const char *name, const char *value) {
    return exports::guarded<int16_t>(-1, [&]() -> int16_t {
        expr::ParserEnv *pe = penv_of(env);
        if (!pe) return -1;
        return static_cast<int16_t>(expr::define_add(pe->compile, name ? name : "", value ? value : ""));
    });
}

VDB_API void DBPARSERDELETEDEFINE(void *env, int16_t index) {
    exports::guarded<int>(0, [&]() -> int {
        if (expr::ParserEnv *pe = penv_of(env)) expr::define_delete(pe->compile, index);
        return 0;
    });
}

VDB_API void DBPARSERFREEDEFINES(void *env) {
    exports::guarded<int>(0, [&]() -> int {
        if (expr::ParserEnv *pe = penv_of(env)) expr::define_free_all(pe->compile);
        return 0;
    });
}

VDB_API int16_t DBPARSERSEEKDECLARE(void *env, const char *name, int16_t param_count) {
    return exports::guarded<int16_t>(-1, [&]() -> int16_t {
        expr::ParserEnv *pe = penv_of(env);
        if (!pe) return -1;
        return static_cast<int16_t>(expr::declare_seek(pe->compile, name ? name : "", param_count));
    });
}

VDB_API int16_t DBPARSERADDDECLARE(void *env, const VDBDECLARE *entry) {
    return exports::guarded<int16_t>(-1, [&]() -> int16_t {
        expr::ParserEnv *pe = penv_of(env);
        if (!pe || !entry) return -1;
        return static_cast<int16_t>(expr::declare_add(pe->compile, *entry));
    });
}

VDB_API void DBPARSERFREEDECLARES(void *env) {
    exports::guarded<int>(0, [&]() -> int {
        if (expr::ParserEnv *pe = penv_of(env)) expr::declare_free_all(pe->compile);
        return 0;
    });
}

}  // extern "C"
