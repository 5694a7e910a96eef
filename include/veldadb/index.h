/* VELDADB public interface: index exports. Included by veldadb.h. */
#ifndef VELDADB_INDEX_H
#define VELDADB_INDEX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Host buffer sizes of the index getters, terminating NUL included. */
#define VDB_INDEX_NAME_BUFFER 64  /* DBINDEXNAMEDLL: 63 characters */
#define VDB_INDEX_EXPR_BUFFER 257 /* DBINDEXEXPRDLL: 256 characters */
#define VDB_MAX_KEY_SIZE 256      /* DBBUILDKEYDLL needs key size + 1 */

/* ---- Index use, order and keys ----------------------------------------- */

/* Opens the blank-separated index files (default extension ".ntx"); the
 * first becomes the controlling index. Null or blank closes all indexes. */
VDB_API int16_t DBUSEINDEXDLL(VDBHANDLE env, const char *names);
/* Builds a new index and makes it the area's only, controlling index. */
VDB_API int16_t DBINDEXDLL(VDBHANDLE env, const char *name, const char *expression);
/* Rebuilds every open index of the current area. */
VDB_API int16_t DBREINDEXDLL(VDBHANDLE env);
/* Selects the order (-1 = natural) and moves to its first record; returns
 * the previous order. */
VDB_API int16_t DBSETORDERDLL(VDBHANDLE env, int16_t order);
/* As DBSETORDERDLL without moving. */
VDB_API int16_t DBSETORDERSTOPDLL(VDBHANDLE env, int16_t order);
/* The controlling index's position, -1 in natural order, -2 on failure. */
VDB_API int16_t DBGETORDERDLL(VDBHANDLE env);
VDB_API int16_t DBINDEXCOUNTDLL(VDBHANDLE env);
/* out: VDB_INDEX_NAME_BUFFER bytes. */
VDB_API int16_t DBINDEXNAMEDLL(VDBHANDLE env, int16_t position, char *out);
/* out: VDB_INDEX_EXPR_BUFFER bytes. */
VDB_API int16_t DBINDEXEXPRDLL(VDBHANDLE env, int16_t position, char *out);
VDB_API int16_t DBKEYSIZEDLL(VDBHANDLE env, int16_t position);
/* Key of the controlling index for a record given in record-buffer layout;
 * out: key size + 1 bytes (at most VDB_MAX_KEY_SIZE + 1). */
VDB_API int16_t DBBUILDKEYDLL(VDBHANDLE env, const char *record, int16_t unused, char *out);
/* Record number of the first key starting with the first length bytes of
 * key, 0 when none. */
VDB_API int32_t DBSEARCHKEYDLL(VDBHANDLE env, int16_t position, const char *key, int16_t length);

/* ---- Seeks through the controlling index ------------------------------- */

VDB_API int16_t DBSEEKDLL(VDBHANDLE env, const char *key);
VDB_API int16_t DBMEMSEEKDLL(VDBHANDLE env, const char *key, int16_t length);
VDB_API int16_t DBGTESEEKDLL(VDBHANDLE env, const char *key);
VDB_API int16_t DBMEMGTESEEKDLL(VDBHANDLE env, const char *key, int16_t length);
VDB_API int16_t DBLTESEEKDLL(VDBHANDLE env, const char *key);
VDB_API int16_t DBMEMLTESEEKDLL(VDBHANDLE env, const char *key, int16_t length);
VDB_API int16_t DBWRKSEEKDLL(VDBHANDLE env);
VDB_API int16_t DBWRKGTESEEKDLL(VDBHANDLE env);
VDB_API int16_t DBWRKLTESEEKDLL(VDBHANDLE env);
VDB_API int16_t DBFLOATSEEKDLL(VDBHANDLE env, double value);
VDB_API int16_t DBFLOATGTESEEKDLL(VDBHANDLE env, double value);
VDB_API int16_t DBFLOATLTESEEKDLL(VDBHANDLE env, double value);

#ifdef __cplusplus
}
#endif

#endif /* VELDADB_INDEX_H */
