/* VELDADB public interface: engine exports. Included by veldadb.h.
 *
 * The environment and its work areas, settings, paths, results and the
 * host's catch buffer; the compile-error dialog procedure; the file layer's
 * exports; and the string and memory utilities. */
#ifndef VELDADB_ENGINE_H
#define VELDADB_ENGINE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Settings of DBSETDLL / DBGETDLL. Numbers not listed read 0 and change
 * nothing. */
#define VDB_SET_EXCLUSIVE 1
#define VDB_SET_SHOW_ERRORS 2
#define VDB_SET_DECIMAL_COMMA 3
#define VDB_SET_SKIP_DELETED 4
#define VDB_SET_COMMIT_AFTER_WRITE 5     /* of the current table */
#define VDB_SET_SHARED 6
#define VDB_SET_TRIM_SEARCH_KEYS 10
#define VDB_SET_COMMIT_DEFAULT 13
#define VDB_SET_PROGRESS_STEP 14
#define VDB_SET_OWNER_WINDOW 15
#define VDB_SET_AT_BEGINNING 16          /* of the current table, DBSETDLL only */
#define VDB_SET_AT_END 17                /* of the current table, DBSETDLL only */
#define VDB_SET_COMPRESS_MEMOS 18
#define VDB_SET_MEMORY_FILE_GROWTH 19    /* kilobytes */
/* How long a header lock (of a table, an index or a memo file) is waited
 * for before the endless-lock message, in milliseconds, the value read as
 * unsigned 16 bits (1-65535); 0 restores the default of 10000. Library-wide:
 * it applies to every environment. DBGETDLL gives the value in force (as
 * unsigned 16 bits, 65535 for a longer one set otherwise). */
#define VDB_SET_LOCK_WAIT 20
#define VDB_SET_FOREIGN_CALLS 21         /* 0: compiling refuses #DECLAREd functions */
#define VDB_SET_OTHER_FORMS 22           /* DBUSEDLL opens FoxPro, VFP, dBase II/IV/7 tables */
#define VDB_SET_CREATE_FORM 23           /* DBCREATEDLL writes 0 dBase III, 1 dBase IV, 2 FoxPro, 3 VFP */

/* Open modes of DBSHAREOPENDLL: access, sharing and the create bit. */
#define VDB_OPEN_READ 0x0000
#define VDB_OPEN_WRITE 0x0001
#define VDB_OPEN_READWRITE 0x0002
#define VDB_SHARE_COMPAT 0x0000
#define VDB_SHARE_EXCLUSIVE 0x0010
#define VDB_SHARE_DENYNONE 0x0040
#define VDB_OPEN_CREATE 0x1000

/* ---- Environment ----------------------------------------------------- */

/* Creates an environment with `areas` work areas; the handle is stored
 * through out_handle (0 on failure). Returns 0, or 47 when memory is short.
 * exclusive becomes 1 whenever shared is 0. */
VDB_API int16_t DBINITDLL(int16_t areas, int16_t skip_deleted, int16_t decimal_comma,
                          int16_t exclusive, int16_t page_cache_size, int16_t shared,
                          int16_t show_errors, VDBHANDLE *out_handle);
/* Closes every area and frees the environment; stores 0 through handle.
 * Returns the result of closing the areas. */
VDB_API int16_t DBTHEENDDLL(VDBHANDLE *handle);

/* ---- Work areas (numbers are 0-based) --------------------------------- */
VDB_API int16_t DBSELECTDLL(VDBHANDLE env, int16_t area);   /* -> previous area; 68 out of range */
VDB_API int16_t DBAREADLL(VDBHANDLE env);
VDB_API int16_t DBAREAACTIVEDLL(VDBHANDLE env, int16_t area);
VDB_API int16_t DBFILESOPENEDDLL(VDBHANDLE env);
VDB_API int16_t DBNEXTAREADLL(VDBHANDLE env, int16_t area); /* -> next area holding a table, or -1 */
VDB_API int16_t DBFREEDLL(VDBHANDLE env);                   /* -> lowest free area, or -1 (98) */

/* Aliases. out receives at most VDB_ALIAS_BUFFER bytes. */
VDB_API int16_t DBGETALIASDLL(VDBHANDLE env, char *out);
VDB_API int16_t DBSEARCHALIASDLL(VDBHANDLE env, const char *alias);

/* The work buffer saved to a new block and restored from it (the block is
 * freed by the restore). */
VDB_API VDBHANDLE DBSAVEWRKDLL(VDBHANDLE env);
VDB_API int16_t DBRESTOREWRKDLL(VDBHANDLE env, VDBHANDLE saved);

/* ---- Paths ------------------------------------------------------------ */
VDB_API int16_t DBSETPATHDLL(VDBHANDLE env, const char *name, const char *replacement);
/* Replaces name (a buffer of VDB_NAME_BUFFER bytes) by the replacement of
 * the newest node whose name equals it ignoring case (cut to 63 characters);
 * returns the length of the text written, or 0 when no node matches. */
VDB_API int16_t DBGETPATHDLL(VDBHANDLE env, char *name);
VDB_API int16_t DBCLEARPATHDLL(VDBHANDLE env);

