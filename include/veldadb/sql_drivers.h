/* VELDADB SQL drivers: libveldadb_sql.so, the SQL validator and drivers that
 * the project ships for SQLite (libsqlite3) and PostgreSQL (libpq).
 *
 * A host registers them with one call after DBINITDLL:
 *
 *     VDBSQLREGISTERDRIVERS(environment);
 *     DBSQLTYPEDLL(environment, "SQLITE", NULL);      or "POSTGRESQL"
 *     DBSQLDATABASEDLL(environment, "/data/shop.db", NULL);
 *     DBUSESQLDLL(environment, "ORDERS", 1);
 *
 * Connection texts (each at most 31 characters, as the environment holds them):
 *
 *   SQLITE      `SQL database` is the database file; it must exist (a
 *               mistyped name is an error, not a new empty database).
 *               Server, user and password are not used.
 *   POSTGRESQL  `SQL server` is the host name, address or socket directory
 *               (a path beginning with "/"), optionally followed by ":port";
 *               empty means libpq's default. `SQL user`, `SQL password` and
 *               `SQL database` are the role, its password and the database
 *               name; empty ones fall back to libpq's defaults. The
 *               connection has connect_timeout 10 s, TCP keepalives (idle
 *               30 s, interval 10 s, count 3), tcp_user_timeout 60 s,
 *               client_encoding WIN1252 and DateStyle ISO. Every read of
 *               a result waits at most the read timeout (VDBSQLSETTIMEOUT).
 *
 * The type names are compared without regard to case.
 *
 * ---- Behaviour of the driver operations -----------------------------------
 *
 *  1 open    one server connection per channel; channel numbers from 1 up,
 *            negative with the server's text in %S on failure. Every channel
 *            uses the connection texts of the latest validator call.
 *  2 close   ends the channel's result and connection.
 *  3 query   runs  <query> [WHERE <where>] [<after-where>]  as given (a WHERE
 *            text that already begins with the word WHERE is not given a
 *            second one). The first row is read at once: result 1 when the
 *            query has a row, 0 when it has none or failed (failure: the
 *            server's text in %S). A running result is ended first.
 *  4 count   the number of columns of the last query (0 without one).
 *  5 describe fills name (at most 32 characters), type letter, length and
 *            decimals of a field table entry by the type maps below; the
 *            entry's offset and read-only flag are left to the engine.
 *  7 drop    ends the result (a PostgreSQL query still sending is cancelled).
 *  8 fetch   stores the current row into the row slot by the field table
 *            (handle in the argument) and reads ahead the next one: deletion
 *            flag space, update flags 0, null flag 1 and a blank value (spaces,
 *            or 0.0 for R) for NULL. 0 when no row was left. A server error
 *            while reading ahead (a dropped connection) ends the result: the
 *            row in hand is still stored, the next fetch gives 0, and the
 *            server's text is put into %S.
 * 10 delete  DELETE FROM "table" WHERE "k1" = ? AND "k2" = ?  with the key
 *            values of the command block's previous row when it is given
 *            (the row as read), else of its row.
 * 11 insert  INSERT INTO "table" ("c", ...) VALUES (?, ...) RETURNING *:
 *            every column that is not read-only and has a value (see Values);
 *            the row the server stored (defaults, generated keys) is written
 *            back into the command block's row for the columns of the same
 *            name.
 * 12 update  UPDATE "table" SET "c" = ?, ... WHERE "k1" = ? AND ...  for the
 *            columns that are not read-only and whose update flag is set or
 *            whose value or null flag differs from the previous record (a
 *            host may change the buffer through its address), with the key
 *            values of the previous record (the row as it was read). No such
 *            column: success without a statement.
 * 13 more    1 while the result has a row in hand, else 0.
 * 14 re-read (1 when the row was found, 0 otherwise)
 *            SELECT * FROM (<query> [WHERE ...] [...]) AS vdb_row WHERE
 *            "k1" = ? AND ...  with the key values of the cached row; the row
 *            found is stored into the slot, a row that no longer exists gets
 *            the deletion flag "*". Errors leave the slot as it was (%S set).
 *
 * Commands go to the second channel. On PostgreSQL a channel that is still
 * reading a result refuses commands (its connection is busy); on SQLite a
 * write first takes the unread rows of this process's running queries on
 * the same file into memory, so those readers never block it.
 *
 * Delete and update run in a transaction that is rolled back unless exactly
 * one row matched: a key that matches no row ("the row no longer exists")
 * or several rows ("the unique key matches N rows") fails with 0 and the
 * text in %S, and nothing is changed. Key columns are taken from the unique
 * key list and matched to the query's columns without regard to case; a
 * NULL key value compares with IS NULL. Table and column names are always
 * quoted identifiers ("name", a quote inside doubled). The SQL table name
 * may be qualified (schema.table); a part written in double quotes is taken
 * as written, other parts as the server reads unquoted names (PostgreSQL:
 * lower-cased). Column names are those the server described. Every value travels
 * as a bound parameter and is never part of the SQL text, so quotes and
 * semicolons in values are stored as they are. The query, WHERE and
 * after-WHERE texts are the host's SQL and are run as given.
 *
 * Values written (insert, update, delete/update keys):
 *   C  the text without its trailing blanks (all blanks: empty text)
 *   N  the number text without blanks; a decimal comma is read as a point;
 *      all blanks: NULL (insert: the column is left to its default)
 *   D  YYYYMMDD as the date YYYY-MM-DD; blank: NULL (insert: default)
 *   L  T t Y y as true, F f N n as false; blank: NULL (insert: default)
 *   R  the double
 *   null flag set: NULL, whatever the value bytes hold.
 *
 * ---- Type maps (operation 5) ----------------------------------------------
 *
 * PostgreSQL, by column type:
 *   boolean                         L  1
 *   smallint                        N  6
 *   integer                         N 11
 *   bigint                          N 20
 *   oid                             N 10
 *   numeric(p,s)                    N  p+1 (+1 for the point when s > 0), s decimals
 *   numeric without precision,
 *   real, double precision          R  8
 *   date                            D  8 (YYYYMMDD)
 *   char(n), varchar(n)             C  n
 *   text, varchar, other types      C 254 (longer values are cut when read)
 *   name                            C 63
 *   time / timestamp / timestamptz  C 15 / 26 / 32 (ISO text)
 *   uuid                            C 36
 *
 * SQLite, by the declared type (upper-cased) in this order, else by the type
 * of the first row's value (integer N 20, real R 8, text and blob C 254):
 *   contains BOOL                   L  1 (stored 0/1)
 *   DATE (not DATETIME)             D  8 (stored as text YYYY-MM-DD)
 *   DATETIME, TIMESTAMP             C 26
 *   NUMERIC(p,s), DECIMAL(p,s)      N as for PostgreSQL
 *   TINYINT / SMALLINT, INT2 /
 *   MEDIUMINT / INT, INT4           N 4 / 6 / 9 / 11
 *   other names containing INT      N 20 (INTEGER, BIGINT: 64-bit values)
 *   contains CHAR, CLOB or TEXT     C n when a length is declared, else C 254
 *   contains REAL, FLOA or DOUB,
 *   NUMERIC or DECIMAL without (p,s) R 8
 *   BLOB                            C 254 (the bytes)
 * SQLite texts are stored as UTF-8 and converted from and to Windows-1252
 * (a character without a Windows-1252 form reads as "?").
 *
 * A number that does not fit its field reads as asterisks (as in DBF files);
 * its column is written back only when the host changes it.
 *
 * ---- Layouts shared with the engine ---------------------------------------
 *
 * Field table (operations 5 and 8; the handle in operation 8's argument and
 * in the command block): a block of field count entries of
 * VDB_SQL_ENTRY_SIZE bytes each, laid out as below. The drivers write a row
 * only when the entries' offsets follow the row layout (first value at 3,
 * each next at the previous offset + length + 3); otherwise the fetch or
 * command fails with a text. Row: deletion flag at 0,
 * then per column null flag, update flag, the value at the entry's offset
 * (`field length` bytes; R an 8-byte double) and a spare byte.
 *
 * Text handles (query, WHERE, after-WHERE, unique key list) are engine
 * blocks read with VDBGLOBALLOCK; the unique key list is a sequence of
 * NUL-terminated names ended by an empty name.
 *
 * The drivers keep process-wide state (the channel table) and, like the
 * engine, expect one caller at a time.
 */
