/* VELDADB public interface: progress exports. Included by veldadb.h. */
#ifndef VELDADB_PROGRESS_H
#define VELDADB_PROGRESS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* VELDADB_PROGRESS_H */
