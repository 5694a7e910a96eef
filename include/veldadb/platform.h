/* VELDADB public interface: platform exports. Included by veldadb.h. */
#ifndef VELDADB_PLATFORM_H
#define VELDADB_PLATFORM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* VELDADB_PLATFORM_H */
