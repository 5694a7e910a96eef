// The SQL exports: the validator registration and the error text drivers
// report through, the connection texts, opening SQL areas and their SQL
// fields.
#include "engine/environment.h"
#include "platform/charset.h"
#include "table/table_api.h"
#include "exports/frame.h"
#include "sql/driver.h"
#include "sql/sql_api.h"
#include "veldadb/errors.h"

using namespace vdb;
using exports::table_status;
using exports::table_value;
using exports::with_env;

namespace {

// Shared body of the five connection exports. It needs an environment but no open table, because
// the texts are handled before any SQL area exists. The 0 only satisfies with_env, so the caller
// learns nothing about a failure.
void connection(VDBHANDLE h, sql::Connection which, const char *new_text, char *old) {
    with_env<int>(h, 0, [&](Environment &env) {
        sql::connection_text(env, which, new_text, old);
        return 0;
    });
}

// Shared body of the query, where and after-where exports. The host passes no size for its buffer,
// so old must have room for VDB_SQL_OLD_TEXT_SIZE bytes. Unlike the connection texts, these belong
// to the current table's area, and a missing table is an error under fn.
int16_t text_export(VDBHANDLE h, int fn, sql::Text which, const char *new_text, char *old) {
    return table_status(h, fn, [&](Environment &env, WorkArea &a) {
        return sql::set_text(env, a, which, new_text, old, VDB_SQL_OLD_TEXT_SIZE);
    });
}

// Shared body of the three field flag exports; they differ in the flag they name and in the
// function number an error is reported under.
int16_t flag_export(VDBHANDLE h, int fn, sql::Flag which, int16_t field, uint8_t flag) {
    return table_status(h, fn, [&](Environment &env, WorkArea &a) {
        return sql::set_flag(env, a, which, field, flag);
    });
}

}  // namespace

