// Exports that change records, count them, commit them, and the cipher.
#include <cstring>

#include "engine/cipher.h"
#include "exports/frame.h"
#include "veldadb/errors.h"
#include "table/internal.h"
#include "table/table_api.h"

using namespace vdb;
using exports::guarded;
using exports::table_status;
using exports::table_value;
using exports::with_env;

namespace {

// The key position of the cipher for a caller's start, which may be negative.
uint32_t key_start(const char *key, int32_t start) {
    size_t n = key ? std::strlen(key) : 0;
    // A null or empty key starts at 0, which also keeps the remainder below from dividing by zero.
    if (n == 0) return 0;
    // The length is made signed so that a negative start stays negative. With a key of 5
    // characters, start 7 gives 2, and start -1 gives -1, which the next line turns into 4, the
    // last character.
    int64_t r = static_cast<int64_t>(start) % static_cast<int64_t>(n);
    if (r < 0) r += static_cast<int64_t>(n);
    return static_cast<uint32_t>(r);
}

}  // namespace

extern "C" {

VDB_API int16_t DBAPPENDDLL(VDBHANDLE h) {
    return table_status(h, VDB_FN_DBAPPEND, [](Environment &env, WorkArea &a) -> int16_t {
        // A non-zero code from dbf_only ends the call before anything is appended.
        if (int16_t code = table::dbf_only(env, a)) return code;
        return table::append_blank(env, a);
    });
}

VDB_API int16_t DBINSERTDLL(VDBHANDLE h) {
    // This call and DBINSERTRECORDDLL share insert_record and differ only in its last argument.
    return table_status(h, VDB_FN_DBINSERT, [](Environment &env, WorkArea &a) {
        return table::insert_record(env, a, true);
    });
}

VDB_API int16_t DBINSERTRECORDDLL(VDBHANDLE h) {
    return table_status(h, VDB_FN_DBINSERTRECORD, [](Environment &env, WorkArea &a) {
        return table::insert_record(env, a, false);
    });
}

VDB_API int16_t DBREPLACEDLL(VDBHANDLE h, int16_t field, const char *text) {
    return table_status(h, VDB_FN_DBREPLACE, [&](Environment &env, WorkArea &a) {
        return table::replace_field(env, a, field, text);
    });
}

VDB_API int16_t DBUPDATEBUFFERDLL(VDBHANDLE h) {
    // DBUPDATEFROMWRKDLL runs the same update_buffer with the last argument set to true.
    return table_status(h, VDB_FN_DBUPDATEBUFFER, [](Environment &env, WorkArea &a) {
        return table::update_buffer(env, a, false);
    });
}

VDB_API int16_t DBUPDATEFROMWRKDLL(VDBHANDLE h) {
    return table_status(h, VDB_FN_DBUPDATEFROMWRK, [](Environment &env, WorkArea &a) {
        return table::update_buffer(env, a, true);
    });
}

VDB_API int16_t DBUPDATEDDLL(VDBHANDLE h) {
    return with_env<int16_t>(h, 0, [](Environment &env) -> int16_t {
        WorkArea *a = env.current();
        // An area without a table answers 0, just like an unchanged buffer, and no error is
        // reported for it.
        return a && table::buffer_updated(*a) ? 1 : 0;
    });
}

VDB_API int16_t DBDELETEDLL(VDBHANDLE h, int16_t count) {
    // DBRECALLDLL goes through the same mark_records with false, but checks dbf_only first; here
    // that check is not made.
    return table_status(h, VDB_FN_DBDELETE, [&](Environment &env, WorkArea &a) {
        return table::mark_records(env, a, count, true);
    });
}

VDB_API int16_t DBRECALLDLL(VDBHANDLE h, int16_t count) {
    return table_status(h, VDB_FN_DBRECALL, [&](Environment &env, WorkArea &a) -> int16_t {
        if (int16_t code = table::dbf_only(env, a)) return code;
        return table::mark_records(env, a, count, false);
    });
}

VDB_API int32_t DBRECCOUNTDLL(VDBHANDLE h) {
    return table_value<int32_t>(h, VDB_FN_DBRECCOUNT, 0, [](Environment &env, WorkArea &a, int16_t &code) {
        // The count is the return value, while a failure travels separately through code.
        return static_cast<int32_t>(table::record_count(env, a, &code));
    });
}

VDB_API int32_t DBHEADERCOUNTDLL(VDBHANDLE h) {
    return table_value<int32_t>(h, VDB_FN_DBRECCOUNT, -1, [](Environment &env, WorkArea &a, int16_t &code) {
        uint32_t n = 0;
        code = table::header_count(env, a, n);
        // The count is capped at 0x7FFFFFFF, because a larger one would turn negative in the cast
        // and could be taken for the -1 of a failure: 0xFFFFFFFF would become exactly -1.
        return code ? -1 : static_cast<int32_t>(n > 0x7FFFFFFFu ? 0x7FFFFFFFu : n);
    });
}

VDB_API int16_t DBRESETDLL(VDBHANDLE h) {
    return with_env<int16_t>(h, VDB_ERR_NO_TABLE, [](Environment &env) -> int16_t {
        WorkArea *a = env.current();
        store_result(env, 0);
        // Resetting an area without a table is a success, not an error.
        if (!a) return 0;
        int16_t code = table::dbf_only(env, *a);
        // The reset runs only if dbf_only returned 0; either failure is reported in the same way
        // below.
        if (!code) code = table::reset_area(env, *a);
        return code ? fail(env, code, VDB_FN_DBRESET) : 0;
    });
}

VDB_API int16_t DBRESETALLDLL(VDBHANDLE h) {
    return with_env<int16_t>(h, VDB_ERR_NO_TABLE, [](Environment &env) -> int16_t {
        store_result(env, 0);
        // Each area is committed as DBRESETDLL does, and a failure is
        // reported the way DBRESETDLL reports it.
        int16_t code = table::reset_all(env);
        return code ? fail(env, code, VDB_FN_DBRESET) : 0;
    });
}

// The buffer is changed in place and its length is given by the caller, so it may hold zero bytes.
// Any start is valid, since key_start brings it into the range of the key.
VDB_API int16_t CRIPTOGRAPH(const char *key, char *buffer, uint16_t length, int32_t start) {
    return guarded<int16_t>(0, [&]() -> int16_t {
        cipher::encipher(key, reinterpret_cast<uint8_t *>(buffer), length, key_start(key, start));
        return 0;
    });
}

VDB_API int16_t DECRIPTOGRAPH(const char *key, char *buffer, uint16_t length, int32_t start) {
    return guarded<int16_t>(0, [&]() -> int16_t {
        // The start is reduced exactly as in CRIPTOGRAPH, so the same key and start select the
        // same key position. Starts that differ by a multiple of the key length are equivalent.
        cipher::decipher(key, reinterpret_cast<uint8_t *>(buffer), length, key_start(key, start));
        return 0;
    });
}

}  // extern "C"
