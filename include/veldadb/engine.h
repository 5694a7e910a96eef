/* VELDADB public interface: engine exports. Included by veldadb.h. */
#ifndef VELDADB_ENGINE_H
#define VELDADB_ENGINE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* VELDADB_ENGINE_H */
