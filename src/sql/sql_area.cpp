// The SQL area driver: running the query, the row cache and its
// navigation, and the delete, insert, update and re-read commands.
#include "engine/assert.h"
#include "sql/sql_area.h"

#include <cstring>

#include "engine/environment.h"
#include "engine/error.h"
#include "engine/work_area.h"
#include "platform/byte_order.h"
#include "platform/memory.h"
#include "sql/driver.h"
#include "table/table_api.h"
#include "veldadb/errors.h"

namespace vdb::sql {

namespace {

// Records longer than this are refused as a memory shortage: the row cache
// multiplies them by its capacity.
constexpr uint64_t kMaxRecordLength = 1u << 24;
// The largest row cache block.
constexpr uint64_t kMaxCacheBytes = 1ull << 31;

// The refusal of a command that misses its table, key or channel (%D = alias).
int16_t needs(Environment &, WorkArea &a, int16_t code) {
    set_error_file(a.alias);
    return code;
}

// A driver command that answered 0: %D = alias, %I = table, %S = driver text.
int16_t command_failed(Environment &, WorkArea &a, int16_t code) {
    set_error_file(a.alias);
    set_error_index(a.table_file_name);
    return code;
}

// The handle is zeroed after the release, so freeing twice does no harm, as when close is followed
// by the destructor.
void release(VDBHANDLE *h) {
    if (*h) mem::release(*h, 0);
    *h = 0;
}

// The old handle is overwritten, not released, so the caller has to release it first. On failure
// both outputs are left empty.
bool allocate(VDBHANDLE *h, uint8_t **p, size_t size) {
    *h = mem::alloc(size);
    *p = *h ? static_cast<uint8_t *>(mem::address(*h)) : nullptr;
    return *p != nullptr;
}

}  // namespace

SqlAreaDriver *sql_driver(WorkArea &a) {
    return a.is_sql() ? static_cast<SqlAreaDriver *>(a.driver.get()) : nullptr;
}

void blank_row(const WorkArea &a, uint8_t *row) {
    if (!row || a.record_length == 0) return;
    // Clearing the whole row first also sets the null and update flags to 0. fields must already
    // describe the layout of row; before a first query it is empty and only the deletion flag is
    // written.
    std::memset(row, 0, a.record_length);
    row[0] = ' ';
    for (const FieldDesc &f : a.fields) {
        uint8_t *v = row + f.field_offset;
        if (f.field_type == 'R') {
            double zero = 0.0;
            std::memcpy(v, &zero, sizeof zero);
        } else {
            std::memset(v, ' ', f.width);
        }
    }
}

SqlAreaDriver::~SqlAreaDriver() {
    close_channels();
    free_blocks(true);
}

// Rows count from 1: with a record length of 20, row 3 starts at byte 40. The address names a
// place, not a record, as skip_forward and insert move rows within the cache.
uint8_t *SqlAreaDriver::row(const WorkArea &a, uint32_t n) const {
    // The cache holds cache_rows + 1 rows; callers never ask outside it.
    VDB_ASSERT(row_cache && n >= 1 && n <= cache_rows + 1);
    return row_cache + static_cast<size_t>(n - 1) * a.record_length;
}

uint8_t *SqlAreaDriver::entry(int f) const {
    return field_entries + static_cast<size_t>(f) * VDB_SQL_ENTRY_SIZE;
}

int32_t SqlAreaDriver::call(int16_t ch, int16_t op, int32_t argument, intptr_t parameter) const {
    return sql::call(driver, ch, op, argument, parameter);
}

// With texts false the query, its clauses and the key survive, so run_query can give up for lack
// of memory and still be run again.
void SqlAreaDriver::free_blocks(bool texts) {
    release(&field_table);
    field_entries = nullptr;
    release(&row_cache_handle);
    row_cache = nullptr;
    cache_rows = 0;
    if (texts) {
        release(&query);
        release(&where);
        release(&after_where);
        release(&unique_key);
    }
}

void SqlAreaDriver::close_channels() {
    if (channel >= 0) call(channel, VDB_SQL_CLOSE_CHANNEL, 1, 0);
    if (second_channel >= 0) call(second_channel, VDB_SQL_CLOSE_CHANNEL, 0, 0);
    channel = second_channel = -1;
}

// ---- Loading rows and the end position ---------------------------------------

void SqlAreaDriver::load(Environment &env, WorkArea &a, uint32_t n) {
    // Only the copy in the record buffer is converted; the cached row stays as it is.
    // previous_record is taken after the conversion so that both start equal, as update sends the
    // pair. A change still pending in the buffer is lost here, which is why sql_move writes it
    // back first.
    std::memcpy(a.record_buffer, row(a, n), a.record_length);
    table::to_comma_form(env, a, a.record_buffer);
    std::memcpy(a.previous_record, a.record_buffer, a.record_length);
    a.record_number = n;
    a.record_changed = 0;
}

void SqlAreaDriver::end_position(Environment &env, WorkArea &a) {
    blank_row(a, a.record_buffer);
    blank_row(a, a.previous_record);
    a.record_changed = 0;
    if (a.relations) a.relations->position_children(env, a);
}

// ---- Running the query ---------------------------------------------------------

void SqlAreaDriver::clear_update_flags(WorkArea &a, uint8_t *r) const {
    for (const FieldDesc &f : a.fields) r[f.field_offset - 1] = 0;
}

// Fills the cache from row kept + 1 while the slot is below the capacity;
// operation 8 cannot report a failure, so a driver text left in %S (a lost
// connection ends the result) is reported as a query error.
int16_t SqlAreaDriver::fill(Environment &, WorkArea &a, uint32_t kept) {
    clear_error_text();
    uint32_t slot = kept;
    while (slot < cache_rows) {
        uint8_t *r = row_cache + static_cast<size_t>(slot) * a.record_length;
        if (call(channel, VDB_SQL_FETCH, static_cast<int32_t>(field_table), reinterpret_cast<intptr_t>(r)) == 0)
            break;
        ++slot;
    }
    // The count includes the kept rows: with 5 kept and 3 fetched it is 8 and the current row is
    // 6. at_end means that nothing new came, not that the cache is empty.
    a.record_count = slot;
    a.record_number = kept + 1;
    a.at_end = slot == kept ? 1 : 0;
    if (a.at_end) blank_row(a, a.record_buffer);
    if (error_text()[0]) {
        set_error_file(a.alias);
        return VDB_ERR_SQL_QUERY;
    }
    return 0;
}

int16_t SqlAreaDriver::run_query(Environment &env, WorkArea &a) {
    cache_split = 0;
    release(&field_table);
    field_entries = nullptr;
    a.fields.clear();
    a.field_count = 0;
    a.record_number = 0;
    a.record_count = 0;
    // Without a query or a channel the result is simply empty, which is no error. The buffers keep
    // their former contents and length.
    if (!query || channel < 0) {
        a.at_end = 1;
        return 0;
    }
    clear_error_text();
    // Two 32-bit handles travel in one parameter, where in the low half and after_where in the
    // high half: 5 and 7 give 0x0000000700000005. This needs a 64-bit intptr_t.
    uint64_t texts = static_cast<uint64_t>(where) | static_cast<uint64_t>(after_where) << 32;
    int32_t found = call(channel, VDB_SQL_QUERY, static_cast<int32_t>(query), static_cast<intptr_t>(texts));
    // An answer of 0 does not stop the run: the columns are still asked for, so that an empty
    // result gets its layout too, and fill then settles at_end.
    a.at_end = found == 0 ? 1 : 0;
    if (error_text()[0]) {
        call(channel, VDB_SQL_DROP_RESULT, 0, 0);
        a.at_end = 1;
        set_error_file(a.alias);
        return VDB_ERR_SQL_QUERY;
    }
    uint16_t count = static_cast<uint16_t>(call(channel, VDB_SQL_COLUMN_COUNT, 0, 0) & 0xFFFF);
    if (count == 0) {
        call(channel, VDB_SQL_DROP_RESULT, 0, 0);
        a.at_end = 1;
        return 0;
    }
    auto no_memory = [&] {
        free_blocks(false);
        a.fields.clear();
        a.field_count = 0;
        call(channel, VDB_SQL_DROP_RESULT, 0, 0);
        a.at_end = 1;
        return VDB_ERR_NO_MEMORY;
    };
    if (!allocate(&field_table, &field_entries, static_cast<size_t>(count) * VDB_SQL_ENTRY_SIZE))
        return no_memory();
    a.fields.resize(count);
    // Byte 0 is the deletion flag, and each field has a null flag and an update flag before its
    // value. Lengths 10 and 8 give offsets 3 and 16 and leave offset at 27, so the record length
    // is 25, or 1 + 13 + 11.
    uint64_t offset = 3;
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t *e = entry(i);
        call(channel, VDB_SQL_DESCRIBE, i, reinterpret_cast<intptr_t>(e));
        e[VDB_SQL_NAME_SIZE - 1] = 0;
        FieldDesc &f = a.fields[i];
        std::memcpy(f.field_name, e + VDB_SQL_ENTRY_NAME, sizeof f.field_name - 1);
        f.field_name[sizeof f.field_name - 1] = 0;
        f.field_type = static_cast<char>(e[VDB_SQL_ENTRY_TYPE]);
        uint32_t length = get32(e + VDB_SQL_ENTRY_LENGTH);
        // A double takes its 8 bytes whatever length a driver gives it.
        if (f.field_type == 'R' && length != 8) {
            length = 8;
            // The entry is corrected too, because the driver receives this table with each fetch
            // and must use the same width as the layout here.
            put32(e + VDB_SQL_ENTRY_LENGTH, length);
        }
        f.field_length = length;
        f.field_decimals = get16(e + VDB_SQL_ENTRY_DECIMALS);
        f.width = length;
        // Checked before the offset is narrowed to 32 bits. As offset is at most 2^24 after this
        // line, adding one more 32-bit length cannot wrap the 64-bit sum.
        if (offset > kMaxRecordLength) return no_memory();
        f.field_offset = static_cast<uint32_t>(offset);
        put32(e + VDB_SQL_ENTRY_OFFSET, f.field_offset);
        offset += static_cast<uint64_t>(length) + 3;
    }
    uint64_t record_length = offset - 2;  // 1 + sum of (length + 3)
    if (record_length > kMaxRecordLength) return no_memory();
    a.field_count = count;

