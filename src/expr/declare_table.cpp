/*
 * Keeps foreign function declarations in CompileState::declares, where an entry's index is the row
 * foreign_call takes. declare_add appends a copy and then corrects it in place, and declare_seek
 * scans from the front, so the earliest match wins.
 */
#include "expr/declare_table.h"

#include <cstring>
#include <new>

#include "expr/lex_chars.h"

namespace vdb::expr {

namespace {
void upper_copy(char *out, size_t size, const char *in) {
    size_t i = 0;
    for (; in && in[i] && i < size - 1; ++i)
        out[i] = static_cast<char>(upper_char(static_cast<unsigned char>(in[i])));
    std::memset(out + i, 0, size - i);
}
}  // namespace

int declare_seek(const CompileState &s, const char *name, int param_count) {
    char key[sizeof(VDBDECLARE::name)];
    upper_copy(key, sizeof key, name);
    for (size_t i = 0; i < s.declares.size(); ++i) {
        const VDBDECLARE &e = s.declares[i];
        // The key is upper-cased but e.name is compared as stored, so declare_add must be given
        // upper-case names. Entries may share a name if their counts differ.
        if (e.param_count == param_count &&
            std::strncmp(e.name, key, sizeof key) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

int declare_add(CompileState &s, const VDBDECLARE &entry) {
    if (static_cast<int>(s.declares.size()) >= kMaxDeclares) return -1;
    try {
        s.declares.push_back(entry);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    VDBDECLARE &e = s.declares.back();
    // The host's texts need not be terminated within their fields.
    e.name[sizeof e.name - 1] = 0;
    e.library[sizeof e.library - 1] = 0;
    e.procedure[sizeof e.procedure - 1] = 0;
    // The new entry is already at the back, so its predecessor sits at size - 2.
    if (e.library[0] == 0 && s.declares.size() > 1)
        std::memcpy(e.library, s.declares[s.declares.size() - 2].library, sizeof e.library);
    return static_cast<int>(s.declares.size() - 1);
}

void declare_free_all(CompileState &s) {
    s.declares.clear();
    s.declares.shrink_to_fit();
    s.libraries.release_all();
}

}  // namespace vdb::expr
