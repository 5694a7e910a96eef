// One engine environment for the duration of a command.
//
// The tool is an ordinary host of the engine: it links libveldadb.so and
// uses nothing but the exports declared in veldadb.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arguments.h"
#include "dbf_header.h"
#include "veldadb.h"

// The setting of foreign calls in expressions (0 = off), for headers that do
// not name it yet.
#ifndef VDB_SET_FOREIGN_CALLS
#define VDB_SET_FOREIGN_CALLS 21
#endif

namespace vdbtool {

// Reading commands open tables in shared mode and read-only
// (VDBSETREADONLY), so that they work while another program uses the table
// and on files without write permission; commands that write open them
// exclusively.
class Session {
public:
    enum class Mode { kShared, kExclusive };
    explicit Session(Mode mode = Mode::kExclusive, int16_t areas = 8);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    VDBHANDLE env() const { return env_; }
    // Opens a table into the current area and chooses its code page;
    // throws EngineFailure with the cause in words.
    void use(const std::string &table, const Options &opt);
    // Opens the given indexes on the current area (first controls).
    void use_indexes(const std::vector<std::string> &indexes);
    // Throws EngineFailure when code is not 0.
    void check(int16_t code, const std::string &what) const;
    // Foreign calls (#DECLARE) of the expressions compiled in this
    // environment: off from the start, so that no filter, key, range,
    // relation or column given on the command line or read from an index
    // file loads or calls a library; `veldadb run` and `eval` turn them on.
    void allow_foreign_calls(bool on) const;
    const DbfHeader &header() const { return header_; }

private:
    VDBHANDLE env_ = 0;
    Mode mode_;
    DbfHeader header_;
};

}  // namespace vdbtool
