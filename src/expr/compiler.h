// The expression compiler: a recursive-descent parser over the on-the-fly
// preprocessing tokenizer, emitting bytecode (expr/bytecode.h) straight into
// the caller's buffer. Errors are raised as vdb::EngineError and end the
// compile.
//
// Bounds that keep hostile sources from exhausting the stack or looping:
//   kMaxNesting        nested expression rules (parentheses, calls, blocks,
//                      statement bodies, #INCLUDE files) in one compile;
//                      passing it raises 104;
//   kMaxIncludeDepth   #INCLUDE files compiled inside one another; passing it
//                      raises 104;
//   kMaxExpansionDepth define values being read inside one another, and
//   kMaxExpansions     define substitutions in one compile: past either bound
//                      a defined name is simply not substituted any more (as
//                      when its saved reading state cannot be allocated), so
//                      a self-referencing define ends as a plain name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "expr/compile_state.h"
#include "veldadb.h"

namespace vdb {
struct Environment;
struct WorkArea;
}  // namespace vdb

namespace vdb::expr {

struct ParserEnv;

inline constexpr int kMaxNesting = 200;
inline constexpr int kMaxIncludeDepth = 16;
inline constexpr int kMaxExpansionDepth = 64;
inline constexpr int kMaxExpansions = 10000;

// What a compile needs besides the compile state.
struct CompileHost {
    Environment *env = nullptr;             // owning engine environment, or null
    VDBPARSERRESOLVER resolver = nullptr;   // host function resolver, or null
    VDBPARSERENV *penv = nullptr;           // passed to the resolver
};

// Emission into the compile buffer of a compile in progress. Each raises 516
// ("Compilation Buffer full", %W = capacity) when the bytes do not fit; the
// buffer may be filled exactly to its capacity.
void emit_byte(CompileState &s, uint8_t b);
void emit_bytes(CompileState &s, const void *p, size_t n);
void emit_i16(CompileState &s, int16_t v);
void emit_name(CompileState &s, const char *name);
void emit_string_constant(CompileState &s, const char *data, size_t n);   // n cut to 127
void emit_logical_constant(CompileState &s, char c);
void emit_number_constant(CompileState &s, double value, uint8_t decimals);

class Compiler {
public:
    Compiler(CompileState &s, const CompileHost &host) : s_(s), host_(host) {}

    // Compiles the text at source (the whole compile algorithm except the
    // reporting). Returns 0 or the error code; *stop receives where compiling
    // stopped, always a position inside `source`.
    int16_t compile(const char *source, uint8_t *code, int16_t capacity, const char **stop);

    // Tokenizer.
    void next_token();
    void unread_token();

private:
    // ---- tokenizer (lex.cpp) ----
    void skip_blanks();
    void skip_blanks_and_comments();
    bool try_directive();
    void read_string(unsigned char quote);
    void read_operator(unsigned char c);
    void read_comparison(unsigned char c);
    bool read_word();          // false: a define was substituted, read again
    void read_aliased_name(const char *word);
    bool read_plain_word(const char *word);
    void read_number_word();
    bool substitute_define(const char *word);
    bool end_of_define_value();
    size_t copy_word(char *out, bool dot_ends);
    [[noreturn]] void raise_too_long();
    void set_op(uint8_t code) {
        s_.tokens.token_kind = tok::Operator;
        s_.tokens.token_text[0] = static_cast<char>(code);
        s_.tokens.token_text[1] = 0;
    }
    int search_alias(const char *alias) const;
    WorkArea *area(int n) const;

    // ---- directives (preproc.cpp) ----
    void include_directive();
    void define_directive();
    void undef_directive();
    void declare_directive();
    void compile_included_text(const char *text);
    size_t read_limited_word(char *out, size_t max_chars, bool upper, bool at_sign_ends);
    bool read_type_word(int16_t *type);

    // ---- grammar (compile.cpp) ----
    void expression();
    // An operator token code and the opcode emitted for it.
    struct BinaryOp {
        uint8_t token;
        uint8_t opcode;
    };
    uint8_t match_operator(std::initializer_list<BinaryOp> ops) const;
    void binary_level(void (Compiler::*operand)(), std::initializer_list<BinaryOp> ops);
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
    void call(const char *name, const char *name_start);
    int argument_list();
    bool call_own_function(const char *name, int n);
    bool call_declared(const char *name, int n);
    bool call_host(const char *name, int n);
    void if_statement();
    void while_statement();
    void expression_list(char closing);
    void for_statement();
    void break_continue(bool is_break);
    void return_statement();
    void local_statement(bool parameters, const char *word);
    void block();
    void function_definition();
    void emit_deletions(int16_t head, int16_t mark);
    int16_t placeholder(uint8_t opcode);
    void patch(int16_t at);
    void patch_chain(int16_t head, int16_t target);
    void jump_back(uint8_t opcode, int16_t target);
    bool is_op(uint8_t code) const;
    bool is_end_token() const;
    bool text_is_function_word() const;
    void skip_open_paren();
    void require_close_paren();
    [[noreturn]] void raise(int16_t code);
    [[noreturn]] void raise_with_source_context(int16_t code);
    void set_file_from(const char *p);
    unsigned char raw() const { return static_cast<unsigned char>(*s_.tokens.source_position); }

    struct NestGuard {
        explicit NestGuard(Compiler &c);
        ~NestGuard() { --c_.s_.bounds.nesting; }
        NestGuard(const NestGuard &) = delete;
        NestGuard &operator=(const NestGuard &) = delete;
        Compiler &c_;
    };

    CompileState &s_;
    CompileHost host_;
    size_t expansion_base_ = 0;   // expansions below this belong to an outer text
};

// The whole of DBPARSERCOMPILE on a parser environment, reporting included
// (compile_run.cpp). Returns 0 or what the error reporter returns.
int16_t parser_compile(ParserEnv &pe, const char **source, uint8_t *code, int16_t capacity,
                       const char *name);

// Library-wide compile diagnostics (compile_run.cpp).
int16_t &current_line_ref();
void set_expression_name(const char *name);

}  // namespace vdb::expr
