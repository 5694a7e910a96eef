/* Bulk copies between the tool and an SQL database, past the SQL areas:
 * one connection, statements run in the caller's transaction, rows
 * inserted through one prepared statement (SQLite) or COPY FROM STDIN
 * (PostgreSQL) with values bound as they are (integers, doubles, texts
 * and blobs of any length), and query rows read value by value with the
 * columns' declared types. Texts are UTF-8 on both servers.
 *
 * Every call returns 0 (or a count) on success and -1 on failure with the
 * server's text in VDBSQLCOPYERROR. Closing a connection with a
 * transaction open rolls it back. */
#ifndef VELDADB_SQL_COPY_H
#define VELDADB_SQL_COPY_H

#include <stddef.h>
#include <stdint.h>

#include "veldadb/sql_drivers.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VDBSQLCOPY VDBSQLCOPY;

/* Value kinds of VDBSQLCOPYBIND and VDBSQLCOPYVALUE. */
#define VDB_COPY_NULL 0
#define VDB_COPY_INT 1
#define VDB_COPY_REAL 2
#define VDB_COPY_TEXT 3 /* UTF-8 */
#define VDB_COPY_BLOB 4
#define VDB_COPY_NUMBER 5 /* a decimal number as text ("-12.50"), bind only */
#define VDB_COPY_DATE 6   /* YYYY-MM-DD, bind only */
#define VDB_COPY_BOOL 7   /* integer 0/1, bind only */

/* "SQLITE" (database: the file, which must exist) or "POSTGRESQL" (server:
 * host or socket directory with an optional ":port"; user; database).
 * Null with the reason in error (at most error_size bytes with the NUL). */
VDB_SQL_API VDBSQLCOPY *VDBSQLCOPYOPEN(const char *type, const char *server, const char *user,
                                       const char *database, char *error, size_t error_size);
VDB_SQL_API void VDBSQLCOPYCLOSE(VDBSQLCOPY *c);
VDB_SQL_API const char *VDBSQLCOPYERROR(const VDBSQLCOPY *c);
/* 1 for PostgreSQL, 0 for SQLite (the SQL the caller writes differs). */
VDB_SQL_API int32_t VDBSQLCOPYISPOSTGRES(const VDBSQLCOPY *c);

/* Runs one statement that returns no rows (BEGIN, CREATE, COMMIT, ...). */
VDB_SQL_API int32_t VDBSQLCOPYEXEC(VDBSQLCOPY *c, const char *sql);

/* Starts inserting rows into `table` (a plain name) with `count` columns
 * named in `columns`; then for each row every column is bound (0-based)
 * and VDBSQLCOPYROW sends it; VDBSQLCOPYEND ends the insert (on
 * PostgreSQL the server reports a refused value of any row here). The
 * bytes of a bound text or blob are not copied: they must stay as they are
 * until VDBSQLCOPYROW has returned. */
VDB_SQL_API int32_t VDBSQLCOPYINSERT(VDBSQLCOPY *c, const char *table, const char *const *columns, int32_t count);
VDB_SQL_API int32_t VDBSQLCOPYBIND(VDBSQLCOPY *c, int32_t column, int32_t kind, int64_t i, double d,
                                   const char *bytes, size_t size);
VDB_SQL_API int32_t VDBSQLCOPYROW(VDBSQLCOPY *c);
VDB_SQL_API int32_t VDBSQLCOPYEND(VDBSQLCOPY *c);

/* Runs a query; returns its column count. */
VDB_SQL_API int32_t VDBSQLCOPYQUERY(VDBSQLCOPY *c, const char *sql);
/* The name and declared type of a column of the query ("NUMERIC(5,2)",
 * "TEXT", "BYTEA", "" when SQLite has none); null past the last column.
 * The texts stay valid until the next query. */
VDB_SQL_API const char *VDBSQLCOPYCOLUMNNAME(VDBSQLCOPY *c, int32_t column);
VDB_SQL_API const char *VDBSQLCOPYCOLUMNTYPE(VDBSQLCOPY *c, int32_t column);
/* The next row: 1, 0 at the end, -1 on an error. */
VDB_SQL_API int32_t VDBSQLCOPYNEXT(VDBSQLCOPY *c);
/* A value of the row: its kind (NULL, INT, REAL, TEXT or BLOB; PostgreSQL
 * gives every value but NULL and bytea as TEXT), with i, d or the bytes
 * (valid until the next row) set. */
VDB_SQL_API int32_t VDBSQLCOPYVALUE(VDBSQLCOPY *c, int32_t column, int64_t *i, double *d, const char **bytes,
                                    size_t *size);

#ifdef __cplusplus
}
#endif

#endif /* VELDADB_SQL_COPY_H */
