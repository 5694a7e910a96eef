/* VELDADB public interface: memo exports. Included by veldadb.h. */
#ifndef VELDADB_MEMO_H
#define VELDADB_MEMO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* VELDADB_MEMO_H */
