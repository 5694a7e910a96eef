// The handler of every built-in table row.
#include "builtins/dispatch.h"

#include "builtins/common.h"
#include "builtins/handlers.h"
#include "builtins/table.h"

#include <utility>

namespace vdb::builtins {

__attribute__((weak)) BuiltinHandler external_handler_for_row(int) { return nullptr; }

namespace {

namespace h = handlers;

// A handler bound to an argument count: the row's own count is what the
// handler sees, whatever the caller passes.
template <BuiltinHandler H, int N>
void with_count(Machine &m, int) {
    H(m, N);
}

// Rows handled elsewhere: pass the call on to the provider, or pop the
// arguments, release them and raise 104.
template <int Row>
void external_row(Machine &m, int) {
    const int count = kBuiltinRows[Row].args;
    if (BuiltinHandler handler = external_handler_for_row(Row)) {
        handler(m, count);
        return;
    }
    handlers::not_available(m, count);
}

constexpr BuiltinHandler kOwnHandlers[] = {
    with_count<h::len, 1>,           // 0 LEN
    with_count<h::dtos, 1>,          // 1 DTOS
    with_count<h::dtoc, 1>,          // 2 DTOC
    with_count<h::dtoc_raw, 2>,      // 3 DTOC(dt, x)
    with_count<h::ntos, 1>,          // 4 NTOS
    with_count<h::ntos, 2>,          // 5
    with_count<h::ntos, 3>,          // 6
    with_count<h::ntoc, 1>,          // 7 NTOC
    with_count<h::ntoc, 2>,          // 8
    with_count<h::ntoc, 3>,          // 9
    with_count<h::cton, 1>,          // 10 CTON
    with_count<h::str, 1>,           // 11 STR
    with_count<h::str, 2>,           // 12
    with_count<h::str, 3>,           // 13
    with_count<h::hexa, 1>,          // 14 HEXA
    with_count<h::substr, 2>,        // 15 SUBSTR
    with_count<h::substr, 3>,        // 16
    with_count<h::descend, 1>,       // 17 DESCEND
    with_count<h::chr, 1>,           // 18 CHR
    with_count<h::ctod, 1>,          // 19 CTOD
    with_count<h::stod, 1>,          // 20 STOD
    with_count<h::trim, 1>,          // 21 TRIM
    with_count<h::val, 1>,           // 22 VAL
    with_count<h::space, 1>,         // 23 SPACE
    with_count<h::ltrim, 1>,         // 24 LTRIM
    with_count<h::trim, 1>,          // 25 RTRIM: the TRIM handler
    with_count<h::month, 1>,         // 26 MONTH
    with_count<h::year, 1>,          // 27 YEAR
    with_count<h::day, 1>,           // 28 DAY
    with_count<h::cmonth, 1>,        // 29 CMONTH
    with_count<h::cfield, 1>,        // 30 CFIELD
    with_count<h::abs, 1>,           // 31 ABS
    with_count<h::int_part, 1>,      // 32 INT
    with_count<h::asc, 1>,           // 33 ASC
    with_count<h::mod, 2>,           // 34 MOD
    with_count<h::date, 0>,          // 35 DATE
    with_count<h::time, 0>,          // 36 TIME
    with_count<h::time, 1>,          // 37 TIME(x)
    with_count<h::left, 2>,          // 38 LEFT
    with_count<h::right, 2>,         // 39 RIGHT
    with_count<h::lower, 1>,         // 40 LOWER
    with_count<h::upper, 1>,         // 41 UPPER
    with_count<h::at, 2>,            // 42 AT
    with_count<h::log, 1>,           // 43 LOG
    with_count<h::sqrt, 1>,          // 44 SQRT
    with_count<h::min, 2>,           // 45 MIN
    with_count<h::max, 2>,           // 46 MAX
    with_count<h::replicate, 2>,     // 47 REPLICATE
    with_count<h::array, -1>,        // 48 ARRAY
    with_count<h::cells, 1>,         // 49 CELLS
    with_count<h::iif, 3>,           // 50 IIF
    with_count<h::file, 1>,          // 51 FILE
    with_count<h::createvar, 1>,     // 52 CREATEVAR
    with_count<h::deletevar, 1>,     // 53 DELETEVAR
    with_count<h::group, 2>,         // 54 GROUP
    with_count<h::firstup, 1>,       // 55 FIRSTUP
    with_count<h::isdate, 1>,        // 56 ISDATE
    with_count<h::isnumeric, 1>,     // 57 ISNUMERIC
    with_count<h::appendarray, 2>,   // 58 APPENDARRAY
    with_count<h::stripforeign, 1>,  // 59 STRIPFOREIGN
    with_count<h::rtf, 0>,           // 60 RTF
};
constexpr int kOwnCount = sizeof kOwnHandlers / sizeof kOwnHandlers[0];
static_assert(kOwnCount == 61);

constexpr int kTempFileRow = 138;
constexpr int kPickRow = 139;

template <int... Rows>
struct ExternalTable {
    static constexpr BuiltinHandler rows[] = {external_row<Rows>...};
};

template <int First, int... I>
constexpr auto make_external(std::integer_sequence<int, I...>) {
    return ExternalTable<(First + I)...>{};
}

// Rows 61 to 168 as pass-through handlers; 138 and 139 are replaced below.
constexpr auto kExternal = make_external<kOwnCount>(std::make_integer_sequence<int, kBuiltinCount - kOwnCount>{});

}  // namespace

BuiltinHandler handler_for_row(int row) {
    if (row < 0 || row >= kBuiltinCount) return nullptr;
    if (row < kOwnCount) return kOwnHandlers[row];
    if (row == kTempFileRow) return with_count<handlers::gettempfilename, 1>;
    if (row == kPickRow) return with_count<handlers::pick, -1>;
    return kExternal.rows[row - kOwnCount];
}

}  // namespace vdb::builtins
