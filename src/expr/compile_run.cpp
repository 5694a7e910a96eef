// A compile on a parser environment: the library-wide line number and
// expression name that the compile-error dialog shows, and the reporting of
// compile errors under function number 94.
#include <cstring>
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

// The reading and emitting state of a compile in progress, kept aside while
// a host callback of that compile (the function resolver) compiles another
// text in the same parser environment.
class NestedCompileScope {
public:
    explicit NestedCompileScope(CompileState &s) : s_(s), active_(s.compiling) {
        // With no compile in progress nothing is saved. The text arrays then stay uninitialised,
        // which is harmless because the destructor tests the same flag before reading them.
        if (!active_) return;
        std::memcpy(token_text_, s.token_text, sizeof token_text_);
        std::memcpy(alias_text_, s.alias_text, sizeof alias_text_);
        std::memcpy(define_value_, s.define_value, sizeof define_value_);
        kind_ = s.token_kind;
        area_ = s.token_area;
        number_ = s.token_number;
        token_start_ = s.token_start;
        source_start_ = s.source_start;
        source_position_ = s.source_position;
        subcode_ = s.assignment_subcode;
        // Swapping leaves the nested compile an empty expansion stack and keeps the outer entries
        // at their addresses, so pointers into them survive. The define and declare tables are not
        // set aside, so what a nested compile changes there remains.
        expansion_.swap(s.expansion);
        write_position_ = s.write_position;
        capacity_ = s.capacity;
        code_ = s.code;
        numeric_ = s.numeric_field_flag;
        // The slot numbers must match those in the destructor; a field added to one side needs its
        // counterpart on the other.
        chains_[0] = s.inside_loop;
        chains_[1] = s.break_chain;
        chains_[2] = s.continue_chain;
        chains_[3] = s.inside_block;
        chains_[4] = s.local_chain;
        chains_[5] = s.parameter_count;
        chains_[6] = s.function_chain;
        chains_[7] = s.return_chain;
        nesting_ = s.nesting;
        expansions_ = s.expansions;
        include_depth_ = s.include_depth;
        pending_error_ = s.pending_error;
    }
    ~NestedCompileScope() {
        if (!active_) return;
        CompileState &s = s_;
        // The bytes go back to the same arrays they came from, so a restored source position that
        // points into one of them is valid again.
        std::memcpy(s.token_text, token_text_, sizeof token_text_);
        std::memcpy(s.alias_text, alias_text_, sizeof alias_text_);
        std::memcpy(s.define_value, define_value_, sizeof define_value_);
        s.token_kind = kind_;
        s.token_area = area_;
        s.token_number = number_;
        s.token_start = token_start_;
        s.source_start = source_start_;
        s.source_position = source_position_;
        s.assignment_subcode = subcode_;
        s.expansion.swap(expansion_);
        s.write_position = write_position_;
        s.capacity = capacity_;
        s.code = code_;
        s.numeric_field_flag = numeric_;
        s.inside_loop = chains_[0];
        s.break_chain = chains_[1];
        s.continue_chain = chains_[2];
        s.inside_block = chains_[3];
        s.local_chain = chains_[4];
        s.parameter_count = chains_[5];
        s.function_chain = chains_[6];
        s.return_chain = chains_[7];
        s.nesting = nesting_;
        s.expansions = expansions_;
        s.include_depth = include_depth_;
        s.pending_error = pending_error_;
        // The nested run cleared this flag when its compiler returned, yet the outer compile is
        // still going.
        s.compiling = true;
    }
    NestedCompileScope(const NestedCompileScope &) = delete;
    NestedCompileScope &operator=(const NestedCompileScope &) = delete;

private:
    CompileState &s_;
    bool active_;
    char token_text_[kTokenTextSize];
    char alias_text_[kAliasTextSize];
    char define_value_[kDefineValueSize];
    uint8_t kind_ = 0;
    int16_t area_ = 0, number_ = 0;
    const char *token_start_ = nullptr, *source_start_ = nullptr, *source_position_ = nullptr;
    uint8_t subcode_ = 0;
    std::vector<SavedSource> expansion_;
    int16_t write_position_ = 0, capacity_ = 0;
    uint8_t *code_ = nullptr;
    uint8_t numeric_ = 0;
    int16_t chains_[8] = {};
    int nesting_ = 0, expansions_ = 0, include_depth_ = 0;
    int16_t pending_error_ = 0;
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
        // The copy serves only the error display, so running out of memory here empties it and the
        // compile goes on.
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
    // Set only after the nested guard is built, because the guard reads this flag to tell whether
    // an outer compile exists.
    s.compiling = true;
    int16_t rc = compiler.compile(text, code, capacity, &stop);
    s.compiling = false;
    // Done on failure too, so the caller learns where compiling stopped.
    if (source) *source = stop;
    pe.result_length = s.result_length;
    if (rc == 0) return 0;
    Environment *env = host.env;
    if (!env) return report_error(nullptr, kCompileFunction, rc);
    // The two-argument reporter call carries no code, so the code must be stored in the
    // environment first.
    env->error_code = rc;
    return report_error(env, kCompileFunction);
}

}  // namespace vdb::expr
