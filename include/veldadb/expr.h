/* VELDADB public interface: expr exports. Included by veldadb.h. */
#ifndef VELDADB_EXPR_H
#define VELDADB_EXPR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* VELDADB_EXPR_H */
