// The work-area record: everything about one open table.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/area_driver.h"
#include "engine/area_parts.h"
#include "engine/file_layer.h"
#include "engine/limits.h"
#include "veldadb.h"

namespace vdb {

struct Environment;

// One entry of the field table; field numbers are 0-based.
struct FieldDesc {
    char field_name[33] = {};    // NUL-terminated: 10 characters in DBF files, 32 for SQL columns
    char field_type = 'C';
    uint32_t field_length = 0;   // descriptor byte 16
    uint16_t field_decimals = 0; // descriptor byte 17
    uint32_t field_offset = 0;   // offset in the record (deletion flag at 0)
    uint32_t width = 0;          // bytes the field takes in the record (= field_length)
    char stored_type = 0;        // the letter a table of another DBF form stores (0: field_type)
};

// What every layer reads of an open table: names, field table, buffers,
// position and flags. Each subsystem's own state is one of the parts at the
// end, touched only by that subsystem (see engine/area_parts.h).
struct WorkArea {
    VDBHANDLE owner_environment = 0;
    char table_file_name[kPathSize] = {};
    char alias[kAliasSize] = {};
    VDBHANDLE record_buffer_handle = 0;
    uint8_t *record_buffer = nullptr;        // buffer A: record length + 1 bytes
    uint32_t record_length = 0;
    uint16_t field_count = 0;
    std::vector<FieldDesc> fields;           // the field table
    OpenFile table_file;                     // the table's file (disk or "@" in memory)
    uint16_t table_file_stamp = 0;
    uint32_t record_count = 0;
    uint16_t header_length = 0;
    uint8_t version = 0x03;                  // version byte of the header
    uint32_t record_number = 0;
    uint8_t at_end = 0;
    uint8_t at_beginning = 0;
    uint8_t record_changed = 0;
    uint8_t record_appended = 0;
    uint8_t header_changed = 0;
    VDBHANDLE previous_record_handle = 0;
    uint8_t *previous_record = nullptr;      // record length bytes
    VDBHANDLE work_buffer_handle = 0;
    uint8_t *work_buffer = nullptr;          // buffer WRK: record length + 1 bytes
    int16_t commit_after_write = 0;
    uint8_t opened_exclusive = 0;
    uint16_t open_mode = 0;
    uint16_t lock_count = 0;
    char table_password[kPasswordSize] = {};
    int16_t has_memo = 0;
    uint8_t has_ole = 0;
    int buffer_locks = 0;                    // pins handed to the host
    std::vector<uint8_t> io_buffer;          // record length bytes: a record as read
    // Records read ahead while the area is read in natural order from a file
    // it holds exclusively (no other open can change them meanwhile); the
    // area's own writes and every close drop it.
    std::vector<uint8_t> read_ahead;
    uint32_t read_ahead_first = 0;           // record number of its first record
    uint32_t read_ahead_count = 0;           // records it holds, 0 = empty
    uint32_t last_record_read = 0;           // to tell a sequential read
    // Records read ahead are stale once the table file is written behind
    // the record layer's back (memo pack renumbering memo fields).
    void forget_read_ahead() {
        read_ahead_count = 0;
        last_record_read = 0;
        table_map.forget();
    }

    // ---- Pending writes of the record layer (table/) ---------------------
    // A shared append's new record: its lock, held for the append until its
    // keys are in (0: none), and whether its blank record is in the file and
    // counted already (its write back then inserts the keys and writes the
    // record only when the host changed it).
    uint32_t new_record_lock = 0;
    uint8_t new_record_reserved = 0;
    // Records appended one after another at the end of a table held
    // exclusively, gathered for one write (append_block_count records from
    // append_block_first, in the file's form); append_gather is set while an
    // append writes back the record before it.
    std::vector<uint8_t> append_block;
    uint32_t append_block_first = 0;
    uint32_t append_block_count = 0;
    uint8_t append_gather = 0;

    // ---- The table file read through memory (table/table_read.cpp) -------
    // While the area holds its disk file exclusively, records are read
    // through a view of the file instead of one read each. Every path that
    // drops the read-ahead has it learn the file's length again; a close and
    // a reopen by name give it back.
    FileMap table_map;

    // ---- Parts, each owned by one subsystem ------------------------------
    std::unique_ptr<AreaDriver> driver;        // storage: DBF or SQL, set at open
    std::unique_ptr<AreaIndexes> indexes;      // index list and order (index/)
    std::unique_ptr<AreaRelations> relations;  // filter and relations (index/)
    std::unique_ptr<AreaPart> memo;            // memo file (memo/)
    // A table of another DBF form (table/forms.h): its layout and view; the
    // kind of its memo file (0: our DBT) and that file's block size.
    std::unique_ptr<AreaPart> form;
    uint8_t memo_form = 0;
    uint32_t memo_block_size = 0;

    // The area is bound to an SQL table (for the exports' refusals).
    bool is_sql() const { return driver && driver->kind() == AreaKind::sql; }
    // An index governs the order.
    bool index_order() const { return indexes && indexes->governs_order(); }
};

// The work area behind a handle, or null.
WorkArea *work_area_of(VDBHANDLE h);

}  // namespace vdb
