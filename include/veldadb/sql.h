/* VELDADB public interface: sql exports. Included by veldadb.h.
 *
 * SQL areas reach their server only through two host functions: the SQL
 * validator, registered per environment, and the SQL driver it returns for
 * the environment's SQL type. */
#ifndef VELDADB_SQL_H
#define VELDADB_SQL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Driver operations. */
#define VDB_SQL_OPEN_CHANNEL 1   /* argument 1 first / 0 second channel -> channel (<0 fails) */
#define VDB_SQL_CLOSE_CHANNEL 2  /* argument 1 first / 0 second channel */
#define VDB_SQL_QUERY 3          /* argument query text handle; parameter WHERE handle in the
                                    low 32 bits, after-WHERE handle in the high 32 bits -> 0 = no rows */
#define VDB_SQL_COLUMN_COUNT 4   /* -> column count */
#define VDB_SQL_DESCRIBE 5       /* argument column (from 0); parameter: field table entry to fill */
#define VDB_SQL_DROP_RESULT 7
#define VDB_SQL_FETCH 8          /* argument field table handle; parameter: row slot -> 0 = no row */
#define VDB_SQL_DELETE 10        /* parameter: command block -> 0 = failed */
#define VDB_SQL_INSERT 11        /* parameter: command block -> 0 = failed */
#define VDB_SQL_UPDATE 12        /* parameter: command block -> 0 = failed */
#define VDB_SQL_MORE 13          /* -> 0 = result exhausted */
#define VDB_SQL_REREAD 14        /* parameter: command block */

/* The SQL driver: (channel, operation, argument, parameter) -> 32 bits.
 * The argument carries small numbers and engine handles, so it is 32 bits
 * wide; the parameter carries addresses (or two handles), so it is as wide
 * as a pointer. */
typedef int32_t (*VDBSQLDRIVER)(int16_t channel, int16_t operation, int32_t argument,
                                intptr_t parameter);

/* The SQL validator: receives the environment's connection texts (type,
 * server, user, password, database: five consecutive 32-byte NUL-terminated
 * texts, valid during the call only) and returns the driver for the type,
 * or null. */
typedef VDBSQLDRIVER (*VDBSQLVALIDATOR)(const char *connection);

/* Registers the environment's validator; returns the previous one (null for
 * a null environment). */
VDB_API VDBSQLVALIDATOR DBSETSQLVALIDDLL(VDBHANDLE environment, VDBSQLVALIDATOR validator);

/* Called by a driver or validator to report a message: copies at most 255
 * characters into the engine's SQL error text and returns that text. */
VDB_API const char *DBSQLERROR(const char *text);

#ifdef __cplusplus
}
#endif

#endif /* VELDADB_SQL_H */
