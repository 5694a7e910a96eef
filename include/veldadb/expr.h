/* VELDADB public interface: expr exports. Included by veldadb.h.
 *
 * A parser environment is created with DBPARSERALLOCENVDLL and addressed by
 * its handle; compiles, runs and the stack, variable and temporary exports
 * take the pointer that DBPARSERLOCKENV returns. */
#ifndef VELDADB_EXPR_H
#define VELDADB_EXPR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The locked parser environment (opaque to the host). */
typedef struct VDBParserEnvRec VDBPARSERENV;

/* Stack item sources (VDBSTACKITEM.source); 0 or more is a work-area number
 * (0-based) of a field reference. */
#define VDB_SOURCE_VARIABLE (-1) /* variable or array element */
#define VDB_SOURCE_CODE (-2)     /* constant inside the code */
#define VDB_SOURCE_SCRATCH (-3)  /* temporary in the scratch area */
#define VDB_SOURCE_BLOCK (-4)    /* temporary in its own global block */

#pragma pack(push, 1)
/* One item of the value stack, exchanged with the host by the stack exports.
 * Packed, fields in this order. */
typedef struct VDBSTACKITEM {
    int16_t source;          /* see VDB_SOURCE_* */
    uint16_t index;          /* field number, variable index or element index */
    VDBHANDLE container;     /* array holding the element; 0 for a plain variable */
    uint8_t user_flag;       /* set by DBPARSERSETUSERVAR */
    uint32_t user_reference; /* the host's value given with DBPARSERSETUSERVAR */
    char type;               /* C N R L D M P O V */
    char *data;              /* the value's bytes */
    uint32_t length;         /* bytes of data; elements for an array */
    int8_t decimals;         /* decimal places of a number */
    VDBHANDLE handle;        /* block of the data when owned or referred to; 0 = none */
} VDBSTACKITEM;

/* A value cell: the value of a variable or of an array element. */
typedef struct VDBVALUECELL {
    char type;
    char *data;
    uint32_t length;
    int8_t decimals;
    VDBHANDLE handle;
} VDBVALUECELL;
#pragma pack(pop)

/* Host callbacks. */
/* Resolves a call the engine does not know: 0 or more = host function number,
 * -1 or less = not a host function. name is upper case. */
typedef int16_t (*VDBPARSERRESOLVER)(VDBPARSERENV *env, const char *name, int16_t argument_count);
/* Runs host function number: pops its arguments, pushes one result, returns 0
 * (any other value is raised as an error code). */
typedef int16_t (*VDBPARSERHANDLER)(VDBPARSERENV *env, int16_t number);
/* Resolves alias->name at run time: nonzero = handled (one item pushed). */
typedef int16_t (*VDBPARSERUSERREF)(VDBPARSERENV *env, const char *alias, const char *name,
                                    int16_t is_target);
/* Assigns value to a target marked with DBPARSERSETUSERVAR; both items are the
 * callback's. */
typedef void (*VDBPARSERUSERASSIGN)(VDBPARSERENV *env, VDBSTACKITEM *target, VDBSTACKITEM *value,
                                    uint32_t user_reference);

/* ---- Lifecycle ---------------------------------------------------------- */
VDB_API VDBHANDLE DBPARSERALLOCENVDLL(VDBHANDLE engine, uint16_t variables, int16_t key_mode,
                                      VDBPARSERRESOLVER resolver, VDBPARSERHANDLER handler);
VDB_API void DBPARSERFREEENV(VDBHANDLE handle);
VDB_API VDBPARSERENV *DBPARSERLOCKENV(VDBHANDLE handle);
VDB_API void DBPARSERUNLOCKENV(VDBHANDLE handle);
VDB_API void DBPARSERRESET(VDBHANDLE handle);

/* ---- Running ------------------------------------------------------------ */
VDB_API int16_t DBPARSEREXECUTE(VDBPARSERENV *env, const uint8_t *code, void *user_record,
                                int16_t reserved, char *out, uint16_t out_size);
VDB_API int16_t DBPARSEREXECUTE2(VDBPARSERENV *env, const uint8_t *code, void *user_record,
                                 int16_t reserved, char *out, uint16_t out_size,
                                 VDBHANDLE *handle_out, void **pointer_out);
VDB_API void DBPARSERRUN(VDBPARSERENV *env, const uint8_t *code);
/* Description of the last value delivered by DBPARSEREXECUTE/2. */
VDB_API char DBPARSERRESULTTYPE(VDBPARSERENV *env);
VDB_API uint32_t DBPARSERRESULTLENGTH(VDBPARSERENV *env);
VDB_API int16_t DBPARSERRESULTDECIMALS(VDBPARSERENV *env);

