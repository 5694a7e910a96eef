/* VELDADB public interface: compile exports. Included by veldadb.h. */
#ifndef VELDADB_COMPILE_H
#define VELDADB_COMPILE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* VELDADB_COMPILE_H */
