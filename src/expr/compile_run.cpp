// A compile on a parser environment: the library-wide line number and
// expression name that the compile-error dialog shows, and the reporting of
// compile errors under function number 94.
#include <cstring>
#include <utility>
#include <vector>

#include "engine/environment.h"
#include "veldadb/errors.h"
#include "engine/error.h"
#include "expr/compile_info.h"
#include "expr/compiler.h"
#include "expr/penv.h"

namespace vdb::expr {

namespace {

// Runs one compile from start to finish: sets up three scope guards, hands the text to the
// compiler, publishes the stop position and code length, and reports a failure. The guards make
// the run re-entrant, since a resolver called during a compile may start another one on the same
// state. They unwind only after the return value has been computed, so the error reporter still
// sees the line and name of the failing compile, and the outer compile gets its own values back
// afterwards.
inline constexpr int kCompileFunction = VDB_FN_DBPARSERCOMPILE;

// Library-wide: shared by every parser environment (one caller at a time).
int16_t g_current_line = 0;
char g_expression_name[kExpressionNameSize] = {};

// Saves the line and the expression name on entry and restores them on any
// exit, a catch transfer included.
class DiagnosticsScope {
public:
    explicit DiagnosticsScope(const char *name) : line_(g_current_line) {
        std::memcpy(saved_name_, g_expression_name, sizeof saved_name_);
        set_expression_name(name);
    }
    ~DiagnosticsScope() {
        g_current_line = line_;
        std::memcpy(g_expression_name, saved_name_, sizeof saved_name_);
    }
    DiagnosticsScope(const DiagnosticsScope &) = delete;
    DiagnosticsScope &operator=(const DiagnosticsScope &) = delete;

private:
    int16_t line_;
    char saved_name_[kExpressionNameSize];
};

// A counter rather than a flag, so that a nested compile ending takes the depth from 2 back to 1
// and leaves the outer compile's share in place.
struct AbortScope {
    explicit AbortScope(Machine &m) : m_(m) { ++m_.abort_depth; }
    ~AbortScope() { --m_.abort_depth; }
    Machine &m_;
};

// The reading and emitting state of a compile in progress, kept aside part
// by part while a host callback of that compile (the function resolver)
// compiles another text in the same parser environment. The tables, the
// options and the last source are shared by both compiles.
class NestedCompileScope {
public:
    explicit NestedCompileScope(CompileState &s) : s_(s), active_(s.compiling) {
        if (!active_) return;
        tokens_ = std::move(s.tokens);
        s.tokens.expansion.clear();   // the inner compile reads no define of the outer one
        code_ = s.code_buffer();
        loop_ = s.loop;
        scope_ = s.scope;
        bounds_ = s.bounds;
    }
    ~NestedCompileScope() {
        if (!active_) return;
        s_.tokens = std::move(tokens_);
        s_.code_buffer() = code_;
        s_.loop = loop_;
        s_.scope = scope_;
        s_.bounds = bounds_;
        s_.compiling = true;
    }
    NestedCompileScope(const NestedCompileScope &) = delete;
    NestedCompileScope &operator=(const NestedCompileScope &) = delete;

private:
    CompileState &s_;
    bool active_;
    TokenState tokens_;
    CodeBuffer code_;
    LoopState loop_;
    ScopeState scope_;
    CompileBounds bounds_;
};

}  // namespace

int16_t &current_line_ref() { return g_current_line; }

void set_expression_name(const char *name) {
    // Copies at most 127 characters, so a 200-character name is cut to its first 127. strncpy
    // writes no terminator when the source fills the count, hence the explicit one below.
    std::strncpy(g_expression_name, name ? name : "", sizeof g_expression_name - 1);
    g_expression_name[sizeof g_expression_name - 1] = 0;
}

int current_line() { return g_current_line; }

const char *expression_name() { return g_expression_name; }

const char *compile_source_text(VDBHANDLE parser_env) {
    ParserEnv *pe = parser_env ? parser_env_of(parser_env) : nullptr;
    return pe ? pe->compile.last_source.c_str() : "";
}

int16_t parser_compile(ParserEnv &pe, const char **source, uint8_t *code, int16_t capacity,
                       const char *name) {
    CompileDiagnostics &d = compile_diagnostics();
    d.source_text = compile_source_text;
    d.line = current_line;
    d.expression_name = expression_name;
    DiagnosticsScope diagnostics(name);
    AbortScope abort(pe);
    NestedCompileScope nested(pe.compile);
    const char *text = source && *source ? *source : "";
    CompileState &s = pe.compile;
    s.key_expression_mode = pe.key_expression_mode;
    try {
        s.last_source.assign(text);
    } catch (...) {
        s.last_source.clear();
    }
    CompileHost host;
    host.env = pe.environment();
    host.resolver = pe.function_resolver;
    host.penv = to_c(&pe);
    Compiler compiler(s, host);
    const char *stop = text;
    s.compiling = true;
    int16_t rc = compiler.compile(text, code, capacity, &stop);
    s.compiling = false;
    if (source) *source = stop;
    pe.result_length = s.result_length;
    if (rc == 0) return 0;
    Environment *env = host.env;
    if (!env) return report_error(nullptr, kCompileFunction, rc);
    store_result(*env, rc);  // the compile export's own result
    return report_error(env, kCompileFunction);
}

}  // namespace vdb::expr