extern "C" {

// Registers per environment and hands back the previous validator, so that a host can put it back
// later. A null result means either that none was registered or that the handle gave no
// environment.
VDB_API VDBSQLVALIDATOR DBSETSQLVALIDDLL(VDBHANDLE h, VDBSQLVALIDATOR validator) {
    return with_env<VDBSQLVALIDATOR>(h, nullptr, [&](Environment &env) {
        // Read before the assignment below, which would otherwise lose the value to return.
        VDBSQLVALIDATOR old = env.sql_validator;
        env.sql_validator = validator;
        return old;
    });
}

// Takes no handle, so a driver can set the text without knowing which environment it is serving.
VDB_API const char *DBSQLERROR(const char *text) { return sql::set_error_text(text); }

VDB_API void DBSQLTYPEDLL(VDBHANDLE h, const char *new_text, char *old) {
    connection(h, sql::Connection::type, new_text, old);
}
VDB_API void DBSQLSERVERDLL(VDBHANDLE h, const char *new_text, char *old) {
    connection(h, sql::Connection::server, new_text, old);
}
VDB_API void DBSQLUSERDLL(VDBHANDLE h, const char *new_text, char *old) {
    connection(h, sql::Connection::user, new_text, old);
}
VDB_API void DBSQLPASSWORDDLL(VDBHANDLE h, const char *new_text, char *old) {
    connection(h, sql::Connection::password, new_text, old);
}
VDB_API void DBSQLDATABASEDLL(VDBHANDLE h, const char *new_text, char *old) {
    connection(h, sql::Connection::database, new_text, old);
}

VDB_API int16_t DBUSESQLDLL(VDBHANDLE h, const char *alias, int16_t second_channel) {
    return with_env<int16_t>(h, VDB_ERR_NO_TABLE, [&](Environment &env) -> int16_t {
        store_result(env, 0);
        int16_t code = sql::open_area(env, alias, second_channel != 0);
        return code ? fail(env, code, VDB_FN_DBUSESQL) : 0;
    });
}

VDB_API int16_t DBSQLCHANNELSDLL(VDBHANDLE h, const int16_t *new_first, int16_t *old_first,
                                 const int16_t *new_second, int16_t *old_second) {
    return table_status(h, VDB_FN_DBSQLCHANNEL, [&](Environment &env, WorkArea &a) {
        return sql::channels(env, a, new_first, old_first, new_second, old_second);
    });
}

VDB_API int16_t DBSQLQUERYDLL(VDBHANDLE h, const char *new_text, char *old) {
    return text_export(h, VDB_FN_DBSQLQUERY, sql::Text::query, new_text, old);
}
VDB_API int16_t DBSQLWHEREDLL(VDBHANDLE h, const char *new_text, char *old) {
    return text_export(h, VDB_FN_DBSQLWHERE, sql::Text::where, new_text, old);
}
VDB_API int16_t DBSQLAFTERWHEREDLL(VDBHANDLE h, const char *new_text, char *old) {
    return text_export(h, VDB_FN_DBSQLAFTERWHERE, sql::Text::after_where, new_text, old);
}

VDB_API int16_t DBSQLMAXBUFFERDLL(VDBHANDLE h, const int32_t *new_value, int32_t *old) {
    return table_status(h, VDB_FN_DBSQLMAXBUFFER, [&](Environment &env, WorkArea &a) {
        return sql::max_buffer(env, a, new_value, old);
    });
}

VDB_API int16_t DBSQLUNIQUEKEYDLL(VDBHANDLE h, const char *new_list, char *old) {
    return table_status(h, VDB_FN_DBSQLUNIQUEKEY, [&](Environment &env, WorkArea &a) {
        // As with the SQL texts, the size is fixed by the interface: the host's old buffer must
        // hold VDB_SQL_OLD_TEXT_SIZE bytes.
        return sql::unique_key(env, a, new_list, old, VDB_SQL_OLD_TEXT_SIZE);
    });
}

VDB_API int16_t DBSQLTABLEDLL(VDBHANDLE h, const char *new_name, char *old) {
    return table_status(h, VDB_FN_DBSQLTABLE, [&](Environment &env, WorkArea &a) {
        // The table name has a buffer size of its own; a host must not assume the size used for
        // the query texts.
        return sql::table_name(env, a, new_name, old, VDB_SQL_TABLE_NAME_SIZE);
    });
}

VDB_API int16_t DBISSQLDLL(VDBHANDLE h) {
    return with_env<int16_t>(h, 0, [](Environment &env) -> int16_t {
        // Asks for the current area without demanding a table, so an empty area answers 0 and
        // raises no error. The null test must stay in front of is_sql_area, which takes a
        // reference.
        WorkArea *a = env.current();
        return a && sql::is_sql_area(*a) ? 1 : 0;
    });
}

VDB_API int16_t DBSETSQLUPDATEDLL(VDBHANDLE h, int16_t field, uint8_t flag) {
    return flag_export(h, VDB_FN_DBSETSQLUPDATE, sql::Flag::update, field, flag);
}
VDB_API int16_t DBSETSQLNULLDLL(VDBHANDLE h, int16_t field, uint8_t flag) {
    return flag_export(h, VDB_FN_DBSETSQLNULL, sql::Flag::null, field, flag);
}
VDB_API int16_t DBSETSQLREADONLYDLL(VDBHANDLE h, int16_t field, uint8_t flag) {
    return flag_export(h, VDB_FN_DBSETSQLREADONLY, sql::Flag::read_only, field, flag);
}

VDB_API int16_t DBSQLFIELDNAMEDLL(VDBHANDLE h, int16_t field, char *out, uint32_t size) {
    return table_status(h, VDB_FN_DBFIELDNAME, [&](Environment &, WorkArea &a) -> int16_t {
        const FieldDesc *fd = table::field_at(a, field);
        if (!fd) {
            set_error_count(static_cast<uint16_t>(field));
            set_error_file(a.table_file_name);
            return VDB_ERR_FIELD_NUMBER;
        }
        if (out && size) text::copy_cut(out, size, fd->field_name);
        return 0;
    });
}

VDB_API int16_t DBSQLSPLITDLL(VDBHANDLE h) {
    // The 0 is also the neutral value for a missing table, so a host that must tell the cases
    // apart has to look at the error. DBSQLSHIFTEDDLL works the same way.
    return table_value<int16_t>(h, VDB_FN_DBSQLSPLIT, 0,
                                [](Environment &, WorkArea &a) { return sql::cache_split(a); });
}
VDB_API int16_t DBSQLSHIFTEDDLL(VDBHANDLE h) {
    return table_value<int16_t>(h, VDB_FN_DBSQLSHIFTED, 0,
                                [](Environment &, WorkArea &a) { return sql::cache_shifted(a); });
}

}  // extern "C"
