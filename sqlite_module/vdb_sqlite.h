// Registers the "dbf" virtual-table module on a connection (the tool's
// built-in use; a loaded extension registers it in sqlite3_veldadb_init).
#pragma once

#ifdef VDB_SQLITE_BUILTIN
#include <sqlite3.h>
#else
#include <sqlite3ext.h>
#endif

extern "C" int vdb_sqlite_register(sqlite3 *db);
