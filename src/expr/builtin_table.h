// The built-in function table as the compiler and the interpreter see it:
// rows of name, argument count and handler, in bytecode order (opcode 17
// calls a built-in by its row number). The rows themselves belong to the
// built-ins layer above (src/builtins/rows.cpp), which installs them once
// at library assembly; the compiler finds names in them and the
// interpreter's dispatch calls the row's handler.
#pragma once

#include <cstdint>

namespace vdb::expr {

struct Machine;

// A handler pops its nargs arguments from the machine's stack and pushes one
// result. For a variable-count row nargs is -1 and the handler pops the count
// that the compiled call pushed last.
using BuiltinHandler = void (*)(Machine &m, int nargs);

struct BuiltinRow {
    const char *name;        // upper case
    int8_t args;             // 0..3, or kAnyCount
    BuiltinHandler handler;
};

inline constexpr int8_t kAnyCount = -1;   // handler receives the count on top

// Installs the table (kept by address; rows must live as long as the
// library). Installing again replaces it.
void install_builtins(const BuiltinRow *rows, int count);

// The installed row of that number, or null outside the table.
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

}  // namespace vdb::expr
