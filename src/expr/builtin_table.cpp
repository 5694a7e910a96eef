/*
 * Keeps one shared pointer and count for the built-in rows and resolves written names to row
 * numbers, so lookups find nothing until a table is installed, and a number found is valid for
 * builtin_row() only while that table stays in place.
 */
#include "expr/builtin_table.h"

#include <cstring>

#include "veldadb.h"

namespace vdb::expr {

namespace {

struct Installed {
    const BuiltinRow *rows = nullptr;
    int count = 0;
};

Installed &installed() {
    static Installed table;
    return table;
}

}  // namespace

void install_builtins(const BuiltinRow *rows, int count) {
    installed().rows = rows;
    // A null table forces the count to 0, so the range check and the search loop do not touch the
    // pointer.
    installed().count = rows ? count : 0;
}

const BuiltinRow *builtin_row(int row) {
    const Installed &t = installed();
    if (row < 0 || row >= t.count) return nullptr;
    return &t.rows[row];
}

bool name_matches_prefix(const char *written, const char *word) {
    size_t n = std::strlen(written);
    // Shorter names compare their terminating NUL too, so they must be equal.
    if (n < 4) ++n;
    return std::strncmp(written, word, n) == 0;
}

BuiltinLookup find_builtin(const char *written, int nargs) {
    const Installed &t = installed();
    int last_by_name = -1;
    for (int r = 0; r < t.count; ++r) {
        const BuiltinRow &row = t.rows[r];
        if (!name_matches_prefix(written, row.name)) continue;
        if (row.args == nargs || row.args == kAnyCount) return {r, 0};
        last_by_name = r;
    }
    if (last_by_name < 0) return {-1, VDB_ERR_UNKNOWN_FUNCTION};
    // Rows with kAnyCount have returned above, so args is a fixed count that differs from nargs.
    return {-1, static_cast<int16_t>(nargs > t.rows[last_by_name].args ? VDB_ERR_TOO_MANY_ARGUMENTS
                                                                      : VDB_ERR_TOO_FEW_ARGUMENTS)};
}

}  // namespace vdb::expr
