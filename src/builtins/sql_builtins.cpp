// The SQL built-ins.
#include <cstring>

#include "builtins/common.h"
#include "builtins/sql_handlers.h"
#include "engine/area_selection.h"
#include "engine/current_table.h"
#include "engine/environment.h"
#include "engine/error.h"
#include "engine/work_area.h"
#include "sql/sql_api.h"
#include "veldadb/errors.h"

namespace vdb::builtins::handlers {

namespace {

constexpr size_t kShortText = 32;  // texts of the SQL rows: 31 characters

// Measures the text with strlen, so it must be zero-terminated; the callers here clear their
// buffers before use.
void push_text(Machine &m, const char *text) {
    m.push_temp('C', text, static_cast<uint32_t>(std::strlen(text)), 0);
}

// Rows 144-153: the current connection text; with an argument it is set and
// the text it had is returned.
void connection(Machine &m, int nargs, sql::Connection which) {
    char value[kShortText] = {};
    if (nargs == 1) {
        Held s = pop_held(m, 'C');
        Environment &env = engine(m, 0);
        char given[kShortText];
        copy_text(*s, given, sizeof given);
        sql::connection_text(env, which, given, value);
    } else {
        // A null text asks for the current one without setting it; an empty argument is still
        // passed on as a text.
        sql::connection_text(engine(m, 0), which, nullptr, value);
    }
    push_text(m, value);
}

// Rows 154-157: a text of the current SQL area, reported as its export.
template <class Work>
void area_text(Machine &m, int nargs, int function_number, Work &&work) {
    char given[kShortText] = {};
    bool set = nargs == 1;
    if (set) {
        Held s = pop_held(m, 'C');
        copy_text(*s, given, sizeof given);
    }
    Environment &env = engine(m, 0);
    char old[kShortText] = {};
    status_on_current(env, function_number, [&](Environment &e, WorkArea &a) {
        // Null marks a plain query. Without an argument the given buffer is empty too, so its
        // content alone could not tell a query from setting an empty text.
        return work(e, a, set ? given : nullptr, old, sizeof old);
    });
    push_text(m, old);
}

// Rows 159, 160: f a field reference: its area is selected for the call.
void field_flag(Machine &m, int function_number, sql::Flag which) {
    Held flag = pop_held(m);
    Held f = pop_held(m);
    bool on = m.logical(*flag);
    Environment &env = engine(m, 0);
    // Anything but a field reference with a work area skips the call; the row then gives the same
    // empty string as after a success.
    if (f->source >= 0 && m.area(f->source)) {
        // The call below works on the current area, so the field's area has to be selected first
        // and stay selected until it returns.
        AreaSelection selected(&env, f->source);
        status_on_current(env, function_number, [&](Environment &e, WorkArea &a) {
            return sql::set_flag(e, a, which, static_cast<int>(f->index), on ? 1 : 0);
        });
    }
    m.push_empty();
}

}  // namespace

// The five connection rows differ only in the selector they pass; argument handling and result are
// those of connection.
void sqlserver(Machine &m, int nargs) { connection(m, nargs, sql::Connection::server); }
void sqltype(Machine &m, int nargs) { connection(m, nargs, sql::Connection::type); }
void sqluser(Machine &m, int nargs) { connection(m, nargs, sql::Connection::user); }
void sqlpassword(Machine &m, int nargs) { connection(m, nargs, sql::Connection::password); }
void sqldatabase(Machine &m, int nargs) { connection(m, nargs, sql::Connection::database); }

void sqluniquekey(Machine &m, int nargs) {
    area_text(m, nargs, VDB_FN_DBSQLUNIQUEKEY,
              [](Environment &e, WorkArea &a, const char *given, char *old, size_t size) {
                  return sql::unique_key(e, a, given, old, size);
              });
}

void sqltable(Machine &m, int nargs) {
    area_text(m, nargs, VDB_FN_DBSQLTABLE,
              [](Environment &e, WorkArea &a, const char *given, char *old, size_t size) {
                  return sql::table_name(e, a, given, old, size);
              });
}

void usesql(Machine &m, int) {
    Held flag = pop_held(m);
    Held alias = pop_held(m, 'C');
    bool second = m.logical(*flag);
    char name[kShortText + 1];
    copy_text(*alias, name, sizeof name);
    Environment &env = engine(m, 0);
    store_result(env, 0);
    if (int16_t code = sql::open_area(env, name, second)) fail(env, code, VDB_FN_DBUSESQL);
    m.push_empty();
}

void sqlnull(Machine &m, int) { field_flag(m, VDB_FN_DBSETSQLNULL, sql::Flag::null); }
void sqlreadonly(Machine &m, int) { field_flag(m, VDB_FN_DBSETSQLREADONLY, sql::Flag::read_only); }

}  // namespace vdb::builtins::handlers
