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

// The upper layers' share of an environment's start and end. The engine
// cannot call them by name (they are above it); the composition root
// (exports/assembly.cpp) passes them in.
struct EnvironmentServices {
    // The environment's own parser environment in key expression mode.
    VDBHANDLE (*create_parser_env)(VDBHANDLE engine) = nullptr;
    void (*free_parser_env)(VDBHANDLE parser_env) = nullptr;
    // Closes every area; the result of DBCLOSEDLL's work.
    int16_t (*close_all)(Environment &env) = nullptr;
    // Frees the page cache (after every index was released).
    void (*free_page_cache)(Environment &env) = nullptr;
    // The OLE client and stream callbacks (null until OLE objects exist).
    int16_t (*ole_callback)(void *client, uint16_t notification, void *object) = nullptr;
    int32_t (*ole_client_get)(void *stream, void *buffer, uint32_t count) = nullptr;
    int32_t (*ole_client_put)(void *stream, const void *buffer, uint32_t count) = nullptr;
};

// A new environment filled from args, with its parser environment, caption,
// locale settings and OLE client document. 0 when memory is short (or the
// area count is negative).
VDBHANDLE create_environment(const EnvironmentArgs &args, const EnvironmentServices &services);

// Everything but freeing the record itself: closes every area, frees the
// page cache, the path list and the parser environment, and revokes the
// OLE document with its blocks. Returns the result of closing the areas.
int16_t shut_environment(Environment &env, const EnvironmentServices &services);

// The default caption (string 2004, at most 31 characters), loaded once.
const char *default_caption();

}  // namespace vdb
