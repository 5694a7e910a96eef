// The expression compiler: a recursive-descent parser over the on-the-fly
// preprocessing tokenizer, emitting bytecode (expr/bytecode.h) straight into
// the caller's buffer. Errors are raised as vdb::EngineError and end the
// compile.
//
// Bounds that keep hostile sources from exhausting the stack or looping:
//   kMaxNesting      nested expression rules (parentheses, calls, blocks,
//                    statement bodies) in one compile, #INCLUDE files included;
//   kMaxExpansionDepth  define values being read inside one another;
//   kMaxExpansions   define substitutions in one compile;
//   kMaxIncludeDepth #INCLUDE files compiled inside one another.
// Passing any of them raises 104 ("Invalid or not supported expression").
#pragma once

#include <cstdint>

#include "engine/environment.h"
#include "expr/compile_state.h"

namespace vdb::expr {

inline constexpr int kMaxNesting = 200;
inline constexpr int kMaxExpansionDepth = 64;
inline constexpr int kMaxExpansions = 100000;
inline constexpr int kMaxIncludeDepth = 16;

// What a compile needs from its parser environment besides the compile state.
struct CompileHost {
    Environment *env = nullptr;   // owning engine environment, or null
    // The host function resolver: >= 0 is a host function number, < 0 none.
    int16_t (*resolve)(void *context, const char *name, int16_t nargs) = nullptr;
    void *resolve_context = nullptr;
};

class Compiler {
public:
    Compiler(CompileState &s, const CompileHost &host) : s_(s), host_(host) {}

    // Compiles the text at source (the whole DBPARSERCOMPILE algorithm except
    // reporting). Returns 0 or the error code; *stop receives where compiling
    // stopped.
    int16_t compile(const char *source, uint8_t *code, int16_t capacity, const char **stop);

    // Tokenizer.
    void next_token();
    void unread_token();

    // Emission (raise 516 when the buffer is full; an exact fit is allowed).
    void emit(uint8_t b);
    void emit_bytes(const void *p, size_t n);
    void emit_i16(int16_t v);
    void emit_name(const char *name);
    void emit_string(const char *data, size_t n);
    void emit_logical(char c);
    void emit_number(double value, uint8_t decimals);

private:
    // ---- tokenizer (lex.cpp) ----
    void skip_blanks();
    void skip_comment_and_blanks();
    bool directive();
    void read_string(unsigned char quote);
    void read_operator(unsigned char c);
    void read_comparison(unsigned char c);
    void read_word();
    void read_number_word();
    bool substitute_define(const char *word);
    bool end_of_define_value();
    [[noreturn]] void raise_too_long();
    void copy_word(char *out, size_t max_chars, bool dot_ends, bool raise_at_limit);
    int find_field(WorkArea *area, const char *name) const;

    // ---- directives (preproc.cpp) ----
    void include_directive();
    void define_directive();
    void undef_directive();
    void declare_directive();
    void compile_included_text(const char *text);
    size_t read_limited_word(char *out, size_t max_chars, bool upper);

    // ---- grammar (compile.cpp) ----
    void expression();
    void or_expr();
    void and_expr();
    void bor_expr();
    void bxor_expr();
    void band_expr();
    void comparison_expr();
    void shift_expr();
    void additive_expr();
    void term_expr();
    void power_expr();
    void unary_expr();
    void parenthesised();
    void primary();
    void postfix();
    void call_or_statement();
    void call();
    void if_statement();
    void while_statement();
    void for_statement();
    void break_continue(bool is_break);
    void return_statement();
    void local_statement(bool parameters, bool parameter_list);
    void block();
    void function_definition();
    void emit_deletions(int16_t head, int16_t mark);
    int16_t placeholder(uint8_t opcode);
    void patch(int16_t at);
    void patch_chain(int16_t head, int16_t target);
    void jump_back(uint8_t opcode, int16_t target);
    bool is_op(uint8_t code) const;
    bool is_end_token() const;
    [[noreturn]] void raise(int16_t code);
    [[noreturn]] void raise_with_source_context(int16_t code);
    void set_detail_from_source_start();
    char raw() const { return *s_.source_position; }
    void skip_raw_blanks();

    struct NestGuard {
        explicit NestGuard(Compiler &c);
        ~NestGuard() { --c_.s_.nesting; }
        Compiler &c_;
    };

    CompileState &s_;
    const CompileHost &host_;
    size_t expansion_base_ = 0;   // expansions below this belong to an outer text
    int16_t token_line_ = 1;      // line at the current token's start
};

// Library-wide compile diagnostics (compile_run.cpp).
int16_t &current_line_ref();
void set_expression_name(const char *name);
void copy_expression_name(char *out, size_t size);

}  // namespace vdb::expr
