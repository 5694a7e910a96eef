// The SQL areas as the exports and the built-in rows use them: opening an
// area, its texts, channels, cache capacity, unique key, table name and
// field flags, and the connection texts of the environment.
//
// Conventions as in table/table_api.h: functions return 0 or an error code,
// store it in `error code` and set the error context, but never report.
// Functions that need an SQL area give 545 (%D = alias) for a DBF area.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/environment.h"
#include "engine/work_area.h"

namespace vdb::sql {

// ---- Connection texts of the environment ---------------------------------

enum class Connection { type, server, user, password, database };

// Copies the current text into old (when given; it holds kSqlTextSize
// bytes), then sets new_text (when given), cut to 31 characters.
void connection_text(Environment &env, Connection which, const char *new_text, char *old);

// ---- Areas ---------------------------------------------------------------

// DBUSESQLDLL: closes the current area, then opens an SQL area there with
// the validator's driver, the first channel and, with second_channel, the
// command channel (542, 544, 47). An empty alias only closes.
int16_t open_area(Environment &env, const char *alias, bool second_channel);

// True when a is an SQL area.
bool is_sql_area(const WorkArea &a);

// DBSQLCHANNELSDLL: the old channels into the given places, then the given
// new ones.
int16_t channels(Environment &env, WorkArea &a, const int16_t *new_first, int16_t *old_first,
                 const int16_t *new_second, int16_t *old_second);

enum class Text { query, where, after_where };

// DBSQLQUERYDLL, DBSQLWHEREDLL, DBSQLAFTERWHEREDLL: the old text (empty when
// none) into old (old_size bytes, cut), then a non-empty new text is set
// and an empty one removes the text; null leaves it.
int16_t set_text(Environment &env, WorkArea &a, Text which, const char *new_text, char *old,
                 size_t old_size);

// DBSQLMAXBUFFERDLL: old capacity out, then the new one (below 2 -> 2, odd
// -> + 1). Used at the next query.
int16_t max_buffer(Environment &env, WorkArea &a, const int32_t *new_value, int32_t *old);

// DBSQLUNIQUEKEYDLL: the old list as names joined by single blanks into old
// (old_size bytes, cut), then the new list (names separated by runs of
// blanks and commas; none removes the key); null leaves it.
int16_t unique_key(Environment &env, WorkArea &a, const char *new_list, char *old, size_t old_size);

// DBSQLTABLEDLL: the SQL table name (at most 63 characters).
int16_t table_name(Environment &env, WorkArea &a, const char *new_name, char *old, size_t old_size);

enum class Flag { update, null, read_only };

// DBSETSQLUPDATEDLL (record buffer and previous record), DBSETSQLNULLDLL
// (record buffer), DBSETSQLREADONLYDLL (field table entry). 94 for a bad
// field number (%D = table name, %W = number); nothing in a DBF area.
int16_t set_flag(Environment &env, WorkArea &a, Flag which, int field, uint8_t flag);

// DBSQLSPLITDLL and DBSQLSHIFTEDDLL: 0 for a DBF area.
int16_t cache_split(const WorkArea &a);
int16_t cache_shifted(const WorkArea &a);

// The rows TOP(s) and QUERY(s): the query text becomes s, the WHERE and
// after-WHERE texts are removed, then the query runs (DBTOPDLL's work).
int16_t run_query_text(Environment &env, WorkArea &a, const char *text);

}  // namespace vdb::sql
