// A compile on a parser environment: the library-wide line number and
// expression name that the compile-error dialog shows, and the reporting of
// compile errors under function number 94.
#include <cstring>

#include "engine/environment.h"
#include "engine/error.h"
#include "expr/compile_info.h"
#include "expr/compiler.h"
#include "expr/penv.h"
#include "expr/run_api.h"
#include "platform/memory.h"

namespace vdb::expr {

namespace {

inline constexpr int kCompileFunction = 94;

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

struct AbortScope {
    explicit AbortScope(Machine &m) : m_(m) { ++m_.abort_depth; }
    ~AbortScope() { --m_.abort_depth; }
    Machine &m_;
};

}  // namespace

int16_t &current_line_ref() { return g_current_line; }

void set_expression_name(const char *name) {
    std::strncpy(g_expression_name, name ? name : "", sizeof g_expression_name - 1);
    g_expression_name[sizeof g_expression_name - 1] = 0;
}

int current_line() { return g_current_line; }

const char *expression_name() { return g_expression_name; }

__attribute__((weak)) ParserEnv *parser_env_of(VDBHANDLE h) {
    return mem::object<ParserEnv>(h, mem::Kind::ParserEnv);
}

const char *compile_source_text(VDBHANDLE parser_env) {
    ParserEnv *pe = parser_env ? parser_env_of(parser_env) : nullptr;
    return pe ? pe->compile.last_source.c_str() : "";
}

int16_t parser_compile(ParserEnv &pe, const char **source, uint8_t *code, int16_t capacity,
                       const char *name) {
    DiagnosticsScope diagnostics(name);
    AbortScope abort(pe);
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
    env->error_code = rc;
    return report_error(env, kCompileFunction);
}

__attribute__((weak)) int16_t compile_expression(ParserEnv &pe, const char *text, uint8_t *code,
                                                 uint16_t capacity, uint32_t *code_length,
                                                 const char *name) {
    const char *source = text ? text : "";
    int16_t cap = static_cast<int16_t>(capacity > 0x7FFF ? 0x7FFF : capacity);
    int16_t rc = parser_compile(pe, &source, code, cap, name);
    if (code_length) *code_length = pe.compile.result_length;
    return rc;
}

}  // namespace vdb::expr
