/* VELDADB public interface: table exports. Included by veldadb.h.
 *
 * Every export takes the environment handle first and works on the table of
 * the current work area unless it names an area. Status exports return 0 or
 * the error code (also kept as the environment's result, DBGETRESULTDLL);
 * getters return their value, or 0 / -1 when they fail. Field and area
 * numbers are 0-based; record numbers are 1-based. */
#ifndef VELDADB_TABLE_H
#define VELDADB_TABLE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Areas that need an open table ----------------------------------- */
/* Detaches the current area (its files are closed, its state kept) and
 * returns the handle of its record, 0 for a free area. */
VDB_API VDBHANDLE DBPUSHDLL(VDBHANDLE env);
/* Closes the current area, then reattaches a record from DBPUSHDLL there. */
VDB_API int16_t DBPOPDLL(VDBHANDLE env, VDBHANDLE area);
/* The file descriptor of the current table, -1 when none is open. */
VDB_API int32_t DBHANDLEDLL(VDBHANDLE env);
/* File offset of the first record (the header length). */
VDB_API uint16_t DBFIRSTRECDLL(VDBHANDLE env);
/* Sets the alias: the first 32 characters, upper case. */
VDB_API int16_t DBSETALIASDLL(VDBHANDLE env, const char *alias);

/* ---- Open and close --------------------------------------------------- */
/* Opens a table into the current area (".dbf" added when the name has no
 * extension; names beginning with "@" are in-memory files). An empty name
 * only closes the area. */
VDB_API int16_t DBUSEDLL(VDBHANDLE env, const char *name);
/* Closes the tables of every area. */
VDB_API int16_t DBCLOSEDLL(VDBHANDLE env);

/* The code page that a DBF header's language-driver byte (offset 29) names:
 * returns the code page number (437, 850, 1252, 10000 for Macintosh Roman,
 * 10007 Macintosh Cyrillic, 10029 Macintosh Central European, 10006
 * Macintosh Greek, ...) and copies its converter name ("cp437", "cp1252",
 * "macintosh", "mac-cyrillic", "mac-centraleurope", "mac-greek") into name,
 * at most size bytes with the NUL (cut to size - 1). A byte that names no
 * code page (0 among them) gives 0 and an empty name. name may be null or
 * size 0: nothing is written. Needs no environment and never fails. */
VDB_API int32_t DBCODEPAGEDLL(uint8_t language_driver, char *name, int16_t size);
/* The language-driver byte a new table of code page number gets (the
 * reverse of DBCODEPAGEDLL, one byte per code page), or 0 when none. */
VDB_API uint8_t DBCODEPAGEBYTEDLL(int32_t code_page);

/* ---- Buffers and fields ----------------------------------------------- */
VDB_API char *DBBUFFERADLL(VDBHANDLE env);
VDB_API char *DBWRKBUFFERADLL(VDBHANDLE env);
VDB_API char *DBADLL(VDBHANDLE env, int16_t field);
VDB_API char *DBWRKADLL(VDBHANDLE env, int16_t field);
VDB_API char *DBUSRADLL(VDBHANDLE env, char *user_buffer, int16_t field);
VDB_API char *DBSELADLL(VDBHANDLE env, int16_t area, int16_t field);
VDB_API char *DBSELWRKADLL(VDBHANDLE env, int16_t area, int16_t field);
VDB_API char *DBSELUSRADLL(VDBHANDLE env, char *user_buffer, int16_t unused, int16_t area,
                           int16_t field);
VDB_API int16_t DBLOCKBUFFERSDLL(VDBHANDLE env);
VDB_API int16_t DBUNLOCKBUFFERSDLL(VDBHANDLE env);
VDB_API int16_t DBSELLOCKBUFFERSDLL(VDBHANDLE env, int16_t area);
VDB_API int16_t DBSELUNLOCKBUFFERSDLL(VDBHANDLE env, int16_t area);

VDB_API int16_t DBFIELDCOUNTDLL(VDBHANDLE env);
/* Number of the field with that name (case ignored), or -1. */
VDB_API int16_t DBFIELDDLL(VDBHANDLE env, const char *name);
/* out receives the field name: VDB_FIELD_NAME_BUFFER bytes. */
VDB_API int16_t DBFIELDNAMEDLL(VDBHANDLE env, int16_t field, char *out);
VDB_API int16_t DBLDLL(VDBHANDLE env, int16_t field);
VDB_API int16_t DBDECDLL(VDBHANDLE env, int16_t field);
VDB_API int16_t DBTYPEDLL(VDBHANDLE env, int16_t field);
VDB_API int16_t DBSELLDLL(VDBHANDLE env, int16_t area, int16_t field);
VDB_API int16_t DBSELDECDLL(VDBHANDLE env, int16_t area, int16_t field);
VDB_API int16_t DBSELTYPEDLL(VDBHANDLE env, int16_t area, int16_t field);
VDB_API int32_t DBRECSIZEDLL(VDBHANDLE env);
/* out receives the table's file name: VDB_NAME_BUFFER bytes. */
VDB_API int16_t DBNAMEDLL(VDBHANDLE env, char *out);
/* Appends "NAME T LLL DDD " (the field's definition) to the text; the text
 * must have room for 22 more bytes (up to 21 characters and the NUL).
 * Returns area. */
