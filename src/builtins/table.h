// The built-in function table: 169 rows of name and argument count in a fixed
// order. Compiled code calls a built-in by its row number (opcode 17), so the
// order of the rows is part of the bytecode format and must never change.
#pragma once

#include <cstdint>

namespace vdb::builtins {

struct BuiltinRow {
    const char *name;   // upper case
    int8_t args;        // 0..3, or kAnyCount
};

inline constexpr int8_t kAnyCount = -1;   // handler receives the count on top
inline constexpr int kBuiltinCount = 169;

// The rows, in table order.
extern const BuiltinRow kBuiltinRows[kBuiltinCount];

// The row of that number, or null outside 0..kBuiltinCount-1.
const BuiltinRow *builtin_row(int row);

// The prefix rule of call names: a written name of 4 or more characters
// matches every word that begins with it; a shorter one only an equal word.
// Both names are upper case.
bool name_matches_prefix(const char *written, const char *word);

// Result of a lookup by written name and argument count.
struct BuiltinLookup {
    int row;        // matching row, or -1
    int16_t error;  // 0 when found; 518 too few, 519 too many, 525 no such name
};

// Scans from row 0 for the first row whose name matches by the prefix rule and
// whose count is nargs or kAnyCount. When rows match by name but none by count
// the last row matching by name decides between 518 and 519.
BuiltinLookup find_builtin(const char *written, int nargs);

}  // namespace vdb::builtins
