// Compile-side state of a parser environment: the tokenizer's current token
// and source positions, the define and declare tables, and the fields the
// compiler keeps while it emits code. Embedded in the parser environment
// record as its `compile` member; the tables outlive single compiles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "expr/ffi.h"
#include "veldadb.h"

namespace vdb::expr {

inline constexpr size_t kTokenTextSize = 128;    // token text: 127 characters + NUL
inline constexpr size_t kAliasTextSize = 33;     // alias text: 32 characters + NUL
inline constexpr size_t kDefineNameSize = 33;    // define name: 32 characters + NUL
inline constexpr size_t kDefineValueSize = 128;  // define value: 127 characters + NUL
inline constexpr size_t kExpressionNameSize = 128;

// Table sizes that keep each table within one 64 KB block.
inline constexpr int kMaxDefines = 402;
inline constexpr int kMaxDeclares = 324;

// Token kinds.
namespace tok {
inline constexpr uint8_t End = 0;
inline constexpr uint8_t Operator = 1;
inline constexpr uint8_t Field = 2;
inline constexpr uint8_t MemVar = 3;
inline constexpr uint8_t FunctionName = 4;
inline constexpr uint8_t Block = 5;
inline constexpr uint8_t Break = 6;
inline constexpr uint8_t Continue = 7;
inline constexpr uint8_t Return = 8;
inline constexpr uint8_t Name = 9;
inline constexpr uint8_t String = 'C';
inline constexpr uint8_t Logical = 'L';
inline constexpr uint8_t Number = 'N';
}  // namespace tok

// Operator codes held in the first byte of an operator token's text.
namespace opc {
inline constexpr uint8_t None = 0;       // ':' alone: accepted by no rule
inline constexpr uint8_t Plus = 1;
inline constexpr uint8_t Minus = 2;
inline constexpr uint8_t Star = 4;
inline constexpr uint8_t Slash = 5;
inline constexpr uint8_t Percent = 6;
inline constexpr uint8_t Power = 7;
inline constexpr uint8_t Assign = 8;
inline constexpr uint8_t Not = 9;
inline constexpr uint8_t Relation = 10;  // relation bits in the token number
inline constexpr uint8_t Dollar = 11;
inline constexpr uint8_t And = 12;
inline constexpr uint8_t Or = 13;
inline constexpr uint8_t Increment = 26;
inline constexpr uint8_t Decrement = 27;
inline constexpr uint8_t BitAnd = 34;
inline constexpr uint8_t BitOr = 35;
inline constexpr uint8_t BitXor = 36;
inline constexpr uint8_t ShiftLeft = 37;
inline constexpr uint8_t ShiftRight = 38;
inline constexpr uint8_t BitNot = 39;
inline constexpr uint8_t Compound = 40;  // sub-code in assignment_subcode
inline constexpr uint8_t LParen = 98;
inline constexpr uint8_t RParen = 99;
inline constexpr uint8_t LBracket = 100;
inline constexpr uint8_t RBracket = 101;
inline constexpr uint8_t LBrace = 102;
inline constexpr uint8_t RBrace = 103;
inline constexpr uint8_t Semicolon = 104;
}  // namespace opc

// One define; a define of an existing name keeps the hidden entry in
// `previous` so that deleting the newer one brings it back.
struct DefineEntry {
    char name[kDefineNameSize] = {};
    char value[kDefineValueSize] = {};
    std::unique_ptr<DefineEntry> previous;
};

// The reading state saved while the value of a define is being read.
struct SavedSource {
    const char *position = nullptr;
    const char *start = nullptr;
    const char *token_start = nullptr;
    char value[kDefineValueSize] = {};
};

// The parts of the state of a compile in progress. A compile started while
// another runs in the same parser environment (a host callback of the outer
// compile compiling a text) keeps each part aside as a whole value and puts
// it back afterwards (compile_run.cpp).

// The tokenizer: where it reads and the current token.
struct TokenState {
    uint8_t token_kind = 0;
    int16_t token_area = 0;      // area of a field token; opcode of a resolved call
    int16_t token_number = 0;    // field number; relation bits; operand of a call
    const char *token_start = nullptr;
    char alias_text[kAliasTextSize] = {};
    char token_text[kTokenTextSize] = {};
    uint8_t assignment_subcode = 0;       // 1 +=, 2 -=, 4 *=, 5 /=
    char define_value[kDefineValueSize] = {};   // the define value being read
    const char *source_start = nullptr;
    const char *source_position = nullptr;
    std::vector<SavedSource> expansion;   // active define expansions, newest last
};

// The code being emitted into the caller's buffer. A base of CompileState,
// not a member, because the rest of the library names these fields on the
// compile state directly: the constant emitters that host callbacks call
// during a compile (exports/compile_exports.cpp) check `code` and leave
// their error in `pending_error`, and the index layer takes
// `numeric_field_flag` as the key flags of a compiled key.
struct CodeBuffer {
    uint8_t *code = nullptr;
    int16_t write_position = 0;
    int16_t capacity = 0;
    uint8_t numeric_field_flag = 0;       // the code reads a numeric field
    // An error of a constant emitter called by a host callback during the
    // compile; raised by the compiler once the callback has returned, so that
    // no exception passes through the host's code.
    int16_t pending_error = 0;
};

// The innermost loop: the jumps of its BREAKs and CONTINUEs, patched at
// its end.
struct LoopState {
    int16_t inside_loop = 0;
    int16_t break_chain = 0;
    int16_t continue_chain = 0;
};

// Blocks and functions: the local and parameter names, the FUNCTIONs
// visible here and the jumps of the RETURNs.
struct ScopeState {
    int16_t inside_block = 0;
    int16_t local_chain = 0;
    int16_t parameter_count = 0;
    int16_t function_chain = 0;
    int16_t return_chain = 0;
};

// The bounds of one compile (see compiler.h).
struct CompileBounds {
    int nesting = 0;           // depth of the recursive rules in progress
    int expansions = 0;        // define substitutions in this compile
    int include_depth = 0;     // #INCLUDE files being compiled
};

struct CompileState : CodeBuffer {
    TokenState tokens;
    LoopState loop;
    ScopeState scope;
    CompileBounds bounds;

    CodeBuffer &code_buffer() { return *this; }
    const CodeBuffer &code_buffer() const { return *this; }

    // ---- options, tables and results, kept across compiles ----------------
    int16_t key_expression_mode = 0;      // bare names bind to current-area fields
    std::vector<DefineEntry> defines;     // sorted by name (byte order)
    std::vector<VDBDECLARE> declares;     // in order of declaration
    ffi::LibraryTable libraries;          // what the declares' calls loaded
    uint32_t result_length = 0;           // code length of the last compile
    bool compiling = false;
    std::string last_source;   // copy of the text last compiled, for the error dialog
};

}  // namespace vdb::expr
