/*
 * VELDADB - VELDA Database: an embeddable engine for DBF tables, NTX indexes
 * and DBT memo files, with its own expression and script language.
 *
 * This is the whole public interface. Every export is a C function with
 * fixed-width integer types; texts are Windows-1252 byte strings.
 */
#ifndef VELDADB_H
#define VELDADB_H

#include <stddef.h>
#include <stdint.h>

#if defined(VDB_BUILDING)
#define VDB_API __attribute__((visibility("default")))
#else
#define VDB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Handle of an engine block (environment, parser environment, detached work
 * area, saved work buffer, result block, picture ...). 0 means none. */
typedef uint32_t VDBHANDLE;

/* Host buffer sizes, in bytes, terminating NUL included. */
#define VDB_NAME_BUFFER 64      /* file, index and table names copied out */
#define VDB_ALIAS_BUFFER 33     /* an alias: 32 characters */
#define VDB_CAPTION_BUFFER 64   /* the caption: 63 characters */
#define VDB_PASSWORD_BUFFER 65  /* a password: 64 characters */
#define VDB_FIELD_NAME_BUFFER 11
#define VDB_MESSAGE_BUFFER 4096 /* the shared scratch text of messages */

/* ---- Global memory: blocks behind generation-checked handles ---------- */
VDB_API VDBHANDLE VDBGLOBALALLOC(uint32_t size);
VDB_API void *VDBGLOBALLOCK(VDBHANDLE handle);
VDB_API int16_t VDBGLOBALUNLOCK(VDBHANDLE handle);
VDB_API VDBHANDLE VDBGLOBALFREE(VDBHANDLE handle);
VDB_API uint32_t VDBGLOBALSIZE(VDBHANDLE handle);

#ifdef __cplusplus
}
#endif

/* The export families, one header fragment per subsystem. */
#include "veldadb/errors.h"
#include "veldadb/platform.h"
#include "veldadb/convert.h"
#include "veldadb/engine.h"
#include "veldadb/table.h"
#include "veldadb/table_struct.h"
#include "veldadb/index.h"
#include "veldadb/expr.h"
#include "veldadb/picture.h"
#include "veldadb/compile.h"
#include "veldadb/progress.h"
#include "veldadb/memo.h"
#include "veldadb/sql.h"
#include "veldadb/filter.h"

#endif /* VELDADB_H */
