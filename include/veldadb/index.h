/* VELDADB public interface: index exports. Included by veldadb.h. */
#ifndef VELDADB_INDEX_H
#define VELDADB_INDEX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* VELDADB_INDEX_H */
