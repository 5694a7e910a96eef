// Creation and destruction of an environment (the work of DBINITDLL and
// DBTHEENDDLL) and its OLE client records.
#pragma once

#include <cstdint>

#include "engine/environment.h"

namespace vdb {

struct EnvironmentArgs {
    int16_t areas;
    int16_t skip_deleted;
    int16_t decimal_comma;
    int16_t exclusive;
    int16_t page_cache_size;
    int16_t shared;
    int16_t show_errors;
};

// A new environment filled from args, with its parser environment, caption,
// locale settings and OLE client document. 0 when memory is short (or the
// area count is negative).
VDBHANDLE create_environment(const EnvironmentArgs &args);

// Everything but freeing the record itself: closes every area, frees the
// page cache, the path list and the parser environment, and revokes the
// OLE document with its blocks. Returns the result of closing the areas.
int16_t shut_environment(Environment &env);

// The default caption (string 2004, at most 31 characters), loaded once.
const char *default_caption();

}  // namespace vdb
