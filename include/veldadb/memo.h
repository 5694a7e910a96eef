/* VELDADB public interface: memo exports. Included by veldadb.h. */
#ifndef VELDADB_MEMO_H
#define VELDADB_MEMO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Rewrites the current area's memo file with only the memos its records
 * point to and renumbers the records' memo fields; 0 or the error code.
 * Crash-safe: an interrupted pack is completed or undone when the table is
 * next opened. */
VDB_API int16_t DBPACKMEMODLL(VDBHANDLE env);

#ifdef __cplusplus
}
#endif

#endif /* VELDADB_MEMO_H */
