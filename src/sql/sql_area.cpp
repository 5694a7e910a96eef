// The SQL area driver's frame around the row operations.
#include "sql/sql_area.h"
#include "veldadb/errors.h"

#include <cstring>

#include "engine/environment.h"
#include "engine/work_area.h"
#include "table/table_api.h"

namespace vdb::sql {

namespace {

inline int16_t set_code(Environment &env, int16_t code) {
    env.error_code = code;
    return code;
}

// Moves of an SQL area: the pending row is written first; the row cache
// sets the flags and the blank row itself.
template <class Move>
int16_t sql_move(Environment &env, WorkArea &a, Move &&move) {
    table::BufferPin pin(a);
    int16_t code = table::write_back(env, a);
    if (code) return code;
    return set_code(env, move());
}

}  // namespace

int16_t SqlAreaDriver::top(Environment &env, WorkArea &a) {
    return sql_move(env, a, [&] { return rows_top(env, a); });
}
int16_t SqlAreaDriver::bottom(Environment &env, WorkArea &a) {
    return sql_move(env, a, [&] { return rows_bottom(env, a); });
}
int16_t SqlAreaDriver::skip(Environment &env, WorkArea &a, int16_t count) {
    return sql_move(env, a, [&] { return rows_skip(env, a, count); });
}
int16_t SqlAreaDriver::go_to(Environment &env, WorkArea &a, uint32_t recno) {
    return sql_move(env, a, [&] { return rows_go_to(env, a, recno); });
}
int16_t SqlAreaDriver::refresh(Environment &env, WorkArea &a) {
    return set_code(env, rows_go_to(env, a, a.record_number));
}

int16_t SqlAreaDriver::write_back(Environment &env, WorkArea &a, bool) {
    int16_t result = row_update(env, a);
    a.record_appended = 0;
    std::memcpy(a.previous_record, a.record_buffer, a.record_length);
    env.error_code = result;
    return result;
}

int16_t SqlAreaDriver::insert(Environment &env, WorkArea &a, bool from_work_buffer) {
    if (from_work_buffer) {
        std::memcpy(a.record_buffer, a.work_buffer, a.record_length);
        std::memcpy(a.previous_record, a.record_buffer, a.record_length);
    }
    int16_t code = row_insert(env, a);
    if (code) {
        a.at_end = a.at_beginning = 1;
        return set_code(env, code);
    }
    a.at_end = a.at_beginning = 0;
    if (a.relations) a.relations->position_children(env, a);
    env.error_code = 0;
    return 0;
}

int16_t SqlAreaDriver::mark_deleted(Environment &env, WorkArea &a, int16_t, bool) {
    return set_code(env, row_delete(env, a));
}

void SqlAreaDriver::mark_updated(Environment &, WorkArea &, int) {}

void SqlAreaDriver::blank(Environment &, WorkArea &a, bool work_buffer) {
    if (!work_buffer) a.record_number = a.record_count + 1;
    uint8_t *p = work_buffer ? a.work_buffer : a.record_buffer;
    if (p) std::memset(p, ' ', a.record_length);
}

int16_t SqlAreaDriver::close(Environment &, WorkArea &, bool) { return 0; }

int16_t SqlAreaDriver::rows_top(Environment &, WorkArea &) { return VDB_ERR_SQL_AREA; }
int16_t SqlAreaDriver::rows_bottom(Environment &, WorkArea &) { return VDB_ERR_SQL_AREA; }
int16_t SqlAreaDriver::rows_skip(Environment &, WorkArea &, int16_t) { return VDB_ERR_SQL_AREA; }
int16_t SqlAreaDriver::rows_go_to(Environment &, WorkArea &, uint32_t) { return VDB_ERR_SQL_AREA; }
int16_t SqlAreaDriver::row_update(Environment &, WorkArea &) { return VDB_ERR_SQL_AREA; }
int16_t SqlAreaDriver::row_insert(Environment &, WorkArea &) { return VDB_ERR_SQL_AREA; }
int16_t SqlAreaDriver::row_delete(Environment &, WorkArea &) { return VDB_ERR_SQL_AREA; }

}  // namespace vdb::sql