VDB_API int16_t DBFIELDDEFDLL(VDBHANDLE env, char *text, int16_t area, int16_t field);
VDB_API int16_t DBDELETEDDLL(VDBHANDLE env);
/* Copies the field (memo fields: the memo) into buffer, at most size - 1
 * bytes and a NUL; returns the length. */
VDB_API int32_t DBGETFIELDDLL(VDBHANDLE env, int16_t field, char *buffer, uint32_t size);
VDB_API int16_t DBSETMEMFIELDDLL(VDBHANDLE env, int16_t field, const void *data, uint32_t length);
VDB_API int16_t DBSETFIELDDLL(VDBHANDLE env, int16_t field, const char *text);
VDB_API int16_t DBCOPYTOWRKDLL(VDBHANDLE env);
VDB_API int16_t DBWRKBLANKDLL(VDBHANDLE env);
VDB_API int16_t DBBLANKDLL(VDBHANDLE env);
VDB_API int16_t DBMOVECORRDLL(VDBHANDLE env, int16_t destination_area, int16_t source_area);

/* ---- Record writing ---------------------------------------------------- */
VDB_API int16_t DBAPPENDDLL(VDBHANDLE env);
VDB_API int16_t DBINSERTDLL(VDBHANDLE env);
VDB_API int16_t DBINSERTRECORDDLL(VDBHANDLE env);
VDB_API int16_t DBREPLACEDLL(VDBHANDLE env, int16_t field, const char *text);
VDB_API int16_t DBUPDATEBUFFERDLL(VDBHANDLE env);
VDB_API int16_t DBUPDATEFROMWRKDLL(VDBHANDLE env);
VDB_API int16_t DBUPDATEDDLL(VDBHANDLE env);
VDB_API int16_t DBDELETEDLL(VDBHANDLE env, int16_t count);
VDB_API int16_t DBRECALLDLL(VDBHANDLE env, int16_t count);
VDB_API int32_t DBRECCOUNTDLL(VDBHANDLE env);
/* The record count the table file's header holds now, read from the file.
 * DBRECCOUNTDLL counts the whole records in the file; a header below it
 * means records that a program wrote and has not counted yet (or never
 * will: it ended first). -1 when it cannot be read (error 36, or 64 without
 * a table, stored and reported under DBRECCOUNTDLL's function number). */
VDB_API int32_t DBHEADERCOUNTDLL(VDBHANDLE env);
VDB_API int16_t DBRESETDLL(VDBHANDLE env);
VDB_API int16_t DBRESETALLDLL(VDBHANDLE env);
/* The record cipher, in place over length bytes; key position from start. */
VDB_API int16_t CRIPTOGRAPH(const char *key, char *buffer, uint16_t length, int32_t start);
VDB_API int16_t DECRIPTOGRAPH(const char *key, char *buffer, uint16_t length, int32_t start);

/* ---- Locks --------------------------------------------------------------- */
VDB_API int16_t DBLOCKDLL(VDBHANDLE env);
VDB_API int16_t DBUNLOCKDLL(VDBHANDLE env);

/* ---- Creating tables ------------------------------------------------------ */
/* Field list: "NAME C 20 AGE N 3 0 BIRTH D ...", blanks or line feeds apart. */
VDB_API int16_t DBCREATEDLL(VDBHANDLE env, const char *name, const char *fields);
VDB_API int16_t DBCOPYSTRUCTDLL(VDBHANDLE env, const char *name);

/* ---- Navigation in natural or index order --------------------------------- */
VDB_API int16_t DBTOPDLL(VDBHANDLE env);
VDB_API int16_t DBBOTTOMDLL(VDBHANDLE env);
VDB_API int16_t DBSKIPDLL(VDBHANDLE env, int16_t count);
VDB_API int16_t DBGOTODLL(VDBHANDLE env, int32_t record);
VDB_API int16_t DBREFRESHDLL(VDBHANDLE env);
VDB_API int16_t DBBOFDLL(VDBHANDLE env);
VDB_API int16_t DBEOFDLL(VDBHANDLE env);
VDB_API int32_t DBRECNODLL(VDBHANDLE env);

#ifdef __cplusplus
}
#endif

#endif /* VELDADB_TABLE_H */
