// The environment record: the engine context that DBINITDLL creates and that
// every table export receives first.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/area_parts.h"
#include "engine/limits.h"
#include "veldadb.h"

namespace vdb {

struct WorkArea;

// One node of the path list: a file name and the name that replaces it.
struct PathNode {
    char name[kPathSize];
    char replacement[kPathSize];
};

// The SQL connection texts: five consecutive 32-byte texts, handed to the
// host's SQL validator as one block starting at `type`.
struct SqlConnection {
    char type[kSqlTextSize];
    char server[kSqlTextSize];
    char user[kSqlTextSize];
    char password[kSqlTextSize];
    char database[kSqlTextSize];
};
static_assert(sizeof(SqlConnection) == 5 * kSqlTextSize, "the connection texts are one block");

struct Environment {
    uint16_t owner_window = 0;
    VDBHANDLE environment_handle = 0;
    int16_t error_code = 0;                  // the last call's result: written by store_result only
    int16_t current_area = 0;
    VDBHANDLE current_area_handle = 0;
    int16_t skip_deleted = 0;
    int16_t decimal_comma = 0;
    uint16_t file_clock = 0;
    int16_t trim_search_keys = 1;
    int16_t exclusive = 0;
    int16_t page_cache_size = 0;
    int16_t area_count = 0;
    int16_t shared = 0;
    int16_t shared_setting = 0;
    int16_t show_errors = 0;
    int16_t progress_step = 100;
    int16_t commit_after_write_default = 0;
    uint8_t compress_memos = 0;
    int16_t other_forms = 0;     // DBUSEDLL opens the DBF forms of other programs (table/forms.h)
    int16_t create_form = 0;     // the form DBCREATEDLL writes: 0 ours, 1 dBase IV, 2 FoxPro, 3 VFP
    int16_t memory_file_growth = 64;
    int16_t foreign_calls = 1;                // 0: the compiler refuses declared functions
    std::unique_ptr<EnvPart> index_part;      // page cache and build state (index/)
    std::vector<PathNode> path_list;          // front (index 0) is the newest node
    VDBHANDLE parser_environment = 0;
    char caption[kCaptionSize] = {};
    char password[kPasswordSize] = {};
    VDBHANDLE catch_buffer = 0;
    VDBSQLVALIDATOR sql_validator = nullptr;
    SqlConnection sql = {};
    uint32_t ole_document = 0;                // 0 = no document registered
    VDBHANDLE ole_client_table_handle = 0;
    VDBHANDLE ole_client_handle = 0;
    void *ole_client = nullptr;               // ole::Client, locked
    VDBHANDLE ole_stream_table_handle = 0;
    VDBHANDLE ole_stream_handle = 0;
    void *ole_stream = nullptr;               // ole::Stream, locked
    std::vector<VDBHANDLE> area_handles;      // area_count entries, 0 = free

    // The work area in the selected slot, or null when it holds no table.
    WorkArea *current() const;
    // The work area of slot n, or null.
    WorkArea *area(int n) const;
};

// The one writer of the environment's `error code`: the result of the call
// a host made (an export, or a built-in a script called), stored by that
// call's frame from what its work returned. Internal functions return their
// code and never store it. Returns code.
inline int16_t store_result(Environment &env, int16_t code) {
    env.error_code = code;
    return code;
}

// The result the last call stored (DBGETRESULTDLL).
inline int16_t last_result(const Environment &e) { return e.error_code; }

// The environment behind a handle, or null for a null, freed or forged one.
Environment *environment_of(VDBHANDLE h);

}  // namespace vdb
