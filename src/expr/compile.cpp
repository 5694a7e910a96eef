// The grammar rules and the code emission of the compiler.
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include "expr/builtin_table.h"
#include "veldadb/errors.h"
#include "convert/convert.h"
#include "engine/environment.h"
#include "engine/error.h"
#include "engine/work_area.h"
#include "expr/bytecode.h"
#include "expr/compiler.h"
#include "expr/declare_table.h"

namespace vdb::expr {

// ---- emission --------------------------------------------------------------

namespace {
// Puts the size of the buffer into the error's count and throws; during a compile the exception
// unwinds all grammar rules up to the catch in compile.
[[noreturn]] void buffer_full(CompileState &s) {
    set_error_count(static_cast<uint16_t>(s.capacity < 0 ? 0 : s.capacity));
    throw EngineError{VDB_ERR_CODE_FULL};
}
}  // namespace

void emit_byte(CompileState &s, uint8_t b) {
    // A null buffer counts as full. Since compile sets the pointer back to null when it ends, an
    // emission after that raises an error instead of writing.
    if (!s.code || s.write_position >= s.capacity) buffer_full(s);
    s.code[s.write_position++] = b;
}

void emit_bytes(CompileState &s, const void *p, size_t n) {
    if (n == 0) return;
    // The sum is made in size_t and checked before the copy, so a piece is written whole or not at
    // all. As the capacity is a 16-bit value, the new write position fits in 16 bits too.
    if (!s.code || static_cast<size_t>(s.write_position) + n > static_cast<size_t>(s.capacity < 0 ? 0 : s.capacity))
        buffer_full(s);
    std::memcpy(s.code + s.write_position, p, n);
    s.write_position = static_cast<int16_t>(s.write_position + static_cast<int16_t>(n));
}

void emit_i16(CompileState &s, int16_t v) {
    uint8_t b[2];
    write_i16(b, v);
    emit_bytes(s, b, 2);
}

// The added 1 takes the terminating NUL along, which is how readers of the bytecode find the end
// of a name.
void emit_name(CompileState &s, const char *name) { emit_bytes(s, name, std::strlen(name) + 1); }

void emit_string_constant(CompileState &s, const char *data, size_t n) {
    // A longer string is cut to its first 127 bytes, the largest length the constant's length byte
    // may hold.
    if (n > kMaxConstLength) n = kMaxConstLength;
    uint8_t head[4] = {op::Const, kConstString, static_cast<uint8_t>(n), 0};
    emit_bytes(s, head, 4);
    emit_bytes(s, data, n);
}

void emit_logical_constant(CompileState &s, char c) {
    uint8_t b[5] = {op::Const, kConstLogical, 1, 0, static_cast<uint8_t>(c)};
    emit_bytes(s, b, 5);
}

void emit_number_constant(CompileState &s, double value, uint8_t decimals) {
    uint8_t b[12] = {op::Const, kConstReal, 8, decimals};
    // The double starts at byte 4, behind opcode, type, length and decimals, and is copied
    // bytewise because its place in the code need not be aligned.
    std::memcpy(b + 4, &value, 8);
    emit_bytes(s, b, 12);
}

// ---- helpers ---------------------------------------------------------------

Compiler::NestGuard::NestGuard(Compiler &c) : c_(c) {
    // Each guarded rule counts one level, which bounds the recursion of the grammar on deeply
    // nested source.
    if (++c_.s_.bounds.nesting > kMaxNesting) {
        // An object whose constructor throws gets no destructor call, so this level has to be
        // taken back here.
        --c_.s_.bounds.nesting;
        throw EngineError{VDB_ERR_EXPRESSION};
    }
}

// Operators and blocks carry their code in the first text byte. The test against 0 keeps an empty
// text from matching a zero code.
bool Compiler::is_op(uint8_t code) const {
    return (s_.tokens.token_kind == tok::Operator || s_.tokens.token_kind == tok::Block) &&
           static_cast<uint8_t>(s_.tokens.token_text[0]) == code && code != 0;
}

// An empty string literal has an empty text as well, so the token kind is needed to tell it from
// the end of the source.
bool Compiler::is_end_token() const { return s_.tokens.token_text[0] == 0 && s_.tokens.token_kind != tok::String; }

// By the prefix rule FUNC is accepted and FUN is not. A string literal spelling the same word is
// no keyword.
bool Compiler::text_is_function_word() const {
    return s_.tokens.token_kind != tok::String && s_.tokens.token_kind != tok::Operator &&
           s_.tokens.token_kind != tok::Block && s_.tokens.token_text[0] &&
           name_matches_prefix(s_.tokens.token_text, "FUNCTION");
}

void Compiler::raise(int16_t code) { throw EngineError{code}; }

void Compiler::set_file_from(const char *p) {
    char text[65];
    std::strncpy(text, p ? p : "", 64);
    // strncpy writes no terminator when the source has 64 or more characters, so it is set here.
    text[64] = 0;
    set_error_file(text);
}

// 502, 527 and 528 show the source from the current token (or from the
// start of the text when the token is at its end).
void Compiler::raise_with_source_context(int16_t code) {
    const char *p = s_.tokens.token_start && *s_.tokens.token_start ? s_.tokens.token_start : s_.tokens.source_start;
    set_file_from(p);
    throw EngineError{code};
}

int16_t Compiler::placeholder(uint8_t opcode) {
    emit_byte(s_, opcode);
    // The position of the offset field, not of the opcode, is returned, because jump offsets count
    // from that field. The 0 stays until patch overwrites it.
    int16_t at = s_.write_position;
    emit_i16(s_, 0);
    return at;
}

void Compiler::patch(int16_t at) {
    // The jump is made to land on the next byte to be emitted: a field at 10 patched at write
    // position 25 gets 15, and 10 + 15 is 25 again.
    write_i16(s_.code + at, static_cast<int16_t>(s_.write_position - at));
}

void Compiler::patch_chain(int16_t head, int16_t target) {
    while (head) {
        // Until its target is known, each offset field in a chain holds the position of the field
        // before it, and 0 ends the chain. The link must be read before the offset replaces it.
        // With head 40 linked to 12 and target 60, field 40 gets 20 and field 12 gets 48.
        int16_t next = read_i16(s_.code + head);
        write_i16(s_.code + head, static_cast<int16_t>(target - head));
        head = next;
    }
}

void Compiler::jump_back(uint8_t opcode, int16_t target) {
    emit_byte(s_, opcode);
    int16_t at = s_.write_position;
    // The target lies behind the field, so the offset is negative: an opcode at 30 has its field
    // at 31, and a jump to 5 stores -26.
    emit_i16(s_, static_cast<int16_t>(target - at));
}

void Compiler::emit_deletions(int16_t head, int16_t mark) {
    // Goes from the newest variable to the oldest and stops before mark, whose variable stays; a
    // mark of 0 deletes the whole chain. The links are only read, so the same chain can serve
    // several RETURNs.
    while (head && head != mark) {
        // The name lies before the write position, so copying it is safe.
        const char *name = reinterpret_cast<const char *>(s_.code + head + 2);
        emit_byte(s_, op::Delete);
        emit_name(s_, name);
        head = read_i16(s_.code + head);
    }
}

// The raw '(' after a statement word or function name.
void Compiler::skip_open_paren() {
    if (raw() == '(') ++s_.tokens.source_position;
}

void Compiler::require_close_paren() {
    // This looks at the current token, not at the raw text, so the caller must have called
    // next_token first.
    if (!is_op(opc::RParen)) raise_with_source_context(VDB_ERR_PARENTHESIS);
}

// ---- compile ---------------------------------------------------------------

int16_t Compiler::compile(const char *source, uint8_t *code, int16_t capacity, const char **stop) {
    if (!source) source = "";
    // Everything an earlier compile may have left is reset. A stale chain in particular would make
    // patch_chain write to positions of old code.
    s_.write_position = 0;
    s_.capacity = capacity < 0 ? 0 : capacity;
    s_.code = code;
    s_.tokens.source_position = s_.tokens.source_start = s_.tokens.token_start = source;
    s_.tokens.token_kind = 0;
    s_.tokens.token_text[0] = 0;
    s_.tokens.alias_text[0] = 0;
    s_.numeric_field_flag = 0;
    s_.pending_error = 0;
    s_.loop = LoopState{};
    s_.scope = ScopeState{};
    s_.bounds = CompileBounds{};
    s_.tokens.expansion.clear();
    expansion_base_ = 0;
    current_line_ref() = 1;
    int16_t rc = 0;
    try {
        // The grammar rules expect their first token to be loaded already. An empty source skips
        // them and yields just the End opcode.
        next_token();
        if (!is_end_token()) expression();
        // RETURNs outside any FUNCTION are still open here; they are aimed at the End opcode, so
        // this must come before it is emitted.
        patch_chain(s_.scope.return_chain, s_.write_position);
        s_.scope.return_chain = 0;
        emit_byte(s_, op::End);
        // A key expression has to use up the whole source, including any define being expanded. In
        // the normal mode the rest is left alone and the caller finds it through stop.
        if (s_.key_expression_mode && (*s_.tokens.source_position || !s_.tokens.expansion.empty())) raise(VDB_ERR_INDEX_EXPRESSION);
    } catch (const EngineError &e) {
        // An error without a code must not look like success, so 0 becomes VDB_ERR_EXPRESSION.
        rc = e.code ? e.code : VDB_ERR_EXPRESSION;
        unread_token();
    } catch (const std::bad_alloc &) {
        rc = VDB_ERR_NO_MEMORY;
        unread_token();
    }
    // The caller's pointer always points into its own text: inside a define
    // value, the position of the defined name is given.
    const char *at = s_.tokens.expansion.empty() ? s_.tokens.source_position : s_.tokens.expansion.front().token_start;
    size_t length = std::strlen(source);
    // The addresses are compared as integers because ordering pointers into different arrays is
    // not defined by the language. A position outside the source is replaced by its end.
    auto addr = [](const char *p) { return reinterpret_cast<uintptr_t>(p); };
    if (addr(at) < addr(source) || addr(at) > addr(source) + length) at = source + length;
    *stop = at;
    // The length is set after a failure as well and then counts the bytes emitted up to the error.
    s_.result_length = static_cast<uint32_t>(s_.write_position);
    s_.tokens.expansion.clear();
    s_.code = nullptr;
    return rc;
}

// ---- grammar ---------------------------------------------------------------

void Compiler::expression() {
    // On entry the current token is the first of the expression. On return the token after it has
    // been unread, so a caller that wants to test it must call next_token again. The rules from
    // or_expr downwards instead leave that token current.
    NestGuard guard(*this);
    // An empty expression emits nothing. Loops, blocks and function bodies notice this by an
    // unchanged write position and emit an empty string, so that a value is there.
    if (is_op(opc::Semicolon)) {
        unread_token();
        return;
    }
    uint8_t kind = s_.tokens.token_kind;
    if (kind == tok::Field || kind == tok::MemVar || kind == tok::Name) {
        int16_t area = s_.tokens.token_area, number = s_.tokens.token_number;
        const char *start = s_.tokens.token_start;
        char text[kTokenTextSize], alias[kAliasTextSize];
        // Whether a name is the target of an assignment shows only in the token after it. Reading
        // that token overwrites the current one, so all of it is saved first.
        std::memcpy(text, s_.tokens.token_text, sizeof text);
        std::memcpy(alias, s_.tokens.alias_text, sizeof alias);
        next_token();
        if (is_op(opc::Assign) || is_op(opc::Compound)) {
            uint8_t sub = s_.tokens.assignment_subcode;
            bool compound = is_op(opc::Compound);
            // The target is emitted as something that can be assigned to, and before the value,
            // because Assign pops the value first and the target second.
            if (kind == tok::Field) {
                emit_byte(s_, op::Field);
                emit_i16(s_, area);
                emit_i16(s_, number);
            } else if (kind == tok::MemVar) {
                emit_byte(s_, op::VarRef);
                emit_name(s_, text);
            } else {
                emit_byte(s_, op::NameRef);
                emit_name(s_, alias);
                emit_name(s_, text);
            }
            next_token();
            expression();   // leaves its lookahead unread, as this rule must
            if (compound) {
                emit_byte(s_, op::Compound);
                emit_byte(s_, sub);
            } else {
                // The recursion above makes assignment group to the right: with memory variables a
                // and b, assigning 3 to b and that to a emits VarRef a, VarRef b, the constant,
                // Assign, Assign.
                emit_byte(s_, op::Assign);
            }
            return;
        }
        const char *lookahead = s_.tokens.token_start;
        s_.tokens.token_kind = kind;
        s_.tokens.token_area = area;
        s_.tokens.token_number = number;
        s_.tokens.token_start = start;
        std::memcpy(s_.tokens.token_text, text, sizeof text);
        std::memcpy(s_.tokens.alias_text, alias, sizeof alias);
        s_.tokens.assignment_subcode = 0;
        // No assignment followed, so the saved name becomes the current token again and reading
        // resumes at the start of the lookahead, which will be read a second time.
        s_.tokens.source_position = lookahead;
    }
    or_expr();
    unread_token();
}

uint8_t Compiler::match_operator(std::initializer_list<BinaryOp> ops) const {
    for (const BinaryOp &o : ops)
        if (is_op(o.token)) return o.opcode;
    // 0 can mean no match because it is the End opcode, which no binary operator uses.
    return 0;
}

// One left-associative level: operand { operator operand }, each operator
// emitted after its right operand.
void Compiler::binary_level(void (Compiler::*operand)(), std::initializer_list<BinaryOp> ops) {
    (this->*operand)();
    // The loop makes the level group to the left: 8 - 3 - 2 emits 8, 3, Sub, 2, Sub and gives 3.
    for (uint8_t o; (o = match_operator(ops)) != 0;) {
        next_token();
        (this->*operand)();
        emit_byte(s_, o);
    }
}

// The levels run from the loosest operator to the tightest, each taking the next one as its
// operand. Comparisons therefore bind tighter than the bit operators, while shifts and arithmetic
// bind tighter than comparisons.
void Compiler::or_expr() { binary_level(&Compiler::and_expr, {{opc::Or, op::Or}}); }
// No jump is emitted around the right operand, so both sides of a logical operator are evaluated.
void Compiler::and_expr() { binary_level(&Compiler::bor_expr, {{opc::And, op::And}}); }
void Compiler::bor_expr() { binary_level(&Compiler::bxor_expr, {{opc::BitOr, op::BitOr}}); }
void Compiler::bxor_expr() { binary_level(&Compiler::band_expr, {{opc::BitXor, op::BitXor}}); }
void Compiler::band_expr() { binary_level(&Compiler::comparison_expr, {{opc::BitAnd, op::BitAnd}}); }

void Compiler::comparison_expr() {
    shift_expr();
    while (is_op(opc::Relation) || is_op(opc::Dollar)) {
        bool contains = is_op(opc::Dollar);
        // The relation bits must be taken before next_token replaces the token. They become an
        // operand byte of Compare, which is why this level cannot use binary_level.
        uint8_t relation = static_cast<uint8_t>(s_.tokens.token_number);
        next_token();
        shift_expr();
        if (contains) {
            emit_byte(s_, op::Contains);
        } else {
            emit_byte(s_, op::Compare);
            emit_byte(s_, relation);
        }
    }
}

void Compiler::shift_expr() {
    binary_level(&Compiler::additive_expr, {{opc::ShiftLeft, op::Shl}, {opc::ShiftRight, op::Shr}});
}

void Compiler::additive_expr() {
    binary_level(&Compiler::term_expr, {{opc::Plus, op::Add}, {opc::Minus, op::Sub}});
}

void Compiler::term_expr() {
    binary_level(&Compiler::power_expr, {{opc::Star, op::Mul}, {opc::Slash, op::Div}, {opc::Percent, op::Mod}});
}

void Compiler::power_expr() {
    // A sign belongs to the operand, not to the power: -2 ** 2 emits 2, Neg, 2, Pow and gives 4.
    unary_expr();
    if (is_op(opc::Power)) {
        next_token();
        unary_expr();
        emit_byte(s_, op::Pow);
    }
}

void Compiler::unary_expr() {
    uint8_t o = 0;
    if (is_op(opc::Increment)) o = op::Inc;
    else if (is_op(opc::Decrement)) o = op::Dec;
    else if (is_op(opc::Minus)) o = op::Neg;
    else if (is_op(opc::Not)) o = op::Not;
    else if (is_op(opc::BitNot)) o = op::BitNot;
    // One prefix operator is taken; another operator token directly behind it reaches primary,
    // which raises. Prefix operators bind tighter than all binary ones, so a logical not before a
    // comparison applies to the left side alone.
    if (o) next_token();
    parenthesised();
    if (o) emit_byte(s_, o);
}

void Compiler::parenthesised() {
    if (!is_op(opc::LParen)) return primary();
    NestGuard guard(*this);
    next_token();
    expression();
    // expression has given its lookahead back, so it is read again here to be tested as the
    // closing parenthesis.
    next_token();
    if (!is_op(opc::RParen)) {
        unread_token();
        raise(VDB_ERR_PARENTHESIS);
    }
    next_token();
}

void Compiler::primary() {
    // Each case that succeeds leaves the token after the operand current, as the binary levels
    // expect.
    switch (s_.tokens.token_kind) {
    case tok::Field: {
        emit_byte(s_, op::Field);
        emit_i16(s_, s_.tokens.token_area);
        emit_i16(s_, s_.tokens.token_number);
        WorkArea *a = area(s_.tokens.token_area);
        // The field number is checked against the area's field list before it is used as an index.
        // One numeric field anywhere in the source is enough to set the flag, which compile clears
        // at its start.
        if (a && s_.tokens.token_number >= 0 && static_cast<size_t>(s_.tokens.token_number) < a->fields.size() &&
            a->fields[static_cast<size_t>(s_.tokens.token_number)].field_type == 'N')
            s_.numeric_field_flag = 1;
        next_token();
        return postfix();
    }
    case tok::MemVar:
        emit_byte(s_, op::MemVar);
        emit_name(s_, s_.tokens.token_text);
        next_token();
        return postfix();
    case tok::Name:
        emit_byte(s_, op::NameVal);
        emit_name(s_, s_.tokens.alias_text);
        emit_name(s_, s_.tokens.token_text);
        next_token();
        return postfix();
    case tok::FunctionName:
        call_or_statement();
        // A call ends on the raw text behind its closing parenthesis, so the following token still
        // has to be read.
        next_token();
        return;
    case tok::Block:
        block();
        next_token();
        return;
    case tok::Break:
    case tok::Continue:
        break_continue(s_.tokens.token_kind == tok::Break);
        next_token();
        return;
    case tok::Return:
        return_statement();
        next_token();
        return;
    case tok::String:
        emit_string_constant(s_, s_.tokens.token_text, std::strlen(s_.tokens.token_text));
        next_token();
        return;
    case tok::Logical:
        emit_logical_constant(s_, s_.tokens.token_text[0]);
        next_token();
        return;
    case tok::Number: {
        int digits = 0;
        double v = convert::str_to_float_point(s_.tokens.token_text, static_cast<int>(std::strlen(s_.tokens.token_text)),
                                               &digits);
        // The number of decimals is kept with the constant, and a negative count is stored as 0.
        emit_number_constant(s_, v, static_cast<uint8_t>(digits < 0 ? 0 : digits));
        next_token();
        return;
    }
    default:
        raise(VDB_ERR_EXPRESSION);
    }
}

void Compiler::postfix() {
    // Subscripts apply one after the other: x[1][2] emits x, 1, Index, 2, Index.
    while (is_op(opc::LBracket)) {
        NestGuard guard(*this);
        next_token();
        expression();
        next_token();
        if (!is_op(opc::RBracket)) {
            unread_token();
            raise(VDB_ERR_PARENTHESIS);
        }
        emit_byte(s_, op::Index);
        next_token();
    }
    // expression sees an assignment only directly after a leading name. One that follows a
    // subscript, or a name further inside an expression, is handled here, with the target already
    // emitted in its reading form.
    if (is_op(opc::Assign) || is_op(opc::Compound)) {
        bool compound = is_op(opc::Compound);
        uint8_t sub = s_.tokens.assignment_subcode;
        next_token();
        // or_expr is used instead of expression because it leaves the next token current, which
        // the callers of postfix rely on.
        or_expr();
        if (compound) {
            emit_byte(s_, op::Compound);
            emit_byte(s_, sub);
        } else {
            emit_byte(s_, op::Assign);
        }
    }
}

void Compiler::call_or_statement() {
    NestGuard guard(*this);
    char name[kTokenTextSize];
    // The name is copied because reading the arguments overwrites the token text.
    std::memcpy(name, s_.tokens.token_text, sizeof name);
    // Statement words are tested before any function lookup and so win over a function of the same
    // name. By the prefix rule WHIL and PARA are enough, while IF and FOR must match exactly.
    if (name_matches_prefix(name, "IF")) return if_statement();
    if (name_matches_prefix(name, "WHILE")) return while_statement();
    if (name_matches_prefix(name, "FOR")) return for_statement();
    if (name_matches_prefix(name, "LOCAL")) return local_statement(false, name);
    if (name_matches_prefix(name, "PARAMETERS")) return local_statement(true, name);
    call(name, s_.tokens.token_start);
}

// The arguments after a function name up to and past the ')' (raw
// characters); returns their count. An empty argument (",," or ",)") is a
// malformed list.
int Compiler::argument_list() {
    auto bad_list = [&]() {
        set_file_from(s_.tokens.source_start);
        set_error_index("");
        raise(VDB_ERR_EXPRESSION);
    };
    skip_open_paren();
    skip_blanks();
    int n = 0;
    if (raw() == ')') {
        ++s_.tokens.source_position;
        return n;
    }
    for (;;) {
        next_token();
        expression();
        ++n;
        // The separators are read as raw characters, which works because expression has unread the
        // token that follows it.
        unsigned char c = raw();
        if (c == ',') {
            ++s_.tokens.source_position;
            skip_blanks();
            if (raw() == ')' || raw() == ',') bad_list();
        } else if (c == ')') {
            ++s_.tokens.source_position;
            return n;
        } else {
            bad_list();
        }
    }
}

// A FUNCTION of this code, visible here, with n parameters.
bool Compiler::call_own_function(const char *name, int n) {
    for (int16_t h = s_.scope.function_chain; h;) {
        const char *fname = reinterpret_cast<const char *>(s_.code + h + 3);
        // Name and parameter count must both match, so functions of one name may differ in their
        // counts. The chain starts at the newest definition, which is therefore found first.
        if (s_.code[h + 2] == n && std::strcmp(fname, name) == 0) {
            // The body follows the link (2 bytes), the count (1 byte) and the name with its NUL. A
            // header at 10 for SUM has its body at 10 + 3 + 3 + 1 = 17, and a call emitted at 50
            // stores the distance -33.
            int16_t body = static_cast<int16_t>(h + 3 + std::strlen(fname) + 1);
            int16_t at = s_.write_position;
            emit_byte(s_, op::CallFn);
            emit_i16(s_, static_cast<int16_t>(body - at));
            return true;
        }
        h = read_i16(s_.code + h);
    }
    return false;
}

// A foreign function declared with n parameters. With the engine's
// foreign calls switched off (VDB_SET_FOREIGN_CALLS 0: text that came from
// a command line rather than a script) a declared call is refused as an
// unknown function (525, %F = its name).
bool Compiler::call_declared(const char *name, int n) {
    for (size_t i = 0; i < s_.declares.size(); ++i) {
        const VDBDECLARE &d = s_.declares[i];
        // Comparing at most the size of the array also handles a declared name that fills it
        // without a terminator.
        if (d.param_count == n && std::strncmp(d.name, name, sizeof d.name) == 0) {
            if (host_.env && host_.env->foreign_calls == 0) {
                set_error_field(name);
                raise(VDB_ERR_UNKNOWN_FUNCTION);
            }
            emit_byte(s_, op::Declared);
            emit_i16(s_, static_cast<int16_t>(i));
            return true;
        }
    }
    return false;
}

// A function the host's resolver knows. The resolver may emit constants
// through the exports; their error is raised here, after it returned.
bool Compiler::call_host(const char *name, int n) {
    if (!host_.resolver) return false;
    s_.pending_error = 0;
    // The arguments are already emitted at this point, so constants the resolver adds come after
    // them and before the HostFn opcode.
    int16_t r = host_.resolver(host_.penv, name, static_cast<int16_t>(n));
    if (int16_t pending = s_.pending_error) {
        s_.pending_error = 0;
        raise(pending);
    }
    // A negative number means the host does not know the function and lets the search go on to the
    // built-in table; 0 is a valid number.
    if (r < 0) return false;
    emit_byte(s_, op::HostFn);
    emit_i16(s_, r);
    return true;
}

// A call: its arguments, then the function, looked for in this order:
// a FUNCTION of this code, a declared foreign function, the host's
// functions, the built-in table.
void Compiler::call(const char *name, const char *name_start) {
    int n = argument_list();
    // The first lookup that succeeds has emitted its instruction, and the later ones are not
    // tried.
    if (call_own_function(name, n) || call_declared(name, n) || call_host(name, n)) return;
    BuiltinLookup found = find_builtin(name, n);
    if (found.row < 0) {
        s_.tokens.token_start = name_start;   // the name is the token in error
        set_error_field(name);
        if (found.error == VDB_ERR_UNKNOWN_FUNCTION) set_file_from(s_.tokens.source_start);
        raise(found.error);
    }
    // The count goes last and so lies on top of the stack, where the handler expects it: a call
    // with three arguments gets the constant 3.
    if (builtin_row(found.row)->args == kAnyCount) emit_number_constant(s_, n, 0);
    emit_byte(s_, op::Builtin);
    emit_i16(s_, static_cast<int16_t>(found.row));
}

void Compiler::if_statement() {
    skip_open_paren();
    next_token();
    expression();
    next_token();
    require_close_paren();
    // The code is laid out as condition, JumpF to the else part, then part, Jump to the end, else
    // part. The first jump is patched after the second is emitted, so a false condition lands
    // behind it.
    int16_t jf = placeholder(op::JumpF);
    next_token();
    expression();
    int16_t j = placeholder(op::Jump);
    patch(jf);
    next_token();
    if (is_op(opc::Semicolon)) next_token();
    // The kind is tested so that a string literal with the text ELSE is not taken for the keyword.
    if (s_.tokens.token_kind != tok::String && std::strcmp(s_.tokens.token_text, "ELSE") == 0) {
        next_token();
        expression();
    } else {
        unread_token();
        // Without an ELSE the token read ahead is given back and an empty string becomes the value
        // for a false condition.
        emit_string_constant(s_, "", 0);
    }
    patch(j);
}

namespace {
// A loop's BREAKs and CONTINUEs are its own: the outer loop's lists wait
// until it ends.
LoopState enter_loop(CompileState &s) {
    // The saved copies live in the statement rules' own frames, so nested loops restore each
    // other's lists in the right order.
    LoopState saved = s.loop;
    s.loop = LoopState{1, 0, 0};
    return saved;
}
void leave_loop(CompileState &s, const LoopState &saved) { s.loop = saved; }
}  // namespace

void Compiler::while_statement() {
    LoopState saved = enter_loop(s_);
    // This value lies before the test, so there is one even when the body never runs.
    emit_string_constant(s_, "", 0);
    int16_t top = s_.write_position;
    skip_open_paren();
    next_token();
    expression();
    next_token();
    require_close_paren();
    int16_t end = placeholder(op::Loop);
    next_token();
    int16_t body = s_.write_position;
    expression();
    if (s_.write_position == body) emit_string_constant(s_, "", 0);
    jump_back(op::Jump, top);
    patch(end);
    // A BREAK lands behind the loop and a CONTINUE on the condition, which is then tested again.
    patch_chain(s_.loop.break_chain, s_.write_position);
    patch_chain(s_.loop.continue_chain, top);
    leave_loop(s_, saved);
}

// Expressions separated by ',' (raw characters), with a statement separator
// emitted between them, up to and past the closing character.
void Compiler::expression_list(char closing) {
    // Expects the first token of the list to be current. On return the raw text behind the closing
    // character comes next, so the caller has to read a token itself.
    for (;;) {
        expression();
        skip_blanks_and_comments();
        if (raw() == ',') {
            ++s_.tokens.source_position;
            emit_byte(s_, op::Stmt);
            next_token();
            continue;
        }
        if (raw() != closing) raise_with_source_context(VDB_ERR_PARENTHESIS);
        ++s_.tokens.source_position;
        return;
    }
}

void Compiler::for_statement() {
    LoopState saved = enter_loop(s_);
    skip_open_paren();
    next_token();
    // init list
    if (is_op(opc::Semicolon)) {
        emit_string_constant(s_, "", 0);
    } else {
        expression_list(';');
    }
    // condition
    int16_t top = s_.write_position;
    next_token();
    if (is_op(opc::Semicolon)) {
        // A missing condition counts as true, so only a jump out of the loop ends it.
        emit_logical_constant(s_, 'T');
    } else {
        expression();
        next_token();
        if (!is_op(opc::Semicolon)) raise_with_source_context(VDB_ERR_PARENTHESIS);
    }
    int16_t end = placeholder(op::Loop);
    // The step list stands before the body in the source and is emitted in that order. The
    // condition therefore jumps over it into the body, the body jumps back to the step, and the
    // step jumps back to the condition.
    int16_t to_body = placeholder(op::Jump);
    // step list
    int16_t step = s_.write_position;
    // The separator stands between the value the body leaves and the step list, which runs after
    // it.
    emit_byte(s_, op::Stmt);
    next_token();
    if (is_op(opc::RParen)) {
        emit_string_constant(s_, "", 0);
    } else {
        expression_list(')');
    }
    jump_back(op::Jump, top);
    patch(to_body);
    next_token();
    int16_t body = s_.write_position;
    expression();
    if (s_.write_position == body) emit_string_constant(s_, "", 0);
    jump_back(op::Jump, step);
    patch(end);
    patch_chain(s_.loop.break_chain, s_.write_position);
    // A CONTINUE goes to the step list, not to the condition, so a counter still advances.
    patch_chain(s_.loop.continue_chain, step);
    leave_loop(s_, saved);
}

void Compiler::break_continue(bool is_break) {
    // function_definition clears the loop state, so a FUNCTION inside a loop cannot break out of
    // the loop around it.
    if (!s_.loop.inside_loop) raise_with_source_context(VDB_ERR_MISPLACED_BREAK);
    bool valued = false;
    if (raw() == '(') {
        ++s_.tokens.source_position;
        next_token();
        if (!is_op(opc::RParen)) {
            // CONTINUE may be followed by empty parentheses, but only BREAK can carry a value.
            if (!is_break) raise_with_source_context(VDB_ERR_PARENTHESIS);
            expression();
            valued = true;
            next_token();
            require_close_paren();
        }
    }
    if (!valued) emit_string_constant(s_, "", 0);
    int16_t &chain = is_break ? s_.loop.break_chain : s_.loop.continue_chain;
    emit_byte(s_, op::Jump);
    int16_t at = s_.write_position;
    // The offset field holds the link to the previous jump of the same kind until the loop ends
    // and patch_chain turns it into an offset.
    emit_i16(s_, chain);
    chain = at;
}

void Compiler::return_statement() {
    bool valued = false;
    if (raw() == '(') {
        ++s_.tokens.source_position;
        next_token();
        if (!is_op(opc::RParen)) {
            expression();
            valued = true;
            next_token();
            require_close_paren();
        }
    }
    if (!valued) emit_string_constant(s_, "", 0);
    // The value may belong to a variable that is deleted next, so it is copied first.
    emit_byte(s_, op::Copy);
    // A RETURN leaves all enclosing blocks of the function, so with mark 0 every variable still in
    // the chain is deleted. The chain itself is kept for the code that follows.
    emit_deletions(s_.scope.local_chain, 0);
    emit_byte(s_, op::Jump);
    int16_t at = s_.write_position;
    emit_i16(s_, s_.scope.return_chain);
    s_.scope.return_chain = at;
}

// LOCAL(names) and PARAMETERS(names); the instructions are emitted from the
// last name to the first, so that the last argument (on top of the stack)
// goes to the last parameter.
void Compiler::local_statement(bool parameters, const char *word) {
    // Both words are allowed inside a block. PARAMETERS is also accepted while the count is
    // negative, which function_definition sets just for reading a parameter list.
    if (!s_.scope.inside_block && !(parameters && s_.scope.parameter_count < 0)) {
        raise_with_source_context(VDB_ERR_MISPLACED_LOCAL);
    }
    skip_open_paren();
    next_token();
    if (is_op(opc::RParen)) {
        set_error_field(word);
        raise(VDB_ERR_TOO_FEW_ARGUMENTS);
    }
    std::vector<std::string> names;
    for (;;) {
        // The name may already be known as a field or a variable; all three kinds are accepted,
        // and only the name itself is used.
        if (s_.tokens.token_kind != tok::Field && s_.tokens.token_kind != tok::MemVar && s_.tokens.token_kind != tok::Name)
            raise_with_source_context(VDB_ERR_PARENTHESIS);
        names.emplace_back(s_.tokens.token_text);
        skip_blanks_and_comments();
        if (raw() == ',') {
            ++s_.tokens.source_position;
            next_token();
            continue;
        }
        if (raw() != ')') raise_with_source_context(VDB_ERR_PARENTHESIS);
        ++s_.tokens.source_position;
        break;
    }
    if (parameters && s_.scope.parameter_count < 0) s_.scope.parameter_count = 0;
    for (size_t i = names.size(); i-- > 0;) {
        // For the names A and B this emits B, the separator, then A.
        if (i + 1 != names.size()) emit_byte(s_, op::Stmt);
        emit_byte(s_, parameters ? op::Param : op::Local);
        int16_t at = s_.write_position;
        emit_i16(s_, s_.scope.local_chain);
        emit_name(s_, names[i].c_str());
        // The chain points at the link field, with the name 2 bytes behind it; emit_deletions
        // depends on that.
        s_.scope.local_chain = at;
        if (parameters) ++s_.scope.parameter_count;
    }
}

void Compiler::function_definition() {
    NestGuard guard(*this);
    next_token();
    if (s_.tokens.token_kind != tok::FunctionName || raw() != '(') {
        unread_token();
        raise(VDB_ERR_EXPRESSION);
    }
    char name[kTokenTextSize];
    std::memcpy(name, s_.tokens.token_text, sizeof name);
    // A BREAK or CONTINUE in the body must belong to a loop of the body.
    LoopState loop = s_.loop;
    s_.loop = LoopState{};
    // The function starts with an empty scope of its own. block holds the outer one and puts it
    // back after the last definition.
    s_.scope.parameter_count = 0;
    s_.scope.return_chain = 0;
    s_.scope.local_chain = 0;
    s_.scope.inside_block = 0;
    int16_t header = s_.write_position;
    emit_i16(s_, s_.scope.function_chain);
    // The header is linked before the body is compiled, so the function can call itself. Its
    // parameter count is filled in before the body for the same reason.
    s_.scope.function_chain = header;
    int16_t count_at = s_.write_position;
    emit_byte(s_, 0);
    emit_name(s_, name);
    // The parameter list: PARAMETERS is accepted here (a negative count marks
    // the list), and nowhere else in the body.
    const char *after_name = s_.tokens.source_position;
    ++s_.tokens.source_position;   // '('
    skip_blanks_and_comments();
    if (raw() == ')') {
        ++s_.tokens.source_position;
        // Without parameters an empty string stands in for the list, so the separator below has a
        // value before it.
        emit_string_constant(s_, "", 0);
    } else {
        // Reading goes back to just behind the name, because local_statement skips the opening
        // parenthesis itself.
        s_.tokens.source_position = after_name;
        s_.scope.parameter_count = -1;
        local_statement(true, "PARAMETERS");
    }
    emit_byte(s_, op::Stmt);
    s_.code[count_at] = static_cast<uint8_t>(s_.scope.parameter_count < 0 ? 0 : s_.scope.parameter_count);
    s_.scope.parameter_count = 0;
    next_token();
    bool body_is_block = s_.tokens.token_kind == tok::Block;
    int16_t body = s_.write_position;
    expression();
    // The count was set back to 0 after the list, so a positive one shows that the body used
    // PARAMETERS.
    if (s_.scope.parameter_count > 0) raise_with_source_context(VDB_ERR_MISPLACED_LOCAL);
    if (s_.write_position == body) emit_string_constant(s_, "", 0);
    // A block ends with its own Copy; any other body needs one here, before its parameters are
    // deleted.
    if (!body_is_block) emit_byte(s_, op::Copy);
    emit_deletions(s_.scope.local_chain, 0);
    // RETURNs land behind the deletions above, because each has already emitted its own; landing
    // earlier would delete the parameters twice.
    patch_chain(s_.scope.return_chain, s_.write_position);
    emit_byte(s_, op::End);
    leave_loop(s_, loop);
    next_token();
    while (is_op(opc::Semicolon)) next_token();
}

void Compiler::block() {
    NestGuard guard(*this);
    const ScopeState outer = s_.scope;
    next_token();
    if (text_is_function_word()) {
        // The function bodies lie in the middle of the block's code, so running the block has to
        // jump over them.
        int16_t skip = placeholder(op::Jump);
        while (text_is_function_word()) function_definition();
        patch(skip);
        // The block's statements see the outer locals and RETURNs again; the
        // FUNCTIONs just defined stay visible until the block ends.
        s_.scope.local_chain = outer.local_chain;
        s_.scope.return_chain = outer.return_chain;
        s_.scope.parameter_count = outer.parameter_count;
    }
    s_.scope.inside_block = 1;
    int16_t statements = s_.write_position;
    while (!is_op(opc::RBrace)) {
        expression();
        // expression has unread the token after the statement. Runs of semicolons are skipped, so
        // one before the closing brace adds no empty statement.
        next_token();
        while (is_op(opc::Semicolon)) next_token();
        if (is_op(opc::RBrace)) break;
        emit_byte(s_, op::Stmt);   // the current token begins the next statement
    }
    if (s_.write_position == statements) emit_string_constant(s_, "", 0);
    // The block's value may be one of its own variables, so it is copied before they are deleted.
    emit_byte(s_, op::Copy);
    // Stopping at the outer chain deletes just the variables this block declared.
    emit_deletions(s_.scope.local_chain, outer.local_chain);
    // The block's variables are gone: later deletions (a RETURN, an outer
    // block's end) must not delete them a second time.
    s_.scope.local_chain = outer.local_chain;
    s_.scope.inside_block = outer.inside_block;
    // The block's functions can no longer be called from here on, though their code stays in the
    // buffer. The return chain is not put back, since RETURNs in the block still wait for the end
    // of the function or of the compile.
    s_.scope.function_chain = outer.function_chain;
}

}  // namespace vdb::expr
