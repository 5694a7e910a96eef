/* VELDADB public interface: exports that rewrite a table. Included by
 * veldadb.h.
 *
 * Pack, zap and the structure change need the table alone (204 while
 * another open holds it). Each writes its new files beside the originals
 * and replaces them only when everything is written and flushed, rebuilding
 * the area's indexes under their names; a failure leaves the originals as
 * they were. */
#ifndef VELDADB_TABLE_STRUCT_H
#define VELDADB_TABLE_STRUCT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Removes the deleted records of the current table; the indexes are rebuilt
 * and the area stands on its first record. */
VDB_API int16_t DBPACKDLL(VDBHANDLE env);
/* Empties the current table (and its memo file); the area stands at end of
 * file. The header's creation date stays. */
VDB_API int16_t DBZAPDLL(VDBHANDLE env);
/* Gives the current table the structure of a field list ("NAME C 20 AGE N 3
 * 0 ..." as DBCREATEDLL takes it): fields of equal name keep their values,
 * converted where the type changed; new fields are blank. */
VDB_API int16_t DBMODIFYSTRUCTDLL(VDBHANDLE env, const char *fields);
/* Writes the visible records, in the current order, as lines of fixed field
 * positions (memo fields left out), CR LF after each, 0x1A at the end; the
 * area is left on its first record. */
VDB_API int16_t DBCOPYTOTEXTDLL(VDBHANDLE env, const char *name);
/* Appends one record per line of such a text file (DBINSERTDLL for each). */
VDB_API int16_t DBAPPENDFROMTEXTDLL(VDBHANDLE env, const char *name);

#ifdef __cplusplus
}
#endif

#endif
