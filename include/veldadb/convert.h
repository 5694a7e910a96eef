/* VELDADB public interface: convert exports. Included by veldadb.h. */
#ifndef VELDADB_CONVERT_H
#define VELDADB_CONVERT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* VELDADB_CONVERT_H */
