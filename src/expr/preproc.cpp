// The directives #INCLUDE, #DEFINE, #UNDEF and #DECLARE, carried out by the
// tokenizer at the point of the text where it meets them.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "convert/convert.h"
#include "veldadb/errors.h"
#include "engine/error.h"
#include "engine/file_layer.h"
#include "expr/compiler.h"
#include "expr/declare_table.h"
#include "expr/define_table.h"
#include "expr/lex_chars.h"
#include "platform/memory.h"

namespace vdb::expr {

namespace {

// Carries out the preprocessor directives by reading characters at the tokenizer's current
// position and moving it past what they consume. #INCLUDE loads a file, points the tokenizer at
// its text, compiles it into the current code and then puts the position back. The other
// directives only change the define and declare tables in the shared compile state. Failed
// includes and full tables throw EngineError, while an #UNDEF of an unknown name or a malformed
// #DECLARE has no effect.
bool is_space_or_tab(unsigned char c) { return c == ' ' || c == '\t'; }

struct TypeWord {
    const char *word;
    int16_t code;
};
// read_type_word upper-cases the source word and compares it whole, so entries must be in upper
// case and at most 15 characters long.
constexpr TypeWord kTypeWords[] = {
    {"CHAR", VDB_DECL_CHAR},     {"INT", VDB_DECL_INT},       {"LONG", VDB_DECL_LONG},
    {"FLOAT", VDB_DECL_FLOAT},   {"DOUBLE", VDB_DECL_DOUBLE}, {"STRING", VDB_DECL_STRING},
    {"VOID", VDB_DECL_VOID},
};

}  // namespace

// Reads up to a delimiter (and '@' when asked); keeps at most max_chars
// characters and skips the rest of a longer word.
size_t Compiler::read_limited_word(char *out, size_t max_chars, bool upper, bool at_sign_ends) {
    size_t n = 0;
    for (;;) {
        unsigned char c = raw();
        if (is_delimiter(c) || (at_sign_ends && c == '@')) break;
        // The position moves on even when the character is not kept, so the caller continues after
        // the whole word and not in its middle.
        if (n < max_chars) out[n++] = static_cast<char>(upper ? upper_char(c) : c);
        ++s_.tokens.source_position;
    }
    // The terminator may land at index max_chars, so out needs max_chars + 1 bytes. The delimiter
    // itself is left unread for the caller.
    out[n] = 0;
    return n;
}

// A type word with its optional '*'; false when the word is not one.
bool Compiler::read_type_word(int16_t *type) {
    skip_blanks();
    char word[16];
    read_limited_word(word, 15, true, false);
    for (const TypeWord &t : kTypeWords) {
        if (std::strcmp(word, t.word) != 0) continue;
        skip_blanks();
        uint16_t code = static_cast<uint16_t>(t.code);
        // Blanks may stand before the star: "INT *" gives the INT code with the array bit added.
        if (raw() == '*') {
            ++s_.tokens.source_position;
            code |= VDB_DECL_ARRAY;
        }
        *type = static_cast<int16_t>(code);
        return true;
    }
    // The position is not moved back, so the rejected word has been consumed, and *type is left
    // untouched.
    return false;
}

void Compiler::include_directive() {
    skip_blanks();
    unsigned char c = raw();
    if (!c) return;
    char name[64];
    size_t n = 0;
    // An opening quote or bracket selects its closing partner, which lets the name contain blanks.
    // A bare name ends at the first delimiter.
    if (c == '"' || c == '\'' || c == '<' || c == kGuillemetOpen) {
        unsigned char close = c == '<' ? '>' : closing_quote(c);
        ++s_.tokens.source_position;
        while (raw() && raw() != close) {
            // Names are cut to 63 characters, the rest being skipped.
            if (n < sizeof name - 1) name[n++] = *s_.tokens.source_position;
            // A quoted name may run over a line end, which must still be counted to keep later
            // line numbers right.
            if (raw() == '\n') ++current_line_ref();
            ++s_.tokens.source_position;
        }
        if (raw()) ++s_.tokens.source_position;
    } else {
        while (!is_delimiter(raw())) {
            if (n < sizeof name - 1) name[n++] = *s_.tokens.source_position;
            ++s_.tokens.source_position;
        }
    }
    name[n] = 0;
    // Checked before the file is opened, so there is no handle to close. This is also what stops a
    // file that includes itself.
    if (s_.bounds.include_depth >= kMaxIncludeDepth) throw EngineError{VDB_ERR_EXPRESSION};

    int handle = -1;
    if (file::open_for_reading(name, &handle, host_.env) != 0 || handle < 0) {
        set_error_file(name);
        throw EngineError{VDB_ERR_TEXT_FILE};
    }
    int64_t size = file::seek(handle, 0, SEEK_END, nullptr);
    file::seek(handle, 0, SEEK_SET, nullptr);
    // A negative size means the seek failed. The handle is a plain integer that no destructor
    // closes, so each error path closes it before throwing.
    if (size < 0 || size >= static_cast<int64_t>(mem::kMemoryBudget)) {
        file::close(handle, nullptr);
        throw EngineError{VDB_ERR_NO_MEMORY};
    }
    std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<size_t>(size) + 1]());
    if (!text) {
        file::close(handle, nullptr);
        throw EngineError{VDB_ERR_NO_MEMORY};
    }
    uint32_t got = file::large_read(handle, text.get(), static_cast<uint32_t>(size), nullptr);
    file::close(handle, nullptr);
    // The text ends after the bytes actually read, which may be fewer than the size found by
    // seeking; the extra byte allocated above leaves room for the terminator.
    text[got < size ? got : static_cast<size_t>(size)] = 0;
    // The buffer lives only until this function ends, so no tokenizer pointer into it may remain
    // after the call.
    compile_included_text(text.get());
}

