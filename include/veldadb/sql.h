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

/* The field table entry as the driver sees it: a block of field count
 * entries of VDB_SQL_ENTRY_SIZE bytes (zero-filled when allocated). The
 * driver fills name, type, length and decimals in operation 5; the engine
 * sets the offset (first value at 3, each next at the previous offset +
 * length + 3) and the read-only flag. Integers are little-endian. */
#ifndef VDB_SQL_ENTRY_SIZE
#define VDB_SQL_ENTRY_SIZE 63
#define VDB_SQL_ENTRY_NAME 0        /* 33 bytes: column name, NUL-terminated */
#define VDB_SQL_ENTRY_TYPE 33       /* 2 bytes: type letter, then 0 */
#define VDB_SQL_ENTRY_LENGTH 35     /* 4 bytes: length in bytes */
#define VDB_SQL_ENTRY_DECIMALS 39   /* 2 bytes */
#define VDB_SQL_ENTRY_OFFSET 41     /* 4 bytes: offset of the value in the row */
#define VDB_SQL_ENTRY_READ_ONLY 47  /* 1 byte: nonzero = never written */
#define VDB_SQL_NAME_SIZE 33
#endif

#ifndef VDB_SQL_COMMAND_DEFINED
#define VDB_SQL_COMMAND_DEFINED
/* The command block of operations 10, 11, 12 and 14 (zero-filled by the
 * engine), with this platform's widths for pointers and handles. */
typedef struct VDBSQLCOMMAND {
    const char *table_name;        /* SQL table name, NUL-terminated */
    uint8_t *row;                  /* record buffer (10, 11, 12) or the cache slot (14) */
    VDBHANDLE unique_key;          /* unique key list, 0 = none */
    VDBHANDLE field_table;         /* field table block */
    uint16_t field_count;
    uint16_t reserved0;
    VDBHANDLE query;               /* operation 14: query text */
    VDBHANDLE where;               /* operation 14: WHERE text, 0 = none */
    VDBHANDLE after_where;         /* operation 14: after-WHERE text, 0 = none */
    const uint8_t *previous_row;   /* 12 and 10: the row as read or last written; 11, 14: null */
    void *reserved1;               /* zero */
} VDBSQLCOMMAND;
#endif

/* Sizes of the buffers that receive old values. The connection texts are
 * at most 31 characters, the SQL table name at most 63. The query, WHERE,
 * after-WHERE and unique key texts have no limit of their own, so their old
 * value is copied cut to VDB_SQL_OLD_TEXT_SIZE - 1 characters: the buffer
 * for it must hold VDB_SQL_OLD_TEXT_SIZE bytes (or the text set, + 1). */
#define VDB_SQL_CONNECTION_TEXT_SIZE 32
#define VDB_SQL_TABLE_NAME_SIZE 64
#define VDB_SQL_OLD_TEXT_SIZE 4096

/* Registers the environment's validator; returns the previous one (null for
 * a null environment). */
VDB_API VDBSQLVALIDATOR DBSETSQLVALIDDLL(VDBHANDLE environment, VDBSQLVALIDATOR validator);

/* Called by a driver or validator to report a message: copies at most 255
 * characters into the engine's SQL error text and returns that text. */
VDB_API const char *DBSQLERROR(const char *text);

/* Connection texts of the environment (type, server, user, password,
 * database): the current text is copied into old (when given, 32 bytes),
 * then a given new text is set, cut to 31 characters. */
VDB_API void DBSQLTYPEDLL(VDBHANDLE environment, const char *new_text, char *old);
VDB_API void DBSQLSERVERDLL(VDBHANDLE environment, const char *new_text, char *old);
VDB_API void DBSQLUSERDLL(VDBHANDLE environment, const char *new_text, char *old);
VDB_API void DBSQLPASSWORDDLL(VDBHANDLE environment, const char *new_text, char *old);
VDB_API void DBSQLDATABASEDLL(VDBHANDLE environment, const char *new_text, char *old);

/* Opens an SQL area in the current area through the validator's driver:
 * the first channel always, the second (commands) when second_channel is
 * nonzero. The query runs at DBTOPDLL. */
VDB_API int16_t DBUSESQLDLL(VDBHANDLE environment, const char *alias, int16_t second_channel);
/* Each pointer may be null: the old channels are read out, then the new
 * ones set. */
VDB_API int16_t DBSQLCHANNELSDLL(VDBHANDLE environment, const int16_t *new_first, int16_t *old_first,
                                 const int16_t *new_second, int16_t *old_second);
/* Query, WHERE and after-WHERE texts: the old text (empty when none) into
 * old (VDB_SQL_OLD_TEXT_SIZE bytes), then a non-empty new text is set, an
 * empty one removes the text. Setting does not run the query. */
VDB_API int16_t DBSQLQUERYDLL(VDBHANDLE environment, const char *new_text, char *old);
VDB_API int16_t DBSQLWHEREDLL(VDBHANDLE environment, const char *new_text, char *old);
VDB_API int16_t DBSQLAFTERWHEREDLL(VDBHANDLE environment, const char *new_text, char *old);
/* Row cache capacity: old value out, then the new one (below 2 becomes 2,
 * odd values are raised by 1). It takes effect at the next query. */
VDB_API int16_t DBSQLMAXBUFFERDLL(VDBHANDLE environment, const int32_t *new_value, int32_t *old);
/* Unique key: names separated by blanks or commas; the old list comes out
 * as the names joined by single blanks. A list without names removes it. */
VDB_API int16_t DBSQLUNIQUEKEYDLL(VDBHANDLE environment, const char *new_list, char *old);
/* SQL table name for insert, update, delete and refresh (63 characters). */
VDB_API int16_t DBSQLTABLEDLL(VDBHANDLE environment, const char *new_name, char *old);
/* 1 when the current area is an SQL area, else 0; never an error. */
VDB_API int16_t DBISSQLDLL(VDBHANDLE environment);
/* Flags of field f (0-based) of an SQL area; nothing in other areas. */
VDB_API int16_t DBSETSQLUPDATEDLL(VDBHANDLE environment, int16_t field, uint8_t flag);
VDB_API int16_t DBSETSQLNULLDLL(VDBHANDLE environment, int16_t field, uint8_t flag);
VDB_API int16_t DBSETSQLREADONLYDLL(VDBHANDLE environment, int16_t field, uint8_t flag);
/* The name of field f of the current area, cut to size - 1 characters:
 * the whole column name of an SQL area (up to 32 characters; DBFIELDNAMEDLL
 * gives at most 10). 0 or the error code (94 for a bad field). */
VDB_API int16_t DBSQLFIELDNAMEDLL(VDBHANDLE environment, int16_t field, char *out, uint32_t size);
/* 1 when the last forward skip refilled the row cache / the last insert
 * pushed the first cached row out. */
VDB_API int16_t DBSQLSPLITDLL(VDBHANDLE environment);
VDB_API int16_t DBSQLSHIFTEDDLL(VDBHANDLE environment);

#ifdef __cplusplus
}
#endif

#endif /* VELDADB_SQL_H */
