// Filter, range and relation exports: each locks the environment, runs the
// current-table step and forwards to the filter and relation subsystem.
#include <cstring>

#include "engine/environment.h"
#include "engine/error.h"
#include "engine/work_area.h"
#include "exports/frame.h"
#include "index/relations.h"
#include "table/table_api.h"
#include "veldadb/errors.h"

using namespace vdb;
using exports::current_table;
using exports::table_status;
using exports::with_env;

namespace {

// The bytes of a range key given as a text: never read past its end.
size_t key_length(const char *key, uint16_t length) { return key ? strnlen(key, length) : 0; }

}  // namespace

extern "C" {

// A null result can mean a bad handle, no current table or a null from the index layer. Only the
// missing table is reported here, under VDB_FN_DBSETFILTER.
VDB_API VDBFILTERFUNCTION DBSETFILTERDLL(VDBHANDLE h, VDBFILTERFUNCTION function) {
    return with_env<VDBFILTERFUNCTION>(h, nullptr, [&](Environment &env) -> VDBFILTERFUNCTION {
        WorkArea *a = current_table(env);
        if (!a) {
            report_error(&env, VDB_FN_DBSETFILTER);
            return nullptr;
        }
        // The index layer takes the callback as a plain void pointer, so it is cast on the way in
        // and cast back on the way out. This relies on a platform where function and data pointers
        // convert to each other without loss.
        return reinterpret_cast<VDBFILTERFUNCTION>(
            index::set_filter_function(*a, reinterpret_cast<void *>(function)));
    });
}

VDB_API VDBFILTERFUNCTION DBGETFILTERDLL(VDBHANDLE h) {
    return with_env<VDBFILTERFUNCTION>(h, nullptr, [&](Environment &env) -> VDBFILTERFUNCTION {
        WorkArea *a = current_table(env);
        if (!a) {
            report_error(&env, VDB_FN_DBGETFILTER);
            return nullptr;
        }
        return reinterpret_cast<VDBFILTERFUNCTION>(index::filter_function(*a));
    });
}

VDB_API int16_t DBSETFILTEREXPRDLL(VDBHANDLE h, const char *expression) {
    return table_status(h, VDB_FN_DBSETFILTEREXPR, [&](Environment &env, WorkArea &a) {
        return index::set_filter_expression(env, a, expression);
    });
}

VDB_API VDBHANDLE DBGETFILTEREXPRDLL(VDBHANDLE h) {
    // Zero is the neutral handle: a bad environment handle and a missing table both give it, so a
    // caller cannot tell them apart by the return value alone.
    return exports::table_value<VDBHANDLE>(h, VDB_FN_DBGETFILTEREXPR, 0,
                                           [](Environment &, WorkArea &a) {
                                               return index::filter_expression_handle(a);
                                           });
}

VDB_API int16_t DBSETRANGEDLL(VDBHANDLE h, const char *low, const char *high, int16_t length) {
    // The cast comes before any use, so a negative length wraps: -1 becomes 65535, and the
    // terminator of each key then decides its length.
    const auto n = static_cast<uint16_t>(length);
    return table_status(h, VDB_FN_DBSETRANGE, [&](Environment &env, WorkArea &a) {
        // Each key goes with its own measured length, and the requested length follows as a
        // separate argument. With length 5, low "AB" and high "ABCDEFG", the lengths passed are 2,
        // 5 and 5. A null key goes on as a null pointer with length 0.
        return index::set_range(env, a, reinterpret_cast<const uint8_t *>(low), key_length(low, n),
                                reinterpret_cast<const uint8_t *>(high), key_length(high, n), n);
    });
}

VDB_API int16_t DBWRKSETRANGEDLL(VDBHANDLE h) {
    return table_status(h, VDB_FN_DBWRKSETRANGE, [&](Environment &env, WorkArea &a) {
        // The pin is local to the body, so it is released before table_status handles the returned
        // code.
        table::BufferPin pin(a);
        return index::work_set_range(env, a);
    });
}

VDB_API int16_t DBGETRANGEDLL(VDBHANDLE h, char *low, char *high) {
    // Both outputs are emptied before the handle is looked at, so a bad handle or a missing table
    // leaves empty strings and not old buffer contents. Either pointer may be null here.
    if (low) low[0] = 0;
    if (high) high[0] = 0;
    return exports::table_value<int16_t>(h, VDB_FN_DBGETRANGE, 0, [&](Environment &, WorkArea &a) {
        return static_cast<int16_t>(index::get_range(a, low, high));
    });
}

VDB_API int16_t DBRELATIONDLL(VDBHANDLE h, const char *expression, int16_t child) {
    return table_status(h, VDB_FN_DBRELATION, [&](Environment &env, WorkArea &a) {
        table::BufferPin pin(a);
        return index::set_relation(env, a, expression, child);
    });
}

// Goes through with_env directly, not table_status: the code from update_relations is returned as
// it is, and this layer neither stores nor reports it. Only the missing table is reported here.
VDB_API int16_t DBUPDATERELATIONDLL(VDBHANDLE h) {
    return with_env<int16_t>(h, VDB_ERR_NO_TABLE, [&](Environment &env) -> int16_t {
        WorkArea *a = current_table(env);
        if (!a) return report_error(&env, VDB_FN_DBUPDATERELATION);
        table::BufferPin pin(*a);
        return index::update_relations(env, *a);
    });
}

VDB_API int16_t DBCLEARRELATIONDLL(VDBHANDLE h) {
    return table_status(h, VDB_FN_DBCLEARRELATION, [&](Environment &env, WorkArea &a) {
        return index::clear_all_relations(env, a);
    });
}

}  // extern "C"
