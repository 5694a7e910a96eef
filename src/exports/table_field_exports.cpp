// Exports of record buffers and fields: addresses, pins, field facts,
// field values and the copies between buffers.
#include <cstring>

#include "exports/frame.h"
#include "platform/charset.h"
#include "veldadb/errors.h"
#include "table/internal.h"
#include "table/table_api.h"

using namespace vdb;
using exports::table_status;
using exports::table_value;
using exports::with_env;

namespace {

// Pins the buffers when buffer A is not pinned yet, so that an address
// handed to the host stays valid.
void pin_if_needed(WorkArea &a) {
    // Testing the count keeps repeated address calls from piling up pins: starting at 0, three
    // DBADLL calls in a row add one pin, not three. Pins already taken through DBLOCKBUFFERSDLL
    // are left as they are.
    if (table::pin_count(a) == 0) table::pin(a);
}

// The field f of a, or null with code 94 (%W the number, %D the table).
const FieldDesc *checked_field(WorkArea &a, int f, int16_t &code) {
    const FieldDesc *fd = table::field_at(a, f);
    if (!fd) {
        set_error_count(static_cast<uint16_t>(f));
        set_error_file(a.table_file_name);
        code = VDB_ERR_FIELD_NUMBER;
    }
    return fd;
}

// The area of an export that names one: 68 or 64 reported under fn.
WorkArea *named_area(Environment &env, int n, int fn, int16_t *code_out = nullptr) {
    int16_t code = 0;
    WorkArea *a = table::checked_area(env, n, &code);
    if (code_out) *code_out = code;
    store_result(env, code);
    if (!a) report_error(&env, fn);
    return a;
}

char *field_address(WorkArea &a, int f, bool work, int16_t &code) {
    const FieldDesc *fd = checked_field(a, f, code);
    if (!fd) return nullptr;
    pin_if_needed(a);
    uint8_t *base = work ? a.work_buffer : a.record_buffer;
    return reinterpret_cast<char *>(base + fd->field_offset);
}

template <class Body>
char *selected_address(VDBHANDLE h, int16_t area, int fn, Body &&body) {
    return with_env<char *>(h, nullptr, [&](Environment &env) -> char * {
        WorkArea *a = named_area(env, area, fn);
        if (!a) return nullptr;
        int16_t code = 0;
        char *p = body(env, *a, code);
        if (store_result(env, code)) report_error(&env, fn);
        return p;
    });
}

template <class R, class Body>
R selected_value(VDBHANDLE h, int16_t area, int fn, R neutral, Body &&body) {
    return with_env<R>(h, neutral, [&](Environment &env) -> R {
        WorkArea *a = named_area(env, area, fn);
        if (!a) return neutral;
        int16_t code = 0;
        R r = run_getter<R>(body, env, *a, code);
        if (store_result(env, code)) {
            report_error(&env, fn);
            return neutral;
        }
        return r;
    });
}

template <class R>
R field_fact(WorkArea &a, int f, R (*fact)(const FieldDesc &), int16_t &code) {
    const FieldDesc *fd = checked_field(a, f, code);
    return fd ? fact(*fd) : R{0};
}

int16_t length_of(const FieldDesc &f) { return static_cast<int16_t>(f.field_length & 0xFFFF); }
int16_t decimals_of(const FieldDesc &f) { return static_cast<int16_t>(f.field_decimals); }
int16_t type_of(const FieldDesc &f) {
    return static_cast<int16_t>(static_cast<uint8_t>(f.stored_type ? f.stored_type : f.field_type));
}

}  // namespace

