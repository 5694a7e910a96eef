// The tokenizer: reads one token at a time from the source position into the
// token fields of the compile state, obeying directives, skipping comments
// and substituting defined names on the way.
#include <cstring>
#include <new>

#include "engine/environment.h"
#include "veldadb/errors.h"
#include "engine/error.h"
#include "engine/work_area.h"
#include "expr/bytecode.h"
#include "expr/compiler.h"
#include "expr/define_table.h"
#include "expr/lex_chars.h"

namespace vdb::expr {

namespace {

// The NUL takes part in the comparison, so "AB" against "ABC" fails at the third character, where
// 0 meets 'C'. Equality is reported only once both strings end together.
bool same_upper(const char *a, const char *b) {
    for (;; ++a, ++b) {
        unsigned char x = upper_char(static_cast<unsigned char>(*a));
        unsigned char y = upper_char(static_cast<unsigned char>(*b));
        if (x != y) return false;
        if (!x) return true;
    }
}

// Gives the zero-based position in fields of the first match, ignoring case, or -1 when no area is
// given or no field has that name.
int field_number(const WorkArea *a, const char *name) {
    if (!a) return -1;
    for (size_t i = 0; i < a->fields.size(); ++i)
        if (same_upper(a->fields[i].field_name, name)) return static_cast<int>(i);
    return -1;
}

}  // namespace

WorkArea *Compiler::area(int n) const { return host_.env ? host_.env->area(n) : nullptr; }

// Returns the lowest area number whose alias matches, ignoring case. Handles with no area behind
// them are passed over, and -1 means no match or no environment.
int Compiler::search_alias(const char *alias) const {
    if (!host_.env) return -1;
    for (size_t i = 0; i < host_.env->area_handles.size(); ++i) {
        WorkArea *a = host_.env->area(static_cast<int>(i));
        if (a && same_upper(a->alias, alias)) return static_cast<int>(i);
    }
    return -1;
}

void Compiler::skip_blanks() {
    while (is_blank(raw())) {
        if (raw() == '\n') ++current_line_ref();
        ++s_.tokens.source_position;
    }
}

void Compiler::skip_blanks_and_comments() {
    for (;;) {
        skip_blanks();
        const char *p = s_.tokens.source_position;
        if (p[0] != '/' || p[1] != '*') return;
        p += 2;
        while (*p && !(p[0] == '*' && p[1] == '/')) {
            if (*p == '\n') ++current_line_ref();
            ++p;
        }
        s_.tokens.source_position = *p ? p + 2 : p;
    }
}

void Compiler::raise_too_long() {
    char text[65];
    std::strncpy(text, s_.tokens.token_start ? s_.tokens.token_start : "", 64);
    text[64] = 0;
    set_error_file(text);
    throw EngineError{VDB_ERR_TOKEN_TOO_LONG};
}

// Copies a word upper-cased into the token text up to a delimiter (or a
// '.' when dot_ends); 128 characters raise 535.
size_t Compiler::copy_word(char *out, bool dot_ends) {
    size_t n = 0;
    for (;;) {
        unsigned char c = raw();
        if (is_delimiter(c) || (dot_ends && c == '.')) break;
        if (n >= kTokenTextSize - 1) raise_too_long();
        out[n++] = static_cast<char>(upper_char(c));
        ++s_.tokens.source_position;
    }
    out[n] = 0;
    return n;
}

void Compiler::read_string(unsigned char quote) {
    unsigned char close = closing_quote(quote);
    ++s_.tokens.source_position;
    size_t n = 0;
    for (;;) {
        unsigned char c = raw();
        if (c == 0) throw EngineError{VDB_ERR_UNTERMINATED_STRING};
        if (c == close) break;
        if (n >= kTokenTextSize - 1) raise_too_long();
        if (c == '\n') ++current_line_ref();
        s_.tokens.token_text[n++] = static_cast<char>(c);
        ++s_.tokens.source_position;
    }
    s_.tokens.token_text[n] = 0;
    ++s_.tokens.source_position;
    s_.tokens.token_kind = tok::String;
}

void Compiler::read_operator(unsigned char c) {
    unsigned char d = static_cast<unsigned char>(s_.tokens.source_position[1]);
    ++s_.tokens.source_position;
    auto two = [&](uint8_t code) {
        ++s_.tokens.source_position;
        set_op(code);
    };
    auto comp = [&](uint8_t sub) {
        ++s_.tokens.source_position;
        set_op(opc::Compound);
        s_.tokens.assignment_subcode = sub;
    };
    switch (c) {
    case '+':
        if (d == '+') return two(opc::Increment);
        if (d == '=') return comp(compound::Add);
        return set_op(opc::Plus);
    case '-':
        if (d == '-') return two(opc::Decrement);
        if (d == '=') return comp(compound::Sub);
        return set_op(opc::Minus);
    case '*':
        if (d == '*') return two(opc::Power);
        if (d == '=') return comp(compound::Mul);
        return set_op(opc::Star);
    case '/':
        if (d == '=') return comp(compound::Div);
        return set_op(opc::Slash);
    case '%': return set_op(opc::Percent);
    case '^': return set_op(opc::BitXor);
    case '(': return set_op(opc::LParen);
    case ')': return set_op(opc::RParen);
    case '#':
        set_op(opc::Relation);
        s_.tokens.token_number = rel::Greater | rel::Less;
        return;
    case '$': return set_op(opc::Dollar);
    case '[': return set_op(opc::LBracket);
    case ']': return set_op(opc::RBracket);
    case '{':
        set_op(opc::LBrace);
        s_.tokens.token_kind = tok::Block;
        return;
    case '}': return set_op(opc::RBrace);
    case ';': return set_op(opc::Semicolon);
    case '|': return set_op(opc::BitOr);
    case '&': return set_op(opc::BitAnd);
    case '~': return set_op(opc::BitNot);
    default: return set_op(opc::None);
    }
}

void Compiler::read_comparison(unsigned char c) {
    unsigned char d = static_cast<unsigned char>(s_.tokens.source_position[1]);
    ++s_.tokens.source_position;
    auto relation = [&](int bits) {
        set_op(opc::Relation);
        s_.tokens.token_number = static_cast<int16_t>(bits);
    };
    if (d == '=') {
        ++s_.tokens.source_position;
        switch (c) {
        case '!': return relation(rel::Greater | rel::Less);
        case '<': return relation(rel::Less | rel::Equal);
        case '=': return relation(rel::Equal);
        case '>': return relation(rel::Greater | rel::Equal);
        default: return set_op(opc::Assign);   // ':='
        }
    }
    switch (c) {
    case '!': return set_op(opc::Not);
    case '<':
        if (d == '>') {
            ++s_.tokens.source_position;
            return relation(rel::Greater | rel::Less);
        }
        if (d == '<') {
            ++s_.tokens.source_position;
            return set_op(opc::ShiftLeft);
        }
        return relation(rel::Less);
    case '>':
        if (d == '>') {
            ++s_.tokens.source_position;
            return set_op(opc::ShiftRight);
        }
        return relation(rel::Greater);
    case '=': return relation(rel::Equal);
    default: return set_op(opc::None);       // ':' alone
    }
}

bool Compiler::substitute_define(const char *word) {
    if (s_.defines.empty()) return false;
    int i = define_seek(s_, word);
    if (i < 0) return false;
    // Past the bounds the name is left as it is, as when the saved reading
    // state cannot be allocated.
    if (s_.tokens.expansion.size() >= static_cast<size_t>(kMaxExpansionDepth) ||
        s_.bounds.expansions >= kMaxExpansions)
        return false;
    try {
        SavedSource saved;
        saved.position = s_.tokens.source_position;
        saved.start = s_.tokens.source_start;
        saved.token_start = s_.tokens.token_start;
        std::memcpy(saved.value, s_.tokens.define_value, sizeof saved.value);
        s_.tokens.expansion.push_back(saved);
    } catch (const std::bad_alloc &) {
        return false;
    }
    ++s_.bounds.expansions;
    std::memcpy(s_.tokens.define_value, s_.defines[static_cast<size_t>(i)].value, sizeof s_.tokens.define_value);
    s_.tokens.define_value[kDefineValueSize - 1] = 0;
    s_.tokens.source_position = s_.tokens.source_start = s_.tokens.token_start = s_.tokens.define_value;
    return true;
}

bool Compiler::end_of_define_value() {
    if (s_.tokens.expansion.size() <= expansion_base_) return false;
    const SavedSource &saved = s_.tokens.expansion.back();
    s_.tokens.source_position = saved.position;
    s_.tokens.source_start = saved.start;
    s_.tokens.token_start = saved.token_start;
    std::memcpy(s_.tokens.define_value, saved.value, sizeof s_.tokens.define_value);
    s_.tokens.expansion.pop_back();
    return true;
}

namespace {
// True when p starts a dotted operator or constant (.AND. .OR. .NOT. .T.
// .F., any case): after a name it is that operator, not "alias.field", so
// "ACTIVE .AND. BALANCE > 0" is a conjunction of a field and a comparison.
bool dotted_word_at(const char *p) {
    static const char *const kDotted[] = {".AND.", ".OR.", ".NOT.", ".T.", ".F."};
    for (const char *w : kDotted) {
        size_t i = 0;
        while (w[i] && upper_char(static_cast<unsigned char>(p[i])) == static_cast<unsigned char>(w[i])) ++i;
        if (!w[i]) return true;
    }
    return false;
}
}  // namespace

// A word that begins with a name start. Returns false when the word was a
// defined name whose value now is being read.
bool Compiler::read_word() {
    char word[kTokenTextSize];
    copy_word(word, true);
    skip_blanks();
    // The word operators are never alias names: ".T. AND .F." is a
    // conjunction, not the field F. of an area AND.
    uint8_t word_operator = !std::strcmp(word, "NOT")   ? opc::Not
                            : !std::strcmp(word, "AND") ? opc::And
                            : !std::strcmp(word, "OR")  ? opc::Or
                                                        : opc::None;
    if (word_operator != opc::None) {
        std::memcpy(s_.tokens.token_text, word, sizeof word);
        set_op(word_operator);
        return true;
    }
    const char *p = s_.tokens.source_position;
    if ((p[0] == '-' && p[1] == '>') || (p[0] == '.' && !dotted_word_at(p))) {
        read_aliased_name(word);
        return true;
    }
    return read_plain_word(word);
}

// The name after "alias->" or "alias." (the source position is at the
// '-' or '.'): M-> names a memory variable, the alias of an open table
// one of its fields; any other alias gives a name resolved when the code
// runs (an SQL area's alias too).
void Compiler::read_aliased_name(const char *word) {
    bool memvar = std::strcmp(word, "M") == 0;
    int alias_area = -1;
    if (!memvar) {
        alias_area = search_alias(word);
        // FIELD and _FIELD stand for the area whose fields are read
        // (the current one), unless an open area carries that alias.
        if (alias_area < 0 && (!std::strcmp(word, "FIELD") || !std::strcmp(word, "_FIELD")) && host_.env &&
            host_.env->current())
            alias_area = host_.env->current_area;
        WorkArea *a = alias_area >= 0 ? area(alias_area) : nullptr;
        if (!a || a->is_sql()) {
            // The alias as strncpy would leave it: cut, zero-padded.
            std::memset(s_.tokens.alias_text, 0, kAliasTextSize);
            std::memcpy(s_.tokens.alias_text, word, strnlen(word, kAliasTextSize - 1));
        }
    }
    s_.tokens.source_position += s_.tokens.source_position[0] == '-' ? 2 : 1;
    skip_blanks();
    copy_word(s_.tokens.token_text, false);
    if (memvar) {
        s_.tokens.token_kind = tok::MemVar;
        return;
    }
    if (s_.tokens.alias_text[0]) {
        s_.tokens.token_kind = tok::Name;
        return;
    }
    WorkArea *a = area(alias_area);
    int f = field_number(a, s_.tokens.token_text);
    if (f < 0) {
        set_error_field(s_.tokens.token_text);
        set_error_file(a ? a->table_file_name : "");
        throw EngineError{VDB_ERR_NO_SUCH_FIELD};
    }
    s_.tokens.token_kind = tok::Field;
    s_.tokens.token_area = static_cast<int16_t>(alias_area);
    s_.tokens.token_number = static_cast<int16_t>(f);
}

// A word without an alias that is not a word operator: a logical or
// statement word, a function name (a '(' follows), a defined name (false:
// its value is read now), a field of the current area in key expression
// mode, or a name.
bool Compiler::read_plain_word(const char *word) {
    std::memcpy(s_.tokens.token_text, word, kTokenTextSize);
    if (!std::strcmp(word, "TRUE") || !std::strcmp(word, "FALSE")) {
        s_.tokens.token_kind = tok::Logical;
        s_.tokens.token_text[0] = word[0];
        s_.tokens.token_text[1] = 0;
    } else if (!std::strcmp(word, "BREAK")) {
        s_.tokens.token_kind = tok::Break;
    } else if (!std::strcmp(word, "CONTINUE")) {
        s_.tokens.token_kind = tok::Continue;
    } else if (!std::strcmp(word, "RETURN")) {
        s_.tokens.token_kind = tok::Return;
    } else if (raw() == '(') {
        s_.tokens.token_kind = tok::FunctionName;
    } else if (substitute_define(word)) {
        s_.tokens.token_text[0] = 0;
        return false;
    } else {
        int f = -1;
        if (s_.key_expression_mode && host_.env) f = field_number(host_.env->current(), word);
        if (f >= 0) {
            s_.tokens.token_kind = tok::Field;
            s_.tokens.token_area = host_.env->current_area;
            s_.tokens.token_number = static_cast<int16_t>(f);
        } else {
            s_.tokens.token_kind = tok::Name;
        }
    }
    return true;
}

void Compiler::read_number_word() {
    copy_word(s_.tokens.token_text, false);
    const char *t = s_.tokens.token_text;
    if (!std::strcmp(t, ".T.") || !std::strcmp(t, ".F.")) {
        s_.tokens.token_kind = tok::Logical;
        s_.tokens.token_text[0] = t[1];
        s_.tokens.token_text[1] = 0;
    } else if (!std::strcmp(t, ".NOT.")) {
        set_op(opc::Not);
    } else if (!std::strcmp(t, ".AND.")) {
        set_op(opc::And);
    } else if (!std::strcmp(t, ".OR.")) {
        set_op(opc::Or);
    } else {
        s_.tokens.token_kind = tok::Number;
    }
}

bool Compiler::try_directive() {
    char head[17];
    size_t n = 0;
    const char *p = s_.tokens.source_position;
    while (n < 16 && p[n]) {
        head[n] = static_cast<char>(upper_char(static_cast<unsigned char>(p[n])));
        ++n;
    }
    head[n] = 0;
    for (size_t i = 0; i < n && i < 15; ++i)
        if (is_blank(static_cast<unsigned char>(head[i]))) {
            head[i] = 0;
            break;
        }
    if (!std::strcmp(head, "#INCLUDE")) {
        s_.tokens.source_position += 8;
        include_directive();
    } else if (!std::strcmp(head, "#DEFINE")) {
        s_.tokens.source_position += 7;
        define_directive();
    } else if (!std::strcmp(head, "#UNDEF")) {
        s_.tokens.source_position += 6;
        undef_directive();
    } else if (!std::strcmp(head, "#DECLARE")) {
        s_.tokens.source_position += 8;
        declare_directive();
    } else {
        return false;
    }
    return true;
}

void Compiler::next_token() {
    for (;;) {
        s_.tokens.token_kind = tok::End;
        s_.tokens.token_text[0] = 0;
        s_.tokens.alias_text[0] = 0;
        s_.tokens.assignment_subcode = 0;
        skip_blanks_and_comments();
        s_.tokens.token_start = s_.tokens.source_position;
        unsigned char c = raw();
        if (c == '#' && try_directive()) continue;
        if (is_quote(c)) return read_string(c);
        if (is_operator_char(c)) return read_operator(c);
        if (is_comparison_char(c)) return read_comparison(c);
        if (is_name_start(c)) {
            if (read_word()) return;
            continue;
        }
        if (is_digit(c) || c == '.') return read_number_word();
        if (end_of_define_value()) continue;
        return;   // kind end; the character stays unread
    }
}

void Compiler::unread_token() {
    if (s_.tokens.token_start) s_.tokens.source_position = s_.tokens.token_start;
}

}  // namespace vdb::expr