// Compiles the statements of an included file in place, into the same code
// buffer, then goes on with the text after the directive.
void Compiler::compile_included_text(const char *text) {
    NestGuard guard(*this);
    const char *position = s_.tokens.source_position;
    const char *start = s_.tokens.source_start;
    const char *token_start = s_.tokens.token_start;
    int16_t line = current_line_ref();
    size_t base = expansion_base_;
    size_t entry_size = s_.tokens.expansion.size();
    ++s_.bounds.include_depth;
    auto restore = [&] {
        // Expansions begun inside the file end with it.
        if (s_.tokens.expansion.size() > entry_size) {
            // The value is copied back from the first expansion begun inside the file, and this
            // must happen before the resize destroys that entry.
            std::memcpy(s_.tokens.define_value, s_.tokens.expansion[entry_size].value, sizeof s_.tokens.define_value);
            s_.tokens.expansion.resize(entry_size);
        }
        s_.tokens.source_position = position;
        s_.tokens.source_start = start;
        s_.tokens.token_start = token_start;
        current_line_ref() = line;
        expansion_base_ = base;
        --s_.bounds.include_depth;
    };
    s_.tokens.source_position = s_.tokens.source_start = s_.tokens.token_start = text;
    current_line_ref() = 1;
    // Raising the base to the present depth lets the end test below tell the file's own expansions
    // from those already open around the directive.
    expansion_base_ = s_.tokens.expansion.size();
    try {
        for (;;) {
            next_token();
            if (is_op(opc::Semicolon)) continue;
            // An end token (a ',' say) would never be consumed: the file ends there.
            if (is_end_token()) break;
            expression();
            // The end of the text is not enough while an expansion begun in the file is still
            // open, as the loop then has to go on.
            if (!*s_.tokens.source_position && s_.tokens.expansion.size() <= expansion_base_) break;
        }
    } catch (...) {
        // The caller's buffer is freed as the exception unwinds, so the pointers must leave it
        // first; the include depth would otherwise stay raised too.
        restore();
        throw;
    }
    restore();
}

void Compiler::define_directive() {
    skip_blanks();
    if (!raw()) return;
    char name[kDefineNameSize];
    read_limited_word(name, kDefineNameSize - 1, false, false);
    while (is_blank(raw()) && raw() != '\n' && raw() != '\r') ++s_.tokens.source_position;
    char value[kDefineValueSize];
    size_t n = 0;
    for (;;) {
        unsigned char c = raw();
        // The line end is left unread, and a name with nothing after it gets an empty value.
        if (c == 0 || c == '\r' || c == '\n') break;
        // A backslash anywhere in the value starts a continuation. "a + \" followed by a line "
        // b" yields "a + b", and further lines can be joined the same way.
        if (c == '\\') {
            // Continuation: drop the rest of this line, skip the line end and
            // the next line's leading spaces and tabs.
            while (raw() && raw() != '\r' && raw() != '\n') ++s_.tokens.source_position;
            if (raw() == '\r') ++s_.tokens.source_position;
            if (raw() == '\n') {
                ++s_.tokens.source_position;
                ++current_line_ref();
            }
            while (is_space_or_tab(raw())) ++s_.tokens.source_position;
            continue;
        }
        // Characters beyond the buffer are dropped without an error, but still consumed.
        if (n < kDefineValueSize - 1) value[n++] = static_cast<char>(c);
        ++s_.tokens.source_position;
    }
    value[n] = 0;
    if (define_add(s_, name, value) < 0) throw EngineError{VDB_ERR_DEFINES_FULL};
}