    // Buffers of the query's layout, and the row cache. When the layout is
    // as long as before (the same query run again), the buffers are kept, so
    // that addresses a host holds stay valid.
    uint64_t cache_bytes = (static_cast<uint64_t>(max_buffer) + 1) * record_length;
    bool same = a.record_length == record_length && a.record_buffer && a.previous_record && a.work_buffer &&
                mem::size(a.record_buffer_handle) >= record_length + 1 &&
                mem::size(a.previous_record_handle) >= record_length + 1 &&
                mem::size(a.work_buffer_handle) >= record_length + 1;
    if (!same) {
        for (VDBHANDLE *h : {&a.record_buffer_handle, &a.previous_record_handle, &a.work_buffer_handle})
            release(h);
        a.record_buffer = a.previous_record = a.work_buffer = nullptr;
    }
    if (!row_cache || mem::size(row_cache_handle) != cache_bytes) {
        release(&row_cache_handle);
        row_cache = nullptr;
    }
    a.record_length = static_cast<uint32_t>(record_length);
    // The size limit is tested first, so an oversized cache is refused before any block is asked
    // for. The 64-bit product of at most 2^32 rows and 2^24 bytes cannot have wrapped.
    bool ok = cache_bytes <= kMaxCacheBytes &&
              (same || (allocate(&a.record_buffer_handle, &a.record_buffer, a.record_length + 1) &&
                        allocate(&a.previous_record_handle, &a.previous_record, a.record_length + 1) &&
                        allocate(&a.work_buffer_handle, &a.work_buffer, a.record_length + 1))) &&
              (row_cache || allocate(&row_cache_handle, &row_cache, static_cast<size_t>(cache_bytes)));
    if (!ok) {
        for (VDBHANDLE *h : {&a.record_buffer_handle, &a.previous_record_handle, &a.work_buffer_handle})
            release(h);
        a.record_buffer = a.previous_record = a.work_buffer = nullptr;
        // A record length of 0 together with null buffers makes blank_row do nothing, so a later
        // end position cannot write through them.
        a.record_length = 0;
        return no_memory();
    }
    cache_rows = max_buffer;
    blank_row(a, a.record_buffer);
    blank_row(a, a.previous_record);
    blank_row(a, a.work_buffer);

