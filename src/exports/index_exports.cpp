// Index use, order, key and seek exports: each locks the environment, runs
// the current-table step, pins the area's buffers and forwards to the index
// subsystem.
#include <cstring>

#include "engine/environment.h"
#include "veldadb/errors.h"
#include "engine/error.h"
#include "engine/work_area.h"
#include "exports/frame.h"
#include "index/order.h"
#include "index/search.h"
#include "index/seek.h"
#include "index/use.h"
#include "table/table_api.h"

using namespace vdb;
using exports::current_table;
using exports::table_status;
using exports::table_value;
using exports::with_env;
using index::SeekMode;

namespace {

// Exports call this before they check the handle, so a call that fails early still leaves a
// terminated string. A null buffer is skipped.
void put_empty(char *out) {
    if (out) out[0] = 0;
}

// The null test is needed because strlen on a null pointer is undefined.
size_t text_length(const char *text) { return text ? std::strlen(text) : 0; }

// Common path of the seeks that take a key as text or as bytes with a length. The mode selects
// both the comparison and the function number, so DBSEEKDLL and DBMEMSEEKDLL report their errors
// under the same number.
int16_t text_seek(VDBHANDLE h, const char *text, size_t length, SeekMode mode) {
    return table_status(h, index::function_number(mode), [&](Environment &env, WorkArea &a) {
        table::BufferPin pin(a);
        // The length is dropped when the key is null: DBMEMSEEKDLL with a null key and length 5
        // reaches seek_text with length 0.
        return index::seek_text(env, a, reinterpret_cast<const uint8_t *>(text),
                                text ? length : 0, mode);
    });
}

// Clamps before widening, because a negative value cast to size_t would become a huge length: -1
// gives 0 here.
size_t count_of(int16_t length) { return length > 0 ? static_cast<size_t>(length) : 0; }

int16_t work_seek(VDBHANDLE h, SeekMode mode, int function_number) {
    return with_env<int16_t>(h, VDB_ERR_NO_TABLE, [&](Environment &env) -> int16_t {
        WorkArea *a = current_table(env);
        if (!a) return report_error(&env, function_number);
        bool no_order = false;
        int16_t rc;
        {
            table::BufferPin pin(*a);
            rc = index::seek_work_buffer(env, *a, mode, &no_order);
        }
        store_result(env, rc);
        if (!rc || no_order) return rc;
        return report_error(&env, function_number);
    });
}

int16_t number_seek(VDBHANDLE h, double value, SeekMode mode) {
    return with_env<int16_t>(h, VDB_ERR_NO_TABLE, [&](Environment &env) -> int16_t {
        WorkArea *a = current_table(env);
        if (!a) return report_error(&env, VDB_FN_DBFLOATSEEK);
        bool from_text = false;
        int16_t rc;
        {
            table::BufferPin pin(*a);
            rc = index::seek_number(env, *a, value, mode, &from_text);
        }
        store_result(env, rc);
        if (!rc) return 0;
        if (from_text) {
            report_error(&env, index::function_number(mode));
            store_result(env, rc);
        }
        return report_error(&env, VDB_FN_DBFLOATSEEK);
    });
}

int16_t order_export(VDBHANDLE h, int16_t order, bool move) {
    return with_env<int16_t>(h, -1, [&](Environment &env) -> int16_t {
        WorkArea *a = current_table(env);
        if (!a) {
            report_error(&env, VDB_FN_DBSETORDER);
            return -1;
        }
        int16_t previous, code = 0;
        {
            table::BufferPin pin(*a);
            previous = index::set_order(env, *a, order, move, code);
        }
        if (store_result(env, code)) report_error(&env, VDB_FN_DBSETORDER);
        return previous;
    });
}

}  // namespace

