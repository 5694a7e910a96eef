/*
 * Keeps s.defines sorted by upper-cased name, so that seeking and adding share one binary search.
 * Each entry holds its current value and owns a chain of the values it hides; define_add pushes
 * onto that chain and define_delete pops from it. Inserting or erasing shifts later entries, so an
 * index is good only until the next such change.
 */
#include "expr/define_table.h"

#include <cstring>
#include <new>

#include "expr/lex_chars.h"

namespace vdb::expr {

namespace {

void upper_name(char out[kDefineNameSize], const char *name) {
    size_t i = 0;
    for (; name && name[i] && i < kDefineNameSize - 1; ++i)
        out[i] = static_cast<char>(upper_char(static_cast<unsigned char>(name[i])));
    std::memset(out + i, 0, kDefineNameSize - i);
}

// Finds the lower bound. With A, C, E and key D, mid 1 gives lo = 2, mid 2 gives hi = 2, and
// *insert becomes 2. On a match *insert is left untouched.
int search(const CompileState &s, const char *key, int *insert) {
    int lo = 0, hi = static_cast<int>(s.defines.size());
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        int c = std::strcmp(s.defines[mid].name, key);
        if (c == 0) return mid;
        if (c < 0) lo = mid + 1;
        else hi = mid;
    }
    if (insert) *insert = lo;
    return -1;
}

void fill(DefineEntry &e, const char *key, const char *value) {
    std::memset(e.name, 0, sizeof e.name);
    std::memset(e.value, 0, sizeof e.value);
    // Reads the whole field from key, so key must be a buffer padded by upper_name, not a plain
    // string.
    std::memcpy(e.name, key, kDefineNameSize);
    if (value) {
        size_t n = std::strlen(value);
        if (n > kDefineValueSize - 1) n = kDefineValueSize - 1;
        std::memcpy(e.value, value, n);
    }
}

}  // namespace

int define_seek(const CompileState &s, const char *name, int *insert) {
    char key[kDefineNameSize];
    upper_name(key, name);
    if (insert) *insert = 0;
    return search(s, key, insert);
}

int define_add(CompileState &s, const char *name, const char *value) {
    char key[kDefineNameSize];
    upper_name(key, name);
    int at = 0;
    int found = search(s, key, &at);
    try {
        if (found >= 0) {
            DefineEntry &e = s.defines[found];
            // Allocated before the entry is touched, so running out of memory leaves the old value
            // in force. This path precedes the size check because a redefinition takes no new
            // slot.
            auto hidden = std::make_unique<DefineEntry>();
            std::memcpy(hidden->name, e.name, sizeof e.name);
            std::memcpy(hidden->value, e.value, sizeof e.value);
            hidden->previous = std::move(e.previous);
            fill(e, key, value);
            e.previous = std::move(hidden);
            return found;
        }
        if (static_cast<int>(s.defines.size()) >= kMaxDefines) return -1;
        DefineEntry e;
        fill(e, key, value);
        s.defines.insert(s.defines.begin() + at, std::move(e));
        return at;
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

void define_delete(CompileState &s, int index) {
    if (index < 0 || index >= static_cast<int>(s.defines.size())) return;
    DefineEntry &e = s.defines[index];
    if (e.previous) {
        // X defined as 1 and then 2 goes back to 1 here; a second delete finds no chain and erases
        // X.
        std::unique_ptr<DefineEntry> hidden = std::move(e.previous);
        std::memcpy(e.name, hidden->name, sizeof e.name);
        std::memcpy(e.value, hidden->value, sizeof e.value);
        e.previous = std::move(hidden->previous);
        return;
    }
    s.defines.erase(s.defines.begin() + index);
    if (s.defines.empty()) s.defines.shrink_to_fit();
}

void define_free_all(CompileState &s) {
    // Hidden chains are released iteratively so that a long chain of
    // redefinitions never recurses deeply.
    for (DefineEntry &e : s.defines) {
        std::unique_ptr<DefineEntry> p = std::move(e.previous);
        while (p) p = std::move(p->previous);
    }
    s.defines.clear();
    s.defines.shrink_to_fit();
}

}  // namespace vdb::expr
