/* VELDADB public interface: filters, ranges and relations. Included by
 * veldadb.h. */
#ifndef VELDADB_FILTER_H
#define VELDADB_FILTER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The host's filter function: called with no arguments while the area whose
 * record is tested is the current area; 0 hides the record. */
typedef int16_t (*VDBFILTERFUNCTION)(void);

/* ---- Filters -------------------------------------------------------------- */

/* Sets (or with null clears) the filter function of the current area;
 * returns the previous one (null when the current area holds no table). */
VDB_API VDBFILTERFUNCTION DBSETFILTERDLL(VDBHANDLE env, VDBFILTERFUNCTION function);
VDB_API VDBFILTERFUNCTION DBGETFILTERDLL(VDBHANDLE env);
/* Sets the filter expression of the current area: only records for which it
 * gives a logical true are shown. Null or empty clears it. An expression
 * that does not compile leaves the previous filter. The record pointer does
 * not move. */
VDB_API int16_t DBSETFILTEREXPRDLL(VDBHANDLE env, const char *expression);
/* The block holding the filter text (lock it to read it); 0 when none. */
VDB_API VDBHANDLE DBGETFILTEREXPRDLL(VDBHANDLE env);

/* ---- Ranges on the controlling index ----------------------------------------- */

/* Limits the controlling index to the keys whose first `length` bytes lie
 * between low and high (null = open at that end); length 0 removes the
 * range. Without a controlling index nothing happens. */
VDB_API int16_t DBSETRANGEDLL(VDBHANDLE env, const char *low, const char *high, int16_t length);
/* The range from the key of the work buffer (trailing blanks cut when
 * `trim search keys` is set). */
VDB_API int16_t DBWRKSETRANGEDLL(VDBHANDLE env);
/* Both outputs (key size + 1 bytes each, VDB_MAX_KEY_SIZE + 1 always
 * suffices) receive the range keys; returns the range key length, 0 when
 * there is no range. */
VDB_API int16_t DBGETRANGEDLL(VDBHANDLE env, char *low, char *high);

/* ---- Relations ------------------------------------------------------------------ */

/* Relates the current area to child area `child` (0-based): on every record
 * of the current area the child goes to the record numbered by the
 * expression's value (when the child had no controlling index), or to the
 * keys equal to it. Null or empty removes the relation. */
VDB_API int16_t DBRELATIONDLL(VDBHANDLE env, const char *expression, int16_t child);
/* Positions the children of the current area again; returns the error
 * code (no report). */
VDB_API int16_t DBUPDATERELATIONDLL(VDBHANDLE env);
/* Removes every relation of the current area. */
VDB_API int16_t DBCLEARRELATIONDLL(VDBHANDLE env);

#ifdef __cplusplus
}
#endif

#endif /* VELDADB_FILTER_H */