    int16_t code = fill(env, a, 0);
    if (code || a.at_end) {
        a.at_end = 1;
        end_position(env, a);
        return code;
    }
    load(env, a, 1);
    if (!table::visible(env, a)) return skip_forward(env, a, 1);
    if (a.relations) a.relations->position_children(env, a);
    return 0;
}

// ---- Moves -----------------------------------------------------------------------

int16_t SqlAreaDriver::skip_forward(Environment &env, WorkArea &a, int count) {
    cache_split = 0;
    int passed = 0;
    // Rows that are not visible are loaded but not counted, so one step may pass many rows and
    // several refills.
    while (passed < count) {
        if (!row_cache) {
            a.at_end = 1;
            a.record_number = a.record_count + 1;
            break;
        }
        ++a.record_number;
        if (a.record_number > a.record_count) {
            if (call(channel, VDB_SQL_MORE, 0, 0) == 0) {
                // The cache is left whole at the end, with the number one past the last row, so
                // skip_backward can return to that row.
                a.record_number = a.record_count + 1;
                a.at_end = 1;
                break;
            }
            // kept is the number of old rows given up. With 10 rows cached, rows 6 to 10 become 1
            // to 5, fill continues at row 6, and row numbers noted before are off by 5. The setter
            // of max_buffer holds the capacity at 2 or more, so a full cache gains at least one
            // free slot.
            uint32_t kept = a.record_count / 2;
            std::memmove(row_cache, row(a, kept + 1), static_cast<size_t>(a.record_count - kept) * a.record_length);
            int16_t code = fill(env, a, a.record_count - kept);
            if (code || a.at_end) {
                a.at_end = 1;
                end_position(env, a);
                return code;
            }
            cache_split = 1;
        }
        load(env, a, a.record_number);
        if (table::visible(env, a)) ++passed;
    }
    if (a.at_end)
        end_position(env, a);
    else if (a.relations)
        a.relations->position_children(env, a);
    return 0;
}

