/* Error codes the engine stores in `error code` and returns, and the
 * function numbers under which the exports report them (string 1000 + n
 * names the export in a message). The numbers are part of the interface
 * and never change. */
#ifndef VELDADB_ERRORS_H
#define VELDADB_ERRORS_H

#define VDB_OK 0
#define VDB_ERR_NO_MEMORY 47
#define VDB_ERR_NO_TABLE 64
#define VDB_ERR_TOO_FEW_ARGUMENTS 518
#define VDB_ERR_TOO_MANY_ARGUMENTS 519
#define VDB_ERR_UNKNOWN_FUNCTION 525

#define VDB_FN_GETFIELD 82
#define VDB_FN_SETMEMFIELD 83

#endif