/* ---- Results, catch buffer, caption, password, parser environment ----- */
VDB_API int16_t DBGETRESULTDLL(VDBHANDLE env);
VDB_API int16_t DBSETRESULTDLL(VDBHANDLE env, int16_t code);
VDB_API int16_t DBOK(void);
/* The text of the last call's error: the message of the code DBGETRESULTDLL
 * gives, its placeholders filled (file, index and field names, ...), lines
 * separated by "\n", without the heading and question of the message box;
 * empty when that code is 0. At most size bytes are written, the NUL
 * included: a longer text is cut to size - 1 bytes. Returns the length of
 * the whole text without the NUL, so a result of size or more says that the
 * text was cut and that result + 1 bytes hold it. With a null out or a size
 * of 0 or less nothing is written (the length is still returned); -1 for a
 * null or stale handle (out, when it has room, then holds an empty text).
 * The error code is left as it was. */
VDB_API int32_t DBGETERRORTEXTDLL(VDBHANDLE env, char *out, int32_t size);
/* The catch buffer is a block (VDBGLOBALALLOC(sizeof(jmp_buf))) on which the
 * host called setjmp. When the user abandons an operation after an error
 * message, the export returns to that setjmp with the error code. */
VDB_API VDBHANDLE DBSETCATCHDLL(VDBHANDLE env, VDBHANDLE catch_buffer);
VDB_API VDBHANDLE DBGETCATCHDLL(VDBHANDLE env);
VDB_API int16_t DBSETCAPTIONDLL(VDBHANDLE env, const char *caption);
VDB_API int16_t DBGETCAPTIONDLL(VDBHANDLE env, char *out);   /* VDB_CAPTION_BUFFER bytes */
VDB_API void DBSETPASSWORDDLL(VDBHANDLE env, const char *password);
VDB_API void DBGETPASSWORDDLL(VDBHANDLE env, char *out);     /* VDB_PASSWORD_BUFFER bytes */
VDB_API void DBGETCURPASSWORDDLL(VDBHANDLE env, char *out);  /* VDB_PASSWORD_BUFFER bytes */
VDB_API VDBHANDLE DBGETPARSERENVDLL(VDBHANDLE env);
VDB_API VDBHANDLE DBSETPARSERENVDLL(VDBHANDLE env, VDBHANDLE parser_env);

/* ---- Settings --------------------------------------------------------- */
VDB_API int16_t DBSETDLL(VDBHANDLE env, int16_t setting, int16_t value); /* -> previous value */
VDB_API int16_t DBGETDLL(VDBHANDLE env, int16_t setting);

/* ---- Error reporting -------------------------------------------------- */
/* The compile-error dialog's procedure (window, message, wParam, lParam):
 * answers the dialog messages of initialisation and of the Yes (1) and
 * No (2) buttons. */
VDB_API int16_t DISPLAYCOMPILEERROR(uint16_t window, uint16_t message, uint16_t wparam,
                                    int32_t lparam);

/* ---- Files ------------------------------------------------------------ */
/* Opens name (a leading "@" is skipped) with mode; with VDB_OPEN_CREATE the
 * file is created empty first. With expand the name after the "@" is
 * replaced by the absolute path when that fits VDB_NAME_BUFFER bytes.
 * Returns the file handle, or a negative value. */
VDB_API int16_t DBSHAREOPENDLL(VDBHANDLE env, char *name, uint16_t mode, void *owner,
                               int16_t kind, int16_t expand);
VDB_API int16_t _LRENAME(const char *old_name, const char *new_name); /* 0 or -1 */
VDB_API int16_t _LDELETE(const char *name);                           /* 0 or -1 */

/* ---- String and memory utilities -------------------------------------- */
VDB_API uint16_t _LSTRLEN(const char *text);
VDB_API uint32_t _LLSTRLEN(const char *text);
VDB_API uint16_t _LMEMLEN(const char *text, uint16_t count);
VDB_API void _LSTRCPY(char *destination, const char *source);
VDB_API void _LSTRNCPY(char *destination, const char *source, uint16_t count);
VDB_API void _LSTRCAT(char *destination, const char *source);
VDB_API int16_t _LSTRCMP(const char *text1, const char *text2);
VDB_API int16_t _LSTRICMP(const char *text1, const char *text2);
VDB_API int16_t _LMEMCMP(const void *area1, const void *area2, uint16_t count);
VDB_API int16_t _LLMEMCMP(const void *area1, const void *area2, uint32_t count);
VDB_API void _LMEMCPY(void *destination, const void *source, uint16_t count);
VDB_API void _LLMEMCPY(void *destination, const void *source, uint32_t count);
VDB_API void FILL(void *area, uint16_t count, char character);
VDB_API void LFILL(void *area, uint32_t count, char character);
VDB_API int16_t CMPZER(const char *field, uint16_t count);
VDB_API int16_t CMPSPC(const char *field, uint16_t count);
VDB_API void CAPBLANK(char *field, uint32_t width);
VDB_API uint32_t STRIPBLANK(char *text);
VDB_API void ALIGNRIGHT(char *field, uint16_t width, char fill);

#ifdef __cplusplus
}
#endif

#endif /* VELDADB_ENGINE_H */
