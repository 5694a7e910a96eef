// Opening SQL areas and the setters and getters of their SQL fields.
#include "sql/sql_api.h"

#include <cstring>
#include <memory>
#include <string>

#include "engine/error.h"
#include "platform/charset.h"
#include "platform/memory.h"
#include "sql/driver.h"
#include "sql/sql_area.h"
#include "table/table_api.h"
#include "veldadb/errors.h"

namespace vdb::sql {

namespace {

constexpr size_t kTableNameSize = 64;  // text 63

// The 545 refusal, or the SQL driver of a.
SqlAreaDriver *need_sql(Environment &, WorkArea &a, int16_t *code) {
    SqlAreaDriver *d = sql_driver(a);
    if (d) {
        *code = 0;
        return d;
    }
    set_error_file(a.alias);
    *code = VDB_ERR_NOT_SQL_AREA;
    return nullptr;
}

// A block holding bytes [p, p + n) followed by extra zero bytes; 0 when out
// of memory.
VDBHANDLE block_of(const char *p, size_t n, size_t extra) {
    // Only the first n bytes are written here, so the zero tail relies on mem::alloc handing out
    // cleared memory. set_text and unique_key ask for one extra byte as their end mark.
    VDBHANDLE h = mem::alloc(n + extra);
    if (!h) return 0;
    std::memcpy(mem::address(h), p, n);
    return h;
}

const char *text_of(VDBHANDLE h) {
    return h ? static_cast<const char *>(mem::address(h)) : nullptr;
}

char *connection_field(Environment &env, Connection which) {
    switch (which) {
    case Connection::type: return env.sql.type;
    case Connection::server: return env.sql.server;
    case Connection::user: return env.sql.user;
    case Connection::password: return env.sql.password;
    case Connection::database: return env.sql.database;
    }
    return env.sql.type;
}

}  // namespace

void connection_text(Environment &env, Connection which, const char *new_text, char *old) {
    char *field = connection_field(env, which);
    // The old text goes out before the field changes, so one call swaps the two. new_text must not
    // share the buffer old, or it would be overwritten before it is read.
    if (old) text::copy_cut(old, kSqlTextSize, field);
    if (new_text) {
        char cut[kSqlTextSize];
        text::copy_cut(cut, sizeof cut, new_text);
        std::memcpy(field, cut, sizeof cut);
    }
}

bool is_sql_area(const WorkArea &a) { return a.is_sql(); }

// The slot of the current area is filled only at the very end, after the buffers, the driver and
// the channels are ready. Checks that fail before the record exists return directly; from then on
// each failure has to leave through fail, which takes the partly built area apart.
int16_t open_area(Environment &env, const char *alias, bool second_channel) {
    int16_t code = table::close_area(env, env.current_area);
    if (code) return code;
    if (!alias || !*alias) return 0;
    if (env.current_area < 0 || static_cast<size_t>(env.current_area) >= env.area_handles.size())
        return VDB_ERR_AREA_RANGE;
    if (!env.sql_validator) {
        set_error_file(env.sql.type);
        return VDB_ERR_SQL_TYPE;
    }

    WorkArea *a = nullptr;
    VDBHANDLE h = mem::make_object<WorkArea>(mem::Kind::WorkArea, &a);
    if (!h) return VDB_ERR_NO_MEMORY;
    auto owned = std::make_unique<SqlAreaDriver>();
    SqlAreaDriver *d = owned.get();
    a->driver = std::move(owned);
    a->owner_environment = env.environment_handle;
    text::copy_cut(a->alias, sizeof a->alias, alias);
    ansi_upper(a->alias);
    a->table_file.handle = -1;
    a->at_end = 1;
    a->at_beginning = 0;
    a->commit_after_write = 0;
    // Undoes a partly opened area. The channels go first, through the driver that the record owns,
    // then the buffers that were allocated, and the record last, since the handles are read out of
    // it.
    auto fail = [&](int16_t c) {
        // The context is set while the record still exists.
        if (c == VDB_ERR_SQL_TYPE) set_error_file(env.sql.type);
        if (c == VDB_ERR_SQL_CHANNEL) set_error_file(a->alias);
        d->close_channels();
        for (VDBHANDLE *p : {&a->record_buffer_handle, &a->previous_record_handle, &a->work_buffer_handle})
            if (*p) mem::release(*p, 0);
        mem::release(h, 0);
        return c;
    };

    // Until a query gives the area its columns, the buffers hold the
    // deletion flag alone, so that every buffer export has a valid block.
    a->record_length = 1;
    // Two bytes are record_length + 1, the size rule run_query also follows. The first query with
    // columns has a record length of at least 4, so run_query replaces these blocks then.
    for (auto [hp, pp] : {std::pair{&a->record_buffer_handle, &a->record_buffer},
                          std::pair{&a->previous_record_handle, &a->previous_record},
                          std::pair{&a->work_buffer_handle, &a->work_buffer}}) {
        *hp = mem::alloc(2);
        *pp = *hp ? static_cast<uint8_t *>(mem::address(*hp)) : nullptr;
        if (!*pp) return fail(VDB_ERR_NO_MEMORY);
        (*pp)[0] = ' ';
    }
    clear_error_text();

    d->driver = find_driver(env);
    if (!d->driver) return fail(VDB_ERR_SQL_TYPE);
    // The channel is the low 16 bits of the answer read as a signed number: 3 gives channel 3,
    // 0xFFFF gives -1. The argument is 1 for the first channel and 0 for the second, as in
    // close_channels.
    d->channel = static_cast<int16_t>(d->call(0, VDB_SQL_OPEN_CHANNEL, 1, 0) & 0xFFFF);
    if (d->channel < 0) {
        d->channel = -1;
        return fail(VDB_ERR_SQL_CHANNEL);
    }
    if (second_channel) {
        d->second_channel = static_cast<int16_t>(d->call(0, VDB_SQL_OPEN_CHANNEL, 0, 0) & 0xFFFF);
        if (d->second_channel < 0) {
            d->second_channel = -1;
            return fail(VDB_ERR_SQL_CHANNEL);
        }
    }
    env.area_handles[static_cast<size_t>(env.current_area)] = h;
    env.current_area_handle = h;
    return 0;
}

int16_t channels(Environment &env, WorkArea &a, const int16_t *new_first, int16_t *old_first,
                 const int16_t *new_second, int16_t *old_second) {
    int16_t code;
    SqlAreaDriver *d = need_sql(env, a, &code);
    if (!d) return code;
    if (old_first) *old_first = d->channel;
    if (old_second) *old_second = d->second_channel;
    // The replaced channel is not closed here. close_channels will see only the new number, so the
    // old one is from now on in the caller's hands.
    if (new_first) d->channel = *new_first;
    if (new_second) d->second_channel = *new_second;
    return 0;
}

int16_t set_text(Environment &env, WorkArea &a, Text which, const char *new_text, char *old,
                 size_t old_size) {
    int16_t code;
    SqlAreaDriver *d = need_sql(env, a, &code);
    if (!d) return code;
    VDBHANDLE *slot = which == Text::query ? &d->query : which == Text::where ? &d->where : &d->after_where;
    if (old) text::copy_cut(old, old_size, text_of(*slot));
    if (!new_text) return 0;
    // The new block is made before the old one is released, so running out of memory leaves the
    // old text in place. An empty text keeps h at 0, which clears the slot below.
    VDBHANDLE h = 0;
    if (*new_text) {
        h = block_of(new_text, std::strlen(new_text), 1);
        if (!h) return VDB_ERR_NO_MEMORY;
    }
    if (*slot) mem::release(*slot, 0);
    *slot = h;
    return 0;
}

int16_t max_buffer(Environment &env, WorkArea &a, const int32_t *new_value, int32_t *old) {
    int16_t code;
    SqlAreaDriver *d = need_sql(env, a, &code);
    if (!d) return code;
    if (old) *old = static_cast<int32_t>(d->max_buffer);
    if (new_value) {
        // 64 bits keep the rounding from overflowing: 2147483647 becomes 2147483648, which still
        // fits the unsigned field. Smaller cases are -5 to 2 and 7 to 8.
        int64_t v = *new_value;
        if (v < 2) v = 2;
        if (v & 1) ++v;
        d->max_buffer = static_cast<uint32_t>(v);
    }
    return 0;
}

int16_t unique_key(Environment &env, WorkArea &a, const char *new_list, char *old, size_t old_size) {
    int16_t code;
    SqlAreaDriver *d = need_sql(env, a, &code);
    if (!d) return code;
    if (old) {
        std::string joined;
        if (const char *p = text_of(d->unique_key)) {
            for (; *p; p += std::strlen(p) + 1) {
                if (!joined.empty()) joined += ' ';
                joined += p;
            }
        }
        text::copy_cut(old, old_size, joined.c_str());
    }
    if (!new_list) return 0;
    // Names end at a blank, a comma or the end; runs of both before a name
    // are dropped.
    std::string names;
    // The list "id, name" becomes id, zero, name, zero: 8 bytes, and block_of adds a closing zero
    // as the ninth, where the reading loop above stops. A list of separators alone leaves names
    // empty and removes the key.
    for (const char *p = new_list; *p;) {
        while (*p == ' ' || *p == ',') ++p;
        if (!*p) break;
        const char *start = p;
        while (*p && *p != ' ' && *p != ',') ++p;
        names.append(start, static_cast<size_t>(p - start));
        names += '\0';
    }
    VDBHANDLE h = 0;
    if (!names.empty()) {
        h = block_of(names.data(), names.size(), 1);
        if (!h) return VDB_ERR_NO_MEMORY;
    }
    if (d->unique_key) mem::release(d->unique_key, 0);
    d->unique_key = h;
    return 0;
}

int16_t table_name(Environment &env, WorkArea &a, const char *new_name, char *old, size_t old_size) {
    int16_t code;
    SqlAreaDriver *d = need_sql(env, a, &code);
    if (!d) return code;
    if (old) text::copy_cut(old, old_size < kTableNameSize ? old_size : kTableNameSize, a.table_file_name);
    if (new_name) {
        // Cutting into a local buffer first lets new_name point into table_file_name, which the
        // memset would wipe. The field must hold at least kTableNameSize bytes, since the whole
        // buffer is copied.
        char cut[kTableNameSize];
        text::copy_cut(cut, sizeof cut, new_name);
        std::memset(a.table_file_name, 0, sizeof a.table_file_name);
        std::memcpy(a.table_file_name, cut, sizeof cut);
    }
    return 0;
}

int16_t set_flag(Environment &, WorkArea &a, Flag which, int field, uint8_t flag) {
    SqlAreaDriver *d = sql_driver(a);
    if (!d) return 0;
    if (field < 0 || field >= static_cast<int>(a.fields.size())) {
        set_error_count(static_cast<uint16_t>(field));
        set_error_file(a.table_file_name);
        return VDB_ERR_FIELD_NUMBER;
    }
    // The two flag bytes of a field stand right before its value, null flag first and update flag
    // second. For the first field, at offset 3, they are bytes 1 and 2; byte 0 is the deletion
    // flag.
    uint32_t value = a.fields[static_cast<size_t>(field)].field_offset;
    switch (which) {
    case Flag::update:
        if (a.record_buffer) a.record_buffer[value - 1] = flag;
        if (a.previous_record) a.previous_record[value - 1] = flag;
        break;
    case Flag::null:
        if (a.record_buffer) a.record_buffer[value - 2] = flag;
        break;
    case Flag::read_only:
        // This flag lives in the column description, not in a row, so it holds for the whole
        // result and is lost when run_query builds the table anew.
        if (d->field_entries) d->entry(field)[VDB_SQL_ENTRY_READ_ONLY] = flag;
        break;
    }
    return 0;
}

int16_t cache_split(const WorkArea &a) {
    const SqlAreaDriver *d = a.is_sql() ? static_cast<const SqlAreaDriver *>(a.driver.get()) : nullptr;
    return d ? d->cache_split : 0;
}

int16_t cache_shifted(const WorkArea &a) {
    const SqlAreaDriver *d = a.is_sql() ? static_cast<const SqlAreaDriver *>(a.driver.get()) : nullptr;
    return d ? d->cache_shifted : 0;
}

int16_t run_query_text(Environment &env, WorkArea &a, const char *text) {
    // A null text counts as empty and removes the query. For a DBF area this first call already
    // refuses, so the other texts and the move are not reached.
    int16_t code = set_text(env, a, Text::query, text ? text : "", nullptr, 0);
    if (!code) code = set_text(env, a, Text::where, "", nullptr, 0);
    if (!code) code = set_text(env, a, Text::after_where, "", nullptr, 0);
    if (code) return code;
    return table::go_top(env, a);
}

}  // namespace vdb::sql
