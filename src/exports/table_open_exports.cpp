// Exports that open, close, detach and describe the table of an area.
#include <cstring>

#include "exports/frame.h"
#include "veldadb/errors.h"
#include "platform/charset.h"
#include "table/code_pages.h"
#include "table/internal.h"
#include "table/table_api.h"

using namespace vdb;
using exports::table_status;
using exports::table_value;
using exports::with_env;

extern "C" {

// The stored result is cleared before the open, so a success leaves 0 behind, while a failure goes
// out through fail.
VDB_API int16_t DBUSEDLL(VDBHANDLE h, const char *name) {
    return with_env<int16_t>(h, VDB_ERR_NO_TABLE, [&](Environment &env) -> int16_t {
        store_result(env, 0);
        int16_t code = table::open_table(env, name);
        if (!code) return 0;
        // A failed open leaves the area free; an area that holds the table
        // failed on reading its first record, which is DBTOPDLL's failure.
        return fail(env, code, env.current() ? 28 : 29);
    });
}

VDB_API int16_t DBCLOSEDLL(VDBHANDLE h) {
    return with_env<int16_t>(h, VDB_ERR_NO_TABLE, [&](Environment &env) -> int16_t {
        int16_t code = table::close_all(env);
        return code ? fail(env, code, VDB_FN_DBCLOSE) : 0;
    });
}

// The handle returned here is the one to pass to DBPOPDLL to put the area back.
VDB_API VDBHANDLE DBPUSHDLL(VDBHANDLE h) {
    return with_env<VDBHANDLE>(h, 0, [&](Environment &env) -> VDBHANDLE {
        // Taking the area off its slot cannot fail: the result is 0.
        store_result(env, 0);
        return table::push_area(env);
    });
}

VDB_API int16_t DBPOPDLL(VDBHANDLE h, VDBHANDLE area) {
    return with_env<int16_t>(h, VDB_ERR_NO_TABLE, [&](Environment &env) -> int16_t {
        store_result(env, 0);
        int16_t code = table::pop_area(env, area);
        if (code) return fail(env, code, VDB_FN_DBPOP);
        WorkArea *a = area ? work_area_of(area) : nullptr;
        // Only an area that is now the current one gets its record read again; a null handle or
        // any other area ends the call with the 0 already stored.
        if (!a || env.current() != a) return 0;
        // A number inside the table is read again in place. Anything else goes to the top: with 10
        // records, both 0 and 11 end up in go_top. A failure is reported under the function number
        // of the move, not that of the pop.
        if (a->record_number >= 1 && a->record_number <= a->record_count) {
            code = table::go_to(env, *a, a->record_number);
            return code ? fail(env, code, VDB_FN_DBGOTO) : 0;
        }
        code = table::go_top(env, *a);
        return code ? fail(env, code, VDB_FN_DBTOP) : 0;
    });
}

VDB_API int32_t DBHANDLEDLL(VDBHANDLE h) {
    return with_env<int32_t>(h, -1, [&](Environment &env) -> int32_t {
        WorkArea *a = env.current();
        if (!a) {
            // The area number is put into the error's count before report_error runs, so the
            // report can show which area was empty.
            set_error_count(static_cast<uint16_t>(env.current_area));
            store_result(env, VDB_ERR_NO_TABLE);
            report_error(nullptr, VDB_FN_DBHANDLE, VDB_ERR_NO_TABLE);
            return -1;
        }
        store_result(env, 0);
        // The handle is read from the area last, after the file is known to be open; each earlier
        // failure returns -1.
        if (int16_t code = table::ensure_open(env, *a)) {
            fail(env, code, VDB_FN_DBHANDLE);
            return -1;
        }
        // The host may read the file through the handle: appends gathered for one write go first.
        if (int16_t code = table::flush_appends(env, *a)) {
            fail(env, code, VDB_FN_DBHANDLE);
            return -1;
        }
        return a->table_file.handle;
    });
}

VDB_API int32_t DBCODEPAGEDLL(uint8_t language_driver, char *name, int16_t size) {
    const table::CodePage *c = table::code_page_of(language_driver);
    // A null name or a size below 1 skips the copy, so a caller may ask for the number alone. An
    // unknown driver gives an empty name and the number 0.
    if (name && size > 0) text::copy_cut(name, static_cast<size_t>(size), c ? c->name : "");
    return c ? c->number : 0;
}

VDB_API uint8_t DBCODEPAGEBYTEDLL(int32_t code_page) {
    // The range is checked before the cast to 16 bits; without it 65537 would be looked up as code
    // page 1.
    if (code_page <= 0 || code_page > 0xFFFF) return 0;
    return table::language_driver_of(static_cast<uint16_t>(code_page));
}

VDB_API uint16_t DBFIRSTRECDLL(VDBHANDLE h) {
    return table_value<uint16_t>(h, VDB_FN_DBFIRSTREC, 0, [](Environment &, WorkArea &a) -> uint16_t {
        return a.header_length;
    });
}

VDB_API int16_t DBSETALIASDLL(VDBHANDLE h, const char *alias) {
    return table_status(h, VDB_FN_DBSETALIAS, [&](Environment &, WorkArea &a) -> int16_t {
        // At most kAliasSize - 1 characters are taken, which leaves room for the terminator. A
        // null alias gives n = 0, so the stored alias becomes empty.
        size_t n = alias ? strnlen(alias, kAliasSize - 1) : 0;
        std::memcpy(a.alias, alias ? alias : "", n);
        a.alias[n] = 0;
        // Upper-casing comes after the terminator is set, because the call gets no length.
        ansi_upper(a.alias);
        return 0;
    });
}

}  // extern "C"