int16_t SqlAreaDriver::skip_backward(Environment &env, WorkArea &a, int count) {
    int passed = 0;
    while (passed < count) {
        // The beginning is the first cached row. Rows that skip_forward has given up cannot be
        // reached backwards, only by running the query again with top.
        if (a.record_number <= 1 || !row_cache) {
            a.record_number = 0;
            a.at_end = a.at_beginning = 1;
            end_position(env, a);
            return 0;
        }
        --a.record_number;
        // Coming from the end, one past the last row, the decrement lands on the last row; a
        // higher number is cut to it. With nothing cached this gives 0, and the next pass ends at
        // the beginning.
        if (a.record_number > a.record_count) a.record_number = a.record_count;
        if (a.record_number == 0) continue;
        load(env, a, a.record_number);
        if (table::visible(env, a)) ++passed;
    }
    if (a.relations) a.relations->position_children(env, a);
    return 0;
}

int16_t SqlAreaDriver::last_visible(Environment &env, WorkArea &a) {
    // This finds the last row in the cache; rows still waiting in the driver's result are not
    // fetched.
    a.record_number = a.record_count + 1;
    return skip_backward(env, a, 1);
}

namespace {

// The frame of a move: write back the pending row (a failure ends the move),
// clear both flags, move.
template <class Move>
int16_t sql_move(Environment &env, WorkArea &a, Move &&move) {
    table::BufferPin pin(a);
    int16_t code = table::write_back(env, a);
    if (code) return code;
    // The move clears at_end and at_beginning itself, because a skip of 0 and a refused go_to must
    // leave them as they were.
    return move();
}

}  // namespace

int16_t SqlAreaDriver::top(Environment &env, WorkArea &a) {
    return sql_move(env, a, [&] {
        a.at_end = a.at_beginning = 0;
        return run_query(env, a);
    });
}

int16_t SqlAreaDriver::bottom(Environment &env, WorkArea &a) {
    return sql_move(env, a, [&] {
        a.at_end = a.at_beginning = 0;
        return last_visible(env, a);
    });
}