void Compiler::undef_directive() {
    skip_blanks();
    char name[kDefineNameSize];
    // The limit is the same as in define_directive, so an overlong name is cut at the same place
    // and still matches its entry.
    read_limited_word(name, kDefineNameSize - 1, false, false);
    int i = define_seek(s_, name);
    if (i >= 0) define_delete(s_, i);
}

// #DECLARE type name(types) [: library [@ procedure]] [;]. A form that does
// not fit ends the directive silently where it stops fitting.
void Compiler::declare_directive() {
    skip_blanks();
    if (!raw()) return;
    VDBDECLARE e;
    // Clearing the whole entry leaves library, ordinal and unused parameter types at zero when the
    // directive does not give them.
    std::memset(&e, 0, sizeof e);
    if (!read_type_word(&e.result_type)) return;
    skip_blanks();
    read_limited_word(e.name, sizeof e.name - 1, true, false);
    skip_blanks();
    if (raw() != '(') return;
    ++s_.tokens.source_position;
    int count = 0;
    bool is_void = false;
    for (;;) {
        int16_t type = 0;
        // Empty parentheses fail here and declare nothing; a function without parameters has to be
        // written with VOID.
        if (!read_type_word(&type)) return;
        // The mask leaves the top four bits of the code out of the comparison.
        if (count == 0 && (type & 0x0FFF) == (VDB_DECL_VOID & 0x0FFF)) is_void = true;
        else if (is_void) return;   // VOID stands alone
        skip_blanks();
        // Parameter names are optional. One that is present is read past and discarded, as only
        // the types are stored.
        if (raw() != ',' && raw() != ')') {
            char ignored[kTokenTextSize];
            read_limited_word(ignored, kTokenTextSize - 1, false, false);   // parameter name
            skip_blanks();
        }
        if (count >= VDB_DECL_MAX_PARAMS) return;   // does not fit the entry
        e.param_types[count++] = type;
        if (raw() == ')') break;
        if (raw() != ',') return;
        ++s_.tokens.source_position;
        skip_blanks();
        if (raw() == ')') return;   // no type after the ','
    }
    ++s_.tokens.source_position;
    // VOID was counted as one parameter by the loop, so name(VOID) is corrected here to a count of
    // 0 and its type slot is cleared.
    e.param_count = static_cast<int16_t>(is_void ? 0 : count);
    if (is_void) e.param_types[0] = 0;
    skip_blanks();
    bool procedure_given = false;
    if (raw() == ':') {
        ++s_.tokens.source_position;
        skip_blanks();
        // Here '@' ends the word as well, so library and procedure may be written without a blank
        // between them.
        read_limited_word(e.library, sizeof e.library - 1, true, true);
        skip_blanks();
        if (raw() == '@') {
            ++s_.tokens.source_position;
            skip_blanks();
            size_t n = read_limited_word(e.procedure, sizeof e.procedure - 1, true, false);
            e.ordinal = convert::str_to_int(e.procedure, static_cast<int>(n));
            procedure_given = true;
        }
    }
    // Without an '@' part the procedure goes by the declared name, already in upper case. The copy
    // takes sizeof e.procedure bytes, so name must not be the smaller array.
    if (!procedure_given) std::memcpy(e.procedure, e.name, sizeof e.procedure);
    skip_blanks();
    if (raw() == ';') ++s_.tokens.source_position;
    // An entry with the same name and parameter count stays as it is and the new one is dropped.
    // The same name with another count is added beside it.
    if (declare_seek(s_, e.name, e.param_count) >= 0) return;
    if (declare_add(s_, e) < 0) throw EngineError{VDB_ERR_DECLARES_FULL};
}

}  // namespace vdb::expr
