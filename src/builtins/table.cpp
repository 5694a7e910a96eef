/*
 * Maps built-in function calls to the row numbers that compiled code uses. A lookup by written
 * name and argument count walks the constant table from the top, testing each name with the prefix
 * rule, and yields either a row number or an error code. Going the other way, a row number is
 * bounds-checked and turned back into its row. Nothing here changes after start-up, so the table's
 * order and contents alone decide the results.
 */
#include "builtins/table.h"

#include <cstring>

namespace vdb::builtins {

// A function that takes several argument counts has one row per count, so SUBSTR is row 15 with
// two arguments and row 16 with three. The array size is fixed by kBuiltinCount: too many rows
// fail to compile, but a missing one leaves a last row with a null name, which the name scan would
// pass to strncmp.
const BuiltinRow kBuiltinRows[kBuiltinCount] = {
    {"LEN", 1}, // 0
    {"DTOS", 1},
    {"DTOC", 1},
    {"DTOC", 2},
    {"NTOS", 1},
    {"NTOS", 2},
    {"NTOS", 3},
    {"NTOC", 1},
    {"NTOC", 2},
    {"NTOC", 3},
    {"CTON", 1}, // 10
    {"STR", 1},
    {"STR", 2},
    {"STR", 3},
    {"HEXA", 1},
    {"SUBSTR", 2},
    {"SUBSTR", 3},
    {"DESCEND", 1},
    {"CHR", 1},
    {"CTOD", 1},
    {"STOD", 1}, // 20
    {"TRIM", 1},
    {"VAL", 1},
    {"SPACE", 1},
    {"LTRIM", 1},
    {"RTRIM", 1},
    {"MONTH", 1},
    {"YEAR", 1},
    {"DAY", 1},
    {"CMONTH", 1},
    {"CFIELD", 1}, // 30
    {"ABS", 1},
    {"INT", 1},
    {"ASC", 1},
    {"MOD", 2},
    {"DATE", 0},
    {"TIME", 0},
    {"TIME", 1},
    {"LEFT", 2},
    {"RIGHT", 2},
    {"LOWER", 1}, // 40
    {"UPPER", 1},
    {"AT", 2},
    {"LOG", 1},
    {"SQRT", 1},
    {"MIN", 2},
    {"MAX", 2},
    {"REPLICATE", 2},
    {"ARRAY", -1},
    {"CELLS", 1},
    {"IIF", 3}, // 50
    {"FILE", 1},
    {"CREATEVAR", 1},
    {"DELETEVAR", 1},
    {"GROUP", 2},
    {"FIRSTUP", 1},
    {"ISDATE", 1},
    {"ISNUMERIC", 1},
    {"APPENDARRAY", 2},
    {"STRIPFOREIGN", 1},
    {"RTF", 0}, // 60
    {"MOVECORR", 2},
    {"COMMITFILE", 0},
    {"SELECT", 0},
    {"SELECT", 1},
    {"USE", 0},
    {"USE", 1},
    {"USE", 2},
    {"USE", 3},
    {"INDEX", 2},
    {"USEINDEX", 0}, // 70
    {"USEINDEX", 1},
    {"PACK", 0},
    {"PACKMEMO", 0},
    {"ZAP", 0},
    {"REINDEX", 0},
    {"TOP", 0},
    {"TOP", 1},
    {"QUERY", 1},
    {"SKIP", 1},
    {"BOTTOM", 0}, // 80
    {"BOF", 0},
    {"EOF", 0},
    {"EOF", 1},
    {"GOTO", 1},
    {"SEEK", 1},
    {"SEEK", 2},
    {"GTESEEK", 1},
    {"GTESEEK", 2},
    {"LTESEEK", 1},
    {"LTESEEK", 2}, // 90
    {"SETRELATION", 2},
    {"RELATION", 2},
    {"SETRANGE", 2},
    {"RANGE", 2},
    {"SETRANGE", 3},
    {"RANGE", 3},
    {"RECNO", 0},
    {"RECCOUNT", 0},
    {"RECSIZE", 0},
    {"LASTREC", 0}, // 100
    {"FIELDCOUNT", 0},
    {"LASTFIELD", 0},
    {"COUNT", 1},
    {"COUNT", 2},
    {"SUM", 1},
    {"SUM", 2},
    {"SUMFIELDS", 2},
    {"INSERTRECORD", 0},
    {"UPDATERECORD", 0},
    {"DELETERECORD", 0}, // 110
    {"RECALLRECORD", 0},
    {"BLANKRECORD", 0},
    {"SEARCHKEY", 2},
    {"SEARCHKEY", 3},
    {"LOCK", 0},
    {"UNLOCK", 0},
    {"EXCLUSIVE", 1},
    {"ODOMETER", 1},
    {"SKIPDELETED", 1},
    {"DELETED", 0}, // 120
    {"DBF", 1},
    {"ERRORTRAP", 1},
    {"ORDER", 0},
    {"ORDER", 1},
    {"ORDER", 2},
    {"GETORDER", 0},
    {"SETORDER", 1},
    {"SETORDER", 2},
    {"SETPASSWORD", 1},
    {"GETPASSWORD", 0}, // 130
    {"GETCURPASSWORD", 0},
    {"GETFILTER", 0},
    {"FILTER", 0},
    {"SETFILTER", 1},
    {"FILTER", 1},
    {"COMPRESS", 0},
    {"COMPRESS", 1},
    {"GETTEMPFILENAME", 1},
    {"PICK", -1},
    {"INDEXCOUNT", 0}, // 140
    {"INDEXNAME", 1},
    {"INDEXEXPR", 1},
    {"INDEXKEYSIZE", 1},
    {"SQLSERVER", 0},
    {"SQLSERVER", 1},
    {"SQLTYPE", 0},
    {"SQLTYPE", 1},
    {"SQLUSER", 0},
    {"SQLUSER", 1},
    {"SQLPASSWORD", 0}, // 150
    {"SQLPASSWORD", 1},
    {"SQLDATABASE", 0},
    {"SQLDATABASE", 1},
    {"SQLUNIQUEKEY", 0},
    {"SQLUNIQUEKEY", 1},
    {"SQLTABLE", 0},
    {"SQLTABLE", 1},
    {"USESQL", 2},
    {"SQLNULL", 2},
    {"SQLREADONLY", 2}, // 160
    {"CREATEDBF", 2},
    {"OLECREATEFROMCLIP", 0},
    {"OLECREATEFROMCLIP", 1},
    {"OLECREATEFROMFILE", 1},
    {"OLECOPYTOCLIPBOARD", 1},
    {"OLEACTIVATE", 1},
    {"OLEACTIVATE", 2},
    {"OLEGETDATA", 2},
};

const BuiltinRow *builtin_row(int row) {
    if (row < 0 || row >= kBuiltinCount) return nullptr;
    return &kBuiltinRows[row];
}

bool name_matches_prefix(const char *written, const char *word) {
    size_t n = std::strlen(written);
    // Shorter names compare their terminating NUL too, so they must be equal.
    if (n < 4) ++n;
    // strncmp stops at the first difference or NUL, so a written name longer than the word fails:
    // SUBSTRING does not match SUBSTR.
    return std::strncmp(written, word, n) == 0;
}

BuiltinLookup find_builtin(const char *written, int nargs) {
    int last_by_name = -1;
    for (int r = 0; r < kBuiltinCount; ++r) {
        const BuiltinRow &row = kBuiltinRows[r];
        if (!name_matches_prefix(written, row.name)) continue;
        // The first fit wins, so row order settles ambiguous prefixes: SETR with 2 arguments gives
        // SETRELATION (row 91), not SETRANGE (row 93). A full name is a prefix too: INDEX with 1
        // argument passes row 69 and ends at INDEXNAME, row 141.
        if (row.args == nargs || row.args == kAnyCount) return {r, 0};
        last_by_name = r;
    }
    if (last_by_name < 0) return {-1, 525};
    // A kAnyCount row would have returned already, so the count compared here is a real one and
    // differs from nargs. SUBSTR ends on row 16 with count 3: 4 arguments give 519, 1 gives 518.
    return {-1, static_cast<int16_t>(nargs > kBuiltinRows[last_by_name].args ? 519 : 518)};
}

}  // namespace vdb::builtins