int16_t SqlAreaDriver::skip(Environment &env, WorkArea &a, int16_t count) {
    return sql_move(env, a, [&]() -> int16_t {
        if (count == 0) return 0;
        a.at_end = a.at_beginning = 0;
        if (count > 0) return skip_forward(env, a, count);
        // Widening before the negation keeps -32768 from overflowing; it becomes 32768.
        return skip_backward(env, a, -static_cast<int>(count));
    });
}

int16_t SqlAreaDriver::go_to(Environment &env, WorkArea &a, uint32_t n) {
    return sql_move(env, a, [&]() -> int16_t {
        // Only rows now in the cache can be reached, and the row is loaded whether it is visible
        // or not.
        if (n < 1 || n > a.record_count || !row_cache) {
            set_error_file(a.table_file_name);
            return VDB_ERR_READ;
        }
        a.at_end = a.at_beginning = 0;
        load(env, a, n);
        if (a.relations) a.relations->position_children(env, a);
        return 0;
    });
}

int16_t SqlAreaDriver::refresh(Environment &env, WorkArea &a) {
    return sql_move(env, a, [&]() -> int16_t {
        bool current = a.record_number != 0 && a.record_number <= a.record_count && !a.at_end &&
                       !a.at_beginning && row_cache;
        // A missing table name, key, channel or query makes this a silent no-op, unlike update,
        // which refuses.
        if (!current || !a.table_file_name[0] || second_channel < 0 || !unique_key || !query) return 0;
        VDBSQLCOMMAND c;
        // The command points at the cached row, so load has to follow to bring the row into the
        // record buffer.
        fill_command(a, c, row(a, a.record_number), nullptr);
        c.query = query;
        c.where = where;
        c.after_where = after_where;
        clear_error_text();
        call(second_channel, VDB_SQL_REREAD, 0, reinterpret_cast<intptr_t>(&c));
        load(env, a, a.record_number);
        return 0;
    });
}

// ---- Commands ------------------------------------------------------------------

void SqlAreaDriver::fill_command(WorkArea &a, VDBSQLCOMMAND &c, uint8_t *r, const uint8_t *previous) const {
    // Clearing first leaves the three query texts at 0 for commands other than the re-read. The
    // structure borrows its pointers from the area, so it must not outlive the call.
    std::memset(&c, 0, sizeof c);
    c.table_name = a.table_file_name;
    c.row = r;
    c.unique_key = unique_key;
    c.field_table = field_table;
    c.field_count = a.field_count;
    c.previous_row = previous;
}

int16_t SqlAreaDriver::update(Environment &env, WorkArea &a) {
    if (!a.table_file_name[0] || second_channel < 0 || !unique_key)
        return needs(env, a, VDB_ERR_SQL_UPDATE_KEY);
    if (!field_table) return 0;
    VDBSQLCOMMAND c;
    fill_command(a, c, a.record_buffer, a.previous_record);
    clear_error_text();
    if (call(second_channel, VDB_SQL_UPDATE, 0, reinterpret_cast<intptr_t>(&c)) == 0)
        return command_failed(env, a, VDB_ERR_SQL_UPDATE);
    clear_update_flags(a, a.record_buffer);
    // The cache gets the sent row too, or a later load would bring back the old values. A row past
    // the end, as after blank, has no place there.
    if (a.record_number >= 1 && a.record_number <= a.record_count && row_cache)
        std::memcpy(row(a, a.record_number), a.record_buffer, a.record_length);
    return 0;
}

// The write back of a changed row. A failed update leaves the previous
// record as the row was read (its key still names the server's row) and the
// update flags set, so that DBUPDATEBUFFERDLL can send the change again; the
// area is not held on the failed row.
int16_t SqlAreaDriver::write_back(Environment &env, WorkArea &a, bool) {
    int16_t result = update(env, a);
    a.record_appended = 0;
    a.record_changed = 0;
    // The update flags were just cleared in the record buffer, so this copy clears them in
    // previous_record as well.
    if (!result) std::memcpy(a.previous_record, a.record_buffer, a.record_length);
    return result;
}

