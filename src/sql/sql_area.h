// The area driver of a work area bound to an SQL table. It keeps its
// channels, query texts and row cache in its own object; navigation moves
// through the row cache (fetching forward, never backward), and write back,
// insert, delete and refresh become driver operations on a command block.
//
// Row layout (record buffer, work buffer, previous record and every cache
// row): deletion flag at 0, then per column a null flag, an update flag, the
// value (`field length` bytes; an 8-byte double for R) and a spare byte.
#pragma once

#include <cstdint>

#include "engine/area_driver.h"
#include "veldadb.h"

namespace vdb::sql {

class SqlAreaDriver : public AreaDriver {
public:
    SqlAreaDriver() = default;
    ~SqlAreaDriver() override;
    SqlAreaDriver(const SqlAreaDriver &) = delete;
    SqlAreaDriver &operator=(const SqlAreaDriver &) = delete;

    AreaKind kind() const override { return AreaKind::sql; }
    int16_t top(Environment &env, WorkArea &a) override;
    int16_t bottom(Environment &env, WorkArea &a) override;
    int16_t skip(Environment &env, WorkArea &a, int16_t count) override;
    int16_t go_to(Environment &env, WorkArea &a, uint32_t recno) override;
    int16_t refresh(Environment &env, WorkArea &a) override;
    int16_t write_back(Environment &env, WorkArea &a, bool release_header_lock) override;
    int16_t insert(Environment &env, WorkArea &a, bool from_work_buffer) override;
    int16_t mark_deleted(Environment &env, WorkArea &a, int16_t count, bool deleted) override;
    bool writes_at_once() const override { return true; }
    void mark_updated(Environment &env, WorkArea &a, int field) override;
    void blank(Environment &env, WorkArea &a, bool work_buffer) override;
    int16_t ensure_open(Environment &, WorkArea &) override { return 0; }
    void recount(Environment &, WorkArea &) override {}
    int16_t reset(Environment &env, WorkArea &a) override;
    int16_t close(Environment &env, WorkArea &a, bool free_all) override;
    // An SQL table takes no record locks of ours, and its channels stay
    // open while the area is detached.
    int16_t lock_record(Environment &, WorkArea &) override { return 0; }
    int16_t unlock_record(Environment &, WorkArea &) override { return 0; }
    int16_t reattach(Environment &, WorkArea &) override { return 0; }

    // ---- State (the SQL fields of the work area) --------------------------
    VDBSQLDRIVER driver = nullptr;
    int16_t channel = -1;          // first channel: queries and fetches
    int16_t second_channel = -1;   // commands
    VDBHANDLE query = 0;           // texts, 0 = none
    VDBHANDLE where = 0;
    VDBHANDLE after_where = 0;
    VDBHANDLE unique_key = 0;      // names, each NUL-terminated, then an empty one
    uint32_t max_buffer = 32;      // capacity asked for, even, >= 2
    uint8_t cache_split = 0;
    uint8_t cache_shifted = 0;

    // The field table as the driver sees it (count x VDB_SQL_ENTRY_SIZE).
    VDBHANDLE field_table = 0;
    uint8_t *field_entries = nullptr;
    // The row cache: cache_rows + 1 rows of record length bytes. cache_rows
    // is the maximum buffer at the time the query ran; a later change of the
    // maximum buffer takes effect at the next query.
    VDBHANDLE row_cache_handle = 0;
    uint8_t *row_cache = nullptr;
    uint32_t cache_rows = 0;

    // Address of cached row n (1-based).
    uint8_t *row(const WorkArea &a, uint32_t n) const;
    // The field table entry of field f.
    uint8_t *entry(int f) const;

    // Driver operations with the channels of this area.
    int32_t call(int16_t ch, int16_t op, int32_t argument, intptr_t parameter) const;

    // Frees the field table and the row cache; with texts also the query,
    // WHERE, after-WHERE and unique key texts.
    void free_blocks(bool texts);
    // Closes the channels that are open (operation 2).
    void close_channels();

private:
    int16_t run_query(Environment &env, WorkArea &a);
    int16_t fill(Environment &env, WorkArea &a, uint32_t kept);
    int16_t skip_forward(Environment &env, WorkArea &a, int count);
    int16_t skip_backward(Environment &env, WorkArea &a, int count);
    int16_t last_visible(Environment &env, WorkArea &a);
    void load(Environment &env, WorkArea &a, uint32_t n);
    void end_position(Environment &env, WorkArea &a);
    int16_t update(Environment &env, WorkArea &a);
    void fill_command(WorkArea &a, VDBSQLCOMMAND &c, uint8_t *row, const uint8_t *previous) const;
    void clear_update_flags(WorkArea &a, uint8_t *row) const;
};

// The SQL area driver of a, or null for a DBF area.
SqlAreaDriver *sql_driver(WorkArea &a);

// Blanks one row of a's layout: deletion flag space, flags 0, spaces in
// text values and 0.0 in R values.
void blank_row(const WorkArea &a, uint8_t *row);

}  // namespace vdb::sql
