/* VELDADB public interface: sql exports. Included by veldadb.h. */
#ifndef VELDADB_SQL_H
#define VELDADB_SQL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* VELDADB_SQL_H */