int16_t SqlAreaDriver::insert(Environment &env, WorkArea &a, bool from_work_buffer) {
    int16_t code = table::write_back(env, a);
    if (code) return code;
    if (from_work_buffer) {
        std::memcpy(a.record_buffer, a.work_buffer, a.record_length);
        std::memcpy(a.previous_record, a.record_buffer, a.record_length);
    }
    auto failed = [&](int16_t c) {
        a.at_end = a.at_beginning = 1;
        return c;
    };
    if (!a.table_file_name[0] || second_channel < 0) return failed(needs(env, a, VDB_ERR_SQL_INSERT_TABLE));
    if (!field_table) {
        // No query has described the columns yet: there is no row to send.
        set_error_text("no query has described the columns of the row");
        return failed(command_failed(env, a, VDB_ERR_SQL_INSERT));
    }
    VDBSQLCOMMAND c;
    fill_command(a, c, a.record_buffer, nullptr);
    clear_error_text();
    if (call(second_channel, VDB_SQL_INSERT, 0, reinterpret_cast<intptr_t>(&c)) == 0)
        return failed(command_failed(env, a, VDB_ERR_SQL_INSERT));
    clear_update_flags(a, a.record_buffer);
    cache_shifted = 0;
    if (row_cache && cache_rows > 0) {
        // A full cache gives up its first row: at capacity 4, rows 2 to 4 become 1 to 3 and the
        // new row is number 4. Otherwise the count grows by one. Either way the new row stands
        // last and becomes current.
        if (a.record_count >= cache_rows) {
            std::memmove(row_cache, row(a, 2), static_cast<size_t>(a.record_count - 1) * a.record_length);
            cache_shifted = 1;
        } else {
            ++a.record_count;
        }
        std::memcpy(row(a, a.record_count), a.record_buffer, a.record_length);
        a.record_number = a.record_count;
    }
    std::memcpy(a.previous_record, a.record_buffer, a.record_length);
    a.record_changed = 0;
    a.at_end = a.at_beginning = 0;
    if (a.relations) a.relations->position_children(env, a);
    return 0;
}

int16_t SqlAreaDriver::mark_deleted(Environment &env, WorkArea &a, int16_t, bool deleted) {
    // A deletion is sent to the server at once, so it cannot be taken back by clearing the flag.
    if (!deleted) {
        set_error_file(a.alias);
        return VDB_ERR_SQL_AREA;
    }
    if (!unique_key || !a.table_file_name[0] || second_channel < 0)
        return needs(env, a, VDB_ERR_SQL_DELETE_KEY);
    VDBSQLCOMMAND c;
    fill_command(a, c, a.record_buffer, a.previous_record);
    clear_error_text();
    if (call(second_channel, VDB_SQL_DELETE, 0, reinterpret_cast<intptr_t>(&c)) == 0)
        return command_failed(env, a, VDB_ERR_SQL_DELETE);
    // The row keeps its place and number; the mark is set in the cache as well so that a later
    // load still shows it as deleted.
    if (a.record_number >= 1 && a.record_number <= a.record_count && row_cache)
        row(a, a.record_number)[0] = '*';
    a.record_buffer[0] = '*';
    a.previous_record[0] = '*';
    return 0;
}

void SqlAreaDriver::mark_updated(Environment &, WorkArea &a, int f) {
    if (f < 0 || f >= static_cast<int>(a.fields.size())) return;
    uint32_t at = a.fields[static_cast<size_t>(f)].field_offset - 1;
    if (a.record_buffer) a.record_buffer[at] = 1;
    if (a.previous_record) a.previous_record[at] = 1;
}

void SqlAreaDriver::blank(Environment &, WorkArea &a, bool work_buffer) {
    // One past the last row matches no cached row, so a following update leaves the cache alone.
    if (!work_buffer) a.record_number = a.record_count + 1;
    blank_row(a, work_buffer ? a.work_buffer : a.record_buffer);
}

int16_t SqlAreaDriver::reset(Environment &env, WorkArea &a) { return table::write_back(env, a); }

int16_t SqlAreaDriver::close(Environment &, WorkArea &, bool free_all) {
    if (!free_all) return 0;
    close_channels();
    free_blocks(true);
    return 0;
}

}  // namespace vdb::sql
