/* VELDADB public interface: compile exports. Included by veldadb.h.
 *
 * The argument env of these exports is the locked parser environment (the
 * pointer DBPARSERLOCKENV returns). */
#ifndef VELDADB_COMPILE_H
#define VELDADB_COMPILE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Type codes of declared foreign functions. */
#define VDB_DECL_CHAR 0x4001
#define VDB_DECL_INT 0x4002
#define VDB_DECL_LONG 0x4004
#define VDB_DECL_FLOAT 0x4008
#define VDB_DECL_DOUBLE 0x4010
#define VDB_DECL_STRING 0x0020
#define VDB_DECL_VOID 0x0040
#define VDB_DECL_ARRAY 0x8000   /* added by a '*' after the type word */
#define VDB_DECL_NUMERIC 0x4000 /* set on the numeric types */
#define VDB_DECL_MAX_PARAMS 32

/* One entry of the declare table, as passed to DBPARSERADDDECLARE. Packed,
 * 202 bytes. */
#pragma pack(push, 1)
typedef struct VDBDECLARE {
    char name[33];        /* upper-case function name */
    char library[64];     /* upper-case library file name; "" = the previous entry's */
    char procedure[33];   /* upper-case procedure name or ordinal text */
    int16_t ordinal;      /* number read from the procedure text, 0 when none */
    int16_t result_type;  /* type code of the result */
    int16_t param_count;  /* 0 for (VOID) */
    int16_t param_types[VDB_DECL_MAX_PARAMS];
    uint16_t library_handle; /* set once the library is loaded, 0 before */
} VDBDECLARE;
#pragma pack(pop)

/* Compiles the text at *source into code (capacity bytes). *source is
 * advanced to the start of the first token not compiled (on an error, of the
 * token in error); it always points into the caller's text. name is shown in
 * compile-error messages (may be null). Returns 0, or the error code as the
 * error reporter returns it; -1 when env is not a parser environment. A null
 * source compiles the empty text. */
VDB_API int16_t DBPARSERCOMPILE(void *env, const char **source, uint8_t *code,
                                int16_t capacity, const char *name);

/* Constant emitters for a host function resolver running inside a compile.
 * They always return to the resolver; a constant that does not fit ends that
 * compile with 516 once the resolver has returned. Outside a compile they do
 * nothing. Strings longer than 127 bytes are cut to 127; decimals uses its
 * low byte. */
VDB_API void DBPARSEROBJECTSTRING(void *env, const char *data, int16_t length);
VDB_API void DBPARSEROBJECTLOGICAL(void *env, char c);
VDB_API void DBPARSEROBJECTNUMBER(void *env, double value, int16_t decimals);

/* The define table: sorted by upper-case name; a define of an existing name
 * hides the earlier value until it is deleted. */
VDB_API int16_t DBPARSERSEEKDEFINE(void *env, const char *name, int16_t *insert_out);
VDB_API int16_t DBPARSERADDDEFINE(void *env, const char *name, const char *value);
VDB_API void DBPARSERDELETEDEFINE(void *env, int16_t index);
VDB_API void DBPARSERFREEDEFINES(void *env);

/* The declare table of foreign functions, in order of declaration. */
VDB_API int16_t DBPARSERSEEKDECLARE(void *env, const char *name, int16_t param_count);
VDB_API int16_t DBPARSERADDDECLARE(void *env, const VDBDECLARE *entry);
VDB_API void DBPARSERFREEDECLARES(void *env);

#ifdef __cplusplus
}
#endif

#endif /* VELDADB_COMPILE_H */