extern "C" {

// ---- Index use, order and keys -----------------------------------------------

VDB_API int16_t DBUSEINDEXDLL(VDBHANDLE h, const char *names) {
    return table_status(h, VDB_FN_DBUSEINDEX, [&](Environment &env, WorkArea &a) {
        table::BufferPin pin(a);
        return index::use_indexes(env, a, names);
    });
}

VDB_API int16_t DBSETORDERDLL(VDBHANDLE h, int16_t order) { return order_export(h, order, true); }

VDB_API int16_t DBSETORDERSTOPDLL(VDBHANDLE h, int16_t order) {
    return order_export(h, order, false);
}

VDB_API int16_t DBGETORDERDLL(VDBHANDLE h) {
    // The neutral value here is -2, while DBINDEXCOUNTDLL and DBKEYSIZEDLL use -1; callers that
    // test for failure depend on the difference.
    return table_value<int16_t>(h, VDB_FN_DBGETORDER, -2,
                                [](Environment &, WorkArea &a) { return index::current_order(a); });
}

VDB_API int16_t DBINDEXCOUNTDLL(VDBHANDLE h) {
    return table_value<int16_t>(h, VDB_FN_DBINDEXCOUNT, -1, [](Environment &, WorkArea &a) {
        return index::open_count(a);
    });
}

VDB_API int16_t DBINDEXNAMEDLL(VDBHANDLE h, int16_t position, char *out) {
    put_empty(out);
    return table_status(h, VDB_FN_DBINDEXNAME, [&](Environment &, WorkArea &a) -> int16_t {
        // The caller's buffer must hold VDB_INDEX_NAME_BUFFER bytes, since that is the bound
        // passed on. The call's outcome is not examined, so the status is 0 once there is a table,
        // whatever the position.
        index::index_name(a, position, out, VDB_INDEX_NAME_BUFFER);
        return 0;
    });
}

VDB_API int16_t DBINDEXEXPRDLL(VDBHANDLE h, int16_t position, char *out) {
    put_empty(out);
    return table_status(h, VDB_FN_DBINDEXEXPR, [&](Environment &, WorkArea &a) -> int16_t {
        // As with the name, the bound is a constant the caller's buffer has to match, here
        // VDB_INDEX_EXPR_BUFFER.
        index::index_expression(a, position, out, VDB_INDEX_EXPR_BUFFER);
        return 0;
    });
}

VDB_API int16_t DBKEYSIZEDLL(VDBHANDLE h, int16_t position) {
    return table_value<int16_t>(h, VDB_FN_DBKEYSIZE, -1, [&](Environment &, WorkArea &a) {
        return static_cast<int16_t>(index::key_size_at(a, position));
    });
}

VDB_API int16_t DBBUILDKEYDLL(VDBHANDLE h, const char *record, int16_t, char *out) {
    put_empty(out);
    return table_value<int16_t>(h, VDB_FN_DBBUILDKEY, 0, [&](Environment &env, WorkArea &a, int16_t &code) {
        table::BufferPin pin(a);
        return static_cast<int16_t>(
            index::build_key(env, a, reinterpret_cast<const uint8_t *>(record), out, code));
    });
}

VDB_API int32_t DBSEARCHKEYDLL(VDBHANDLE h, int16_t position, const char *key, int16_t length) {
    return table_value<int32_t>(h, VDB_FN_DBSEARCHKEY, 0, [&](Environment &env, WorkArea &a, int16_t &code) {
        table::BufferPin pin(a);
        return static_cast<int32_t>(index::search_key(
            env, a, position, reinterpret_cast<const uint8_t *>(key), length, code));
    });
}

// ---- Seeks ---------------------------------------------------------------------

VDB_API int16_t DBSEEKDLL(VDBHANDLE h, const char *key) {
    return text_seek(h, key, text_length(key), SeekMode::Exact);
}
// Takes the length from the caller, so the key may contain zero bytes: five bytes "AB", zero, "CD"
// are sought as 5 here, while DBSEEKDLL would stop at 2.
VDB_API int16_t DBMEMSEEKDLL(VDBHANDLE h, const char *key, int16_t length) {
    return text_seek(h, key, count_of(length), SeekMode::Exact);
}
VDB_API int16_t DBGTESEEKDLL(VDBHANDLE h, const char *key) {
    return text_seek(h, key, text_length(key), SeekMode::GreaterEqual);
}
VDB_API int16_t DBMEMGTESEEKDLL(VDBHANDLE h, const char *key, int16_t length) {
    return text_seek(h, key, count_of(length), SeekMode::GreaterEqual);
}
VDB_API int16_t DBLTESEEKDLL(VDBHANDLE h, const char *key) {
    return text_seek(h, key, text_length(key), SeekMode::LessEqual);
}
VDB_API int16_t DBMEMLTESEEKDLL(VDBHANDLE h, const char *key, int16_t length) {
    return text_seek(h, key, count_of(length), SeekMode::LessEqual);
}
VDB_API int16_t DBWRKSEEKDLL(VDBHANDLE h) {
    return work_seek(h, SeekMode::Exact, VDB_FN_DBWRKSEEK);
}
VDB_API int16_t DBWRKGTESEEKDLL(VDBHANDLE h) {
    return work_seek(h, SeekMode::GreaterEqual, VDB_FN_DBWRKGTESEEK);
}
VDB_API int16_t DBWRKLTESEEKDLL(VDBHANDLE h) {
    return work_seek(h, SeekMode::LessEqual, VDB_FN_DBWRKLTESEEK);
}
VDB_API int16_t DBFLOATSEEKDLL(VDBHANDLE h, double value) {
    return number_seek(h, value, SeekMode::Exact);
}
VDB_API int16_t DBFLOATGTESEEKDLL(VDBHANDLE h, double value) {
    return number_seek(h, value, SeekMode::GreaterEqual);
}
VDB_API int16_t DBFLOATLTESEEKDLL(VDBHANDLE h, double value) {
    return number_seek(h, value, SeekMode::LessEqual);
}

}  // extern "C"