/* ---- Variables ---------------------------------------------------------- */
VDB_API int16_t DBPARSERADDVAR(VDBPARSERENV *env, const char *name, char type, const void *data,
                               uint32_t length, int16_t decimals);
VDB_API void DBPARSERDELETEVAR(VDBPARSERENV *env, int16_t index);
VDB_API int16_t DBPARSERSEEKVAR(VDBPARSERENV *env, const char *name);
/* reference: low 16 bits the variable index, or with a nonzero high half an
 * element index of the array whose handle has those low 16 bits (an array a
 * variable holds, nested ones included). */
VDB_API void DBPARSERUPDATEVAR(VDBPARSERENV *env, uint32_t reference, char type, const void *data,
                               uint32_t length, int16_t decimals, void **data_out,
                               VDBHANDLE *handle_out);
VDB_API uint32_t DBPARSERGETVAR(VDBPARSERENV *env, int16_t index, void *out, uint32_t size);
VDB_API char DBPARSERGETVARTYPE(VDBPARSERENV *env, int16_t index);
VDB_API void DBPARSERDUPVAR(VDBPARSERENV *env, char type, uint32_t length, const void *data,
                            int16_t reserved, void **data_out, VDBHANDLE *handle_out);
VDB_API void DBPARSERFREEVARS(VDBPARSERENV *env);
VDB_API void DBPARSERFREEMEMORY(VDBPARSERENV *env, char type, void *data, uint32_t length,
                                VDBHANDLE handle);

/* ---- Temporaries and the stack ------------------------------------------ */
VDB_API void *DBPARSERADDTEMP(VDBPARSERENV *env, uint32_t bytes, int16_t *kind_out,
                              VDBHANDLE *handle_out);
VDB_API void DBPARSERFREETEMP(VDBPARSERENV *env, VDBSTACKITEM *item);
VDB_API void DBPARSERPUSHITEM(VDBPARSERENV *env, char type, void *data, uint32_t length,
                              int16_t decimals, int16_t source, uint16_t index, VDBHANDLE handle,
                              VDBHANDLE container);
VDB_API void DBPARSERPUSHTEMP(VDBPARSERENV *env, char type, const void *data, uint32_t length,
                              int16_t decimals);
VDB_API void DBPARSERPUSHNUMBER(VDBPARSERENV *env, double value, int16_t decimals);
VDB_API void DBPARSERPUSHLOGICAL(VDBPARSERENV *env, int16_t flag);
VDB_API void DBPARSERPOP(VDBPARSERENV *env, VDBSTACKITEM *item_out);
VDB_API void DBPARSERPOPITEM(VDBPARSERENV *env, int16_t n, VDBSTACKITEM *item_out);
VDB_API void DBPARSERPOPTYPE(VDBPARSERENV *env, VDBSTACKITEM *item_out, char type);
VDB_API int16_t DBPARSERDECSTACK(VDBPARSERENV *env, int16_t n);
VDB_API double DBPARSERGETNUMBER(VDBPARSERENV *env, const VDBSTACKITEM *item);
VDB_API int16_t DBPARSERGETLOGICAL(VDBPARSERENV *env, const VDBSTACKITEM *item);
VDB_API uint32_t DBPARSERGETSTRING(VDBPARSERENV *env, const VDBSTACKITEM *item, char *buffer,
                                   uint32_t size);
VDB_API void DBPARSERGETMEMO(VDBPARSERENV *env, VDBSTACKITEM *item);

/* ---- Callbacks ---------------------------------------------------------- */
VDB_API VDBPARSERUSERREF DBPARSERSETUSERREF(VDBHANDLE handle, VDBPARSERUSERREF callback);
VDB_API VDBPARSERUSERREF DBPARSERGETUSERREF(VDBHANDLE handle);
VDB_API VDBPARSERUSERASSIGN DBPARSERSETUSERASSIGN(VDBHANDLE handle, VDBPARSERUSERASSIGN callback);
VDB_API VDBPARSERUSERASSIGN DBPARSERGETUSERASSIGN(VDBHANDLE handle);
VDB_API uint32_t DBPARSERSETUSERVAR(VDBPARSERENV *env, uint32_t reference);

#ifdef __cplusplus
}
#endif

#endif /* VELDADB_EXPR_H */
