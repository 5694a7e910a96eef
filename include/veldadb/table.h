/* VELDADB public interface: table exports. Included by veldadb.h. */
#ifndef VELDADB_TABLE_H
#define VELDADB_TABLE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* VELDADB_TABLE_H */