#ifndef VELDADB_SQL_DRIVERS_H
#define VELDADB_SQL_DRIVERS_H

#include "veldadb.h"

#if defined(VDB_SQL_BUILDING)
#define VDB_SQL_API __attribute__((visibility("default")))
#else
#define VDB_SQL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The field table entry (VDB_SQL_ENTRY_*) and the command block
 * (VDBSQLCOMMAND) shared with the engine are in veldadb/sql.h. */

/* Registers the shipped validator with the environment (DBSETSQLVALIDDLL)
 * and returns it. Any validator registered before is replaced. */
VDB_SQL_API VDBSQLVALIDATOR VDBSQLREGISTERDRIVERS(VDBHANDLE environment);

/* The shipped validator itself, for hosts that chain it behind their own:
 * "SQLITE" and "POSTGRESQL" (any case) give a driver, other types null. */
VDB_SQL_API VDBSQLVALIDATOR VDBSQLDRIVERVALIDATOR(void);

/* The read timeout of the PostgreSQL driver in milliseconds (default 30000;
 * 0 waits without end): a server that sends nothing for that long (a
 * paused or hung process) ends the call with the driver's error and the
 * text "the PostgreSQL server did not answer within N s (read timeout)";
 * the connection is then closed. Returns the previous value. */
VDB_SQL_API int32_t VDBSQLSETTIMEOUT(int32_t milliseconds);

#ifdef __cplusplus
}
#endif

#endif /* VELDADB_SQL_DRIVERS_H */