extern "C" {

// The address points at the start of the whole record, not at a field; byte 0 is the deletion mark
// that DBDELETEDDLL tests. Asking for it pins the buffers, and the pin stays until the host
// unlocks them.
VDB_API char *DBBUFFERADLL(VDBHANDLE h) {
    return table_value<char *>(h, VDB_FN_DBBUFFERA, nullptr, [](Environment &, WorkArea &a) -> char * {
        pin_if_needed(a);
        return reinterpret_cast<char *>(a.record_buffer);
    });
}

VDB_API char *DBWRKBUFFERADLL(VDBHANDLE h) {
    return table_value<char *>(h, VDB_FN_DBWRKBUFFERA, nullptr, [](Environment &, WorkArea &a) -> char * {
        pin_if_needed(a);
        return reinterpret_cast<char *>(a.work_buffer);
    });
}

VDB_API char *DBADLL(VDBHANDLE h, int16_t field) {
    return table_value<char *>(h, VDB_FN_DBA, nullptr, [&](Environment &, WorkArea &a, int16_t &code) {
        return field_address(a, field, false, code);
    });
}

VDB_API char *DBWRKADLL(VDBHANDLE h, int16_t field) {
    return table_value<char *>(h, VDB_FN_DBWRKA, nullptr, [&](Environment &, WorkArea &a, int16_t &code) {
        return field_address(a, field, true, code);
    });
}

VDB_API char *DBUSRADLL(VDBHANDLE h, char *user_buffer, int16_t field) {
    return table_value<char *>(h, VDB_FN_DBUSRA, nullptr, [&](Environment &, WorkArea &a, int16_t &code) -> char * {
        const FieldDesc *fd = checked_field(a, field, code);
        if (!fd || !user_buffer) return nullptr;
        return user_buffer + fd->field_offset;
    });
}

VDB_API char *DBSELADLL(VDBHANDLE h, int16_t area, int16_t field) {
    return selected_address(h, area, VDB_FN_DBSELA, [&](Environment &, WorkArea &a, int16_t &code) {
        return field_address(a, field, false, code);
    });
}

VDB_API char *DBSELWRKADLL(VDBHANDLE h, int16_t area, int16_t field) {
    return selected_address(h, area, VDB_FN_DBSELWRKA, [&](Environment &, WorkArea &a, int16_t &code) {
        return field_address(a, field, true, code);
    });
}

VDB_API char *DBSELUSRADLL(VDBHANDLE h, char *user_buffer, int16_t, int16_t area, int16_t field) {
    return selected_address(h, area, VDB_FN_DBSELUSRA, [&](Environment &, WorkArea &a, int16_t &code) -> char * {
        const FieldDesc *fd = checked_field(a, field, code);
        if (!fd || !user_buffer) return nullptr;
        return user_buffer + fd->field_offset;
    });
}

// Pins on each call, even when the buffers are pinned already, unlike the address exports. A host
// should pair each lock with one DBUNLOCKBUFFERSDLL.
VDB_API int16_t DBLOCKBUFFERSDLL(VDBHANDLE h) {
    return table_status(h, VDB_FN_DBLOCKBUFFERS, [](Environment &, WorkArea &a) -> int16_t {
        table::pin(a);
        return 0;
    });
}

// Also the way to give up the pin that an address export took. Addresses handed out earlier should
// not be used once the last pin is gone.
VDB_API int16_t DBUNLOCKBUFFERSDLL(VDBHANDLE h) {
    return table_status(h, VDB_FN_DBUNLOCKBUFFERS, [](Environment &, WorkArea &a) -> int16_t {
        table::unpin(a);
        return 0;
    });
}

VDB_API int16_t DBSELLOCKBUFFERSDLL(VDBHANDLE h, int16_t area) {
    // For a status export the neutral value has to be an error code, since 0 means success here.
    return selected_value<int16_t>(h, area, VDB_FN_DBSELLOCKBUFFERS, VDB_ERR_NO_TABLE, [](Environment &, WorkArea &a) -> int16_t {
        table::pin(a);
        return 0;
    });
}

VDB_API int16_t DBSELUNLOCKBUFFERSDLL(VDBHANDLE h, int16_t area) {
    return selected_value<int16_t>(h, area, VDB_FN_DBSELUNLOCKBUFFERS, VDB_ERR_NO_TABLE, [](Environment &, WorkArea &a) -> int16_t {
        table::unpin(a);
        return 0;
    });
}

VDB_API int16_t DBFIELDCOUNTDLL(VDBHANDLE h) {
    return table_value<int16_t>(h, VDB_FN_DBFIELDCOUNT, 0, [](Environment &, WorkArea &a) -> int16_t {
        return static_cast<int16_t>(a.field_count);
    });
}

VDB_API int16_t DBFIELDDLL(VDBHANDLE h, const char *name) {
    return table_value<int16_t>(h, VDB_FN_DBFIELD, -1, [&](Environment &env, WorkArea &a, int16_t &code) -> int16_t {
        int f = table::field_index(a, name);
        if (f < 0 && env.show_errors) {
            set_error_field(name ? name : "");
            code = failure_in(a.table_file_name, VDB_ERR_NO_SUCH_FIELD);
        }
        return static_cast<int16_t>(f);
    });
}

VDB_API int16_t DBFIELDNAMEDLL(VDBHANDLE h, int16_t field, char *out) {
    return table_status(h, VDB_FN_DBFIELDNAME, [&](Environment &, WorkArea &a) -> int16_t {
        int16_t code = 0;
        const FieldDesc *fd = checked_field(a, field, code);
        if (!fd) return code;
        // The host's buffer holds VDB_FIELD_NAME_BUFFER bytes; the longer
        // column names of SQL areas come whole from DBSQLFIELDNAMEDLL.
        if (out) text::copy_cut(out, VDB_FIELD_NAME_BUFFER, fd->field_name);
        return 0;
    });
}

VDB_API int16_t DBLDLL(VDBHANDLE h, int16_t field) {
    return table_value<int16_t>(h, VDB_FN_DBL, 0, [&](Environment &, WorkArea &a, int16_t &code) {
        return field_fact<int16_t>(a, field, length_of, code);
    });
}

VDB_API int16_t DBDECDLL(VDBHANDLE h, int16_t field) {
    return table_value<int16_t>(h, VDB_FN_DBDEC, 0, [&](Environment &, WorkArea &a, int16_t &code) {
        return field_fact<int16_t>(a, field, decimals_of, code);
    });
}

VDB_API int16_t DBTYPEDLL(VDBHANDLE h, int16_t field) {
    return table_value<int16_t>(h, VDB_FN_DBTYPE, 0, [&](Environment &, WorkArea &a, int16_t &code) {
        return field_fact<int16_t>(a, field, type_of, code);
    });
}

VDB_API int16_t DBSELLDLL(VDBHANDLE h, int16_t area, int16_t field) {
    return selected_value<int16_t>(h, area, VDB_FN_DBSELL, 0, [&](Environment &, WorkArea &a, int16_t &code) {
        return field_fact<int16_t>(a, field, length_of, code);
    });
}

VDB_API int16_t DBSELDECDLL(VDBHANDLE h, int16_t area, int16_t field) {
    return selected_value<int16_t>(h, area, VDB_FN_DBSELDEC, 0, [&](Environment &, WorkArea &a, int16_t &code) {
        return field_fact<int16_t>(a, field, decimals_of, code);
    });
}

VDB_API int16_t DBSELTYPEDLL(VDBHANDLE h, int16_t area, int16_t field) {
    return selected_value<int16_t>(h, area, VDB_FN_DBTYPE, 0, [&](Environment &, WorkArea &a, int16_t &code) {
        return field_fact<int16_t>(a, field, type_of, code);
    });
}

VDB_API int32_t DBRECSIZEDLL(VDBHANDLE h) {
    return table_value<int32_t>(h, VDB_FN_DBRECSIZE, 0, [](Environment &, WorkArea &a) -> int32_t {
        return static_cast<int32_t>(a.record_length);
    });
}

VDB_API int16_t DBNAMEDLL(VDBHANDLE h, char *out) {
    // Having no table is not an error here: the host gets an empty name and 0, the same status as
    // on success.
    return with_env<int16_t>(h, 0, [&](Environment &env) -> int16_t {
        if (!out) return 0;
        WorkArea *a = env.current();
        const char *name = a ? a->table_file_name : "";
        // One byte is kept for the terminator, so a name of VDB_NAME_BUFFER characters or more is
        // cut. The host's buffer must hold VDB_NAME_BUFFER bytes.
        size_t n = strnlen(name, VDB_NAME_BUFFER - 1);
        std::memcpy(out, name, n);
        out[n] = 0;
        return 0;
    });
}

VDB_API int16_t DBFIELDDEFDLL(VDBHANDLE h, char *text, int16_t area, int16_t field) {
    return with_env<int16_t>(h, area, [&](Environment &env) -> int16_t {
        int16_t code = 0;
        WorkArea *a = table::checked_area(env, area, &code);
        store_result(env, code);
        if (!a) return area;
        const FieldDesc *fd = checked_field(*a, field, code);
        store_result(env, code);
        if (!fd || !text) return area;
        char definition[64];
        table::field_definition(*fd, definition, sizeof definition);
        std::strcat(text, definition);
        return area;
    });
}

VDB_API int16_t DBDELETEDDLL(VDBHANDLE h) {
    return table_value<int16_t>(h, VDB_FN_DBDELETED, 0, [](Environment &, WorkArea &a) -> int16_t {
        // The record is tested first, because without an active one the first byte of the buffer
        // says nothing about a deletion. A '*' there is the dBASE deletion mark.
        return table::active_record(a) && a.record_buffer[0] == '*' ? 1 : 0;
    });
}

VDB_API int32_t DBGETFIELDDLL(VDBHANDLE h, int16_t field, char *buffer, uint32_t size) {
    return table_value<int32_t>(h, VDB_FN_DBGETFIELD, 0, [&](Environment &env, WorkArea &a, int16_t &code) {
        return table::get_field(env, a, field, buffer, size, &code);
    });
}

// The length is given, so the data may contain zero bytes; DBSETFIELDDLL measures its text and
// stops at the first one.
VDB_API int16_t DBSETMEMFIELDDLL(VDBHANDLE h, int16_t field, const void *data, uint32_t length) {
    return table_status(h, VDB_FN_DBSETFIELD, [&](Environment &env, WorkArea &a) {
        return table::set_field(env, a, field, data, length);
    });
}

VDB_API int16_t DBSETFIELDDLL(VDBHANDLE h, int16_t field, const char *text) {
    // DBSETMEMFIELDDLL's work, reported under its function number.
    uint32_t length = text ? static_cast<uint32_t>(std::strlen(text)) : 0;
    return table_status(h, VDB_FN_DBSETFIELD, [&](Environment &env, WorkArea &a) {
        return table::set_field(env, a, field, text, length);
    });
}

VDB_API int16_t DBCOPYTOWRKDLL(VDBHANDLE h) {
    return table_status(h, VDB_FN_DBCOPYTOWRK, [](Environment &, WorkArea &a) -> int16_t {
        // Copies the whole record, including the deletion mark in byte 0. The buffers must not
        // overlap and must each hold record_length bytes.
        std::memcpy(a.work_buffer, a.record_buffer, a.record_length);
        return 0;
    });
}

VDB_API int16_t DBWRKBLANKDLL(VDBHANDLE h) {
    return table_status(h, VDB_FN_DBWRKBLANK, [](Environment &env, WorkArea &a) -> int16_t {
        table::blank_work_buffer(env, a);
        return 0;
    });
}

VDB_API int16_t DBBLANKDLL(VDBHANDLE h) {
    return table_status(h, VDB_FN_DBBLANK, [](Environment &env, WorkArea &a) -> int16_t {
        table::blank_buffer(env, a);
        return 0;
    });
}

VDB_API int16_t DBMOVECORRDLL(VDBHANDLE h, int16_t destination_area, int16_t source_area) {
    return with_env<int16_t>(h, VDB_ERR_NO_TABLE, [&](Environment &env) -> int16_t {
        int16_t code = 0;
        WorkArea *destination = named_area(env, destination_area, VDB_FN_DBMOVECORR, &code);
        if (!destination) return code;
        WorkArea *source = named_area(env, source_area, VDB_FN_DBMOVECORR, &code);
        if (!source) return code;
        table::move_corresponding(env, *destination, *source);
        return 0;
    });
}

}  // extern "C"
