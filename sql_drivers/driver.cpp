// The validator, the two driver entry points and the channel table.
#include <cstring>
#include <new>

#include "common.h"

namespace vdb::sqldrv {

namespace {

// Serves SQL requests that arrive as an operation code with two plain arguments, and routes each
// to the backend behind a channel number. validate() comes first: it reads the connection record,
// stores the settings and returns the driver function for that database. An open request then
// builds a backend from those stored settings, so a second validation before the open replaces
// them. Later requests find the backend by its number, and exceptions end in a report and a
// failure value. The channels, settings, field cache and timeout are statics shared by both
// drivers without a lock.
constexpr size_t kMaxChannels = 1024;
std::vector<std::unique_ptr<Backend>> &table() {
    static std::vector<std::unique_ptr<Backend>> t;
    return t;
}

// One column description into a field table entry.
void describe(const Column &c, uint8_t *entry) {
    std::memset(entry + VDB_SQL_ENTRY_NAME, 0, VDB_SQL_NAME_SIZE);
    // The copy stops one byte short of the field, which was zeroed before, so even a name that is
    // cut ends with a zero.
    std::memcpy(entry + VDB_SQL_ENTRY_NAME, c.name.data(),
                c.name.size() < VDB_SQL_NAME_SIZE - 1 ? c.name.size() : VDB_SQL_NAME_SIZE - 1);
    entry[VDB_SQL_ENTRY_TYPE] = uint8_t(c.type);
    entry[VDB_SQL_ENTRY_TYPE + 1] = 0;
    // Written byte by byte with the lowest first, whatever the machine's own order: a length of
    // 300 becomes 2C 01 00 00.
    for (int k = 0; k < 4; ++k) entry[VDB_SQL_ENTRY_LENGTH + k] = uint8_t(c.length >> (8 * k));
    entry[VDB_SQL_ENTRY_DECIMALS] = uint8_t(c.decimals);
    entry[VDB_SQL_ENTRY_DECIMALS + 1] = uint8_t(c.decimals >> 8);
}

// The field table of the last fetch, kept while its bytes stay the same.
struct FetchCache {
    VDBHANDLE handle = 0;
    std::vector<uint8_t> raw;
    FieldTable fields;
};

// Saves parsing the field table again for each row of a result. Returns null if the handle cannot
// be locked or the table cannot be read.
const FieldTable *fetch_fields(FetchCache &cache, VDBHANDLE handle, size_t columns) {
    auto *p = static_cast<const uint8_t *>(VDBGLOBALLOCK(handle));
    if (!p) return nullptr;
    size_t n = VDBGLOBALSIZE(handle) / VDB_SQL_ENTRY_SIZE;
    // The block may have room for more entries than the result has columns; those beyond are
    // ignored.
    if (n > columns) n = columns;
    size_t bytes = n * VDB_SQL_ENTRY_SIZE;
    // The handle alone proves nothing, as the caller can rewrite the block behind it, so the bytes
    // are compared too.
    bool same = cache.handle == handle && cache.raw.size() == bytes && std::memcmp(cache.raw.data(), p, bytes) == 0;
    if (!same) cache.raw.assign(p, p + bytes);
    VDBGLOBALUNLOCK(handle);
    if (!same) {
        cache.handle = handle;
        if (!read_field_table(handle, n, cache.fields)) {
            // raw already holds the new bytes, so without this the next fetch would find them
            // equal and use fields that were never read properly.
            cache = FetchCache{};
            report("the field table does not match the row layout");
            return nullptr;
        }
    }
    return &cache.fields;
}

FetchCache &fetch_cache() {
    static FetchCache c;
    return c;
}

int32_t dispatch(Kind kind, int16_t ch, int16_t op, int32_t arg, intptr_t param) {
    // Opening comes before the channel lookup, because the channel does not exist yet.
    if (op == VDB_SQL_OPEN_CHANNEL) {
        std::string error;
        std::unique_ptr<Backend> b =
            kind == Kind::Sqlite ? open_sqlite(pending_settings(), error) : open_postgres(pending_settings(), error);
        if (!b) {
            report(error);
            return -1;
        }
        int16_t n = add_channel(std::move(b));
        if (n < 0) report("too many SQL channels are open");
        return n;
    }
    Backend *b = channel(ch);
    // The kind is checked too, so one driver cannot work on a channel of the other.
    if (!b || b->kind != kind) {
        // Only requests that lose data or a result are reported; the rest, such as closing twice,
        // quietly return 0.
        if (op == VDB_SQL_QUERY || op == VDB_SQL_DELETE || op == VDB_SQL_INSERT || op == VDB_SQL_UPDATE)
            report("the SQL channel " + std::to_string(ch) + " is not open");
        return 0;
    }
    switch (op) {
        case VDB_SQL_CLOSE_CHANNEL:
            close_channel(ch);
            return 0;
        case VDB_SQL_QUERY: {
            // The query text comes in three parts. arg is the handle of the first, and param packs
            // the other two: with 7 in the upper 32 bits and 5 in the lower, 5 is the second part
            // and 7 the third.
            uint64_t p = uint64_t(param);
            std::string sql = compose_query(handle_text(VDBHANDLE(uint32_t(arg))), handle_text(VDBHANDLE(p & 0xFFFFFFFFu)),
                                            handle_text(VDBHANDLE(p >> 32)));
            if (sql.empty()) {
                // The old result goes as well, so that later fetches cannot return rows of the
                // previous query.
                b->drop();
                report("the query text is empty");
                return 0;
            }
            return b->run_query(sql);
        }
        case VDB_SQL_COLUMN_COUNT:
            return int32_t(b->columns().size());
        case VDB_SQL_DESCRIBE: {
            const auto &cols = b->columns();
            if (arg < 0 || size_t(arg) >= cols.size() || !param) return 0;
            describe(cols[size_t(arg)], reinterpret_cast<uint8_t *>(param));
            return 1;
        }
        case VDB_SQL_DROP_RESULT:
            b->drop();
            return 0;
        case VDB_SQL_FETCH: {
            if (!param || !b->has_row()) return 0;
            const FieldTable *f = fetch_fields(fetch_cache(), VDBHANDLE(uint32_t(arg)), b->columns().size());
            if (!f) return 0;
            return b->fetch(*f, reinterpret_cast<uint8_t *>(param));
        }
        case VDB_SQL_MORE:
            return b->has_row() ? 1 : 0;
        case VDB_SQL_DELETE:
        case VDB_SQL_INSERT:
        case VDB_SQL_UPDATE:
        case VDB_SQL_REREAD: {
            if (!param) {
                report("no command block");
                return 0;
            }
            const auto &cmd = *reinterpret_cast<const VDBSQLCOMMAND *>(param);
            if (op == VDB_SQL_DELETE) return command_delete(*b, cmd);
            if (op == VDB_SQL_INSERT) return command_insert(*b, cmd);
            if (op == VDB_SQL_UPDATE) return command_update(*b, cmd);
            return command_reread(*b, cmd);
        }
        default:
            return 0;
    }
}

int32_t guarded(Kind kind, int16_t ch, int16_t op, int32_t arg, intptr_t param) {
    try {
        return dispatch(kind, ch, op, arg, param);
    } catch (const std::bad_alloc &) {
        report("not enough memory for the SQL driver");
    } catch (...) {
        report("internal error in the SQL driver");
    }
    // Failure must look the same as in dispatch(): -1 for an open, 0 for the rest.
    return op == VDB_SQL_OPEN_CHANNEL ? -1 : 0;
}

// Takes at most 31 characters, so a field without a closing zero does not run into the next one.
std::string text_at(const char *p) { return std::string(p, strnlen(p, 31)); }

// Only a is folded, and only its ASCII letters, so b must be given in capitals.
bool equals_ignoring_case(const std::string &a, const char *b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if ((a[k] >= 'a' && a[k] <= 'z' ? a[k] - 32 : a[k]) != b[k]) return false;
    return true;
}

}  // namespace

namespace {
int32_t g_read_timeout_ms = 30000;
}

int32_t read_timeout_ms() { return g_read_timeout_ms; }

Settings &pending_settings() {
    static Settings s;
    return s;
}

// Numbers start at 1, so number 1 is slot 0. A closed channel gives null, just like a number out
// of range.
Backend *channel(int16_t number) {
    auto &t = table();
    if (number < 1 || size_t(number) > t.size()) return nullptr;
    return t[size_t(number) - 1].get();
}

int16_t add_channel(std::unique_ptr<Backend> b) {
    auto &t = table();
    // The lowest free slot is used first: with channels 1 to 3 and 2 closed, the next open returns
    // 2. A number can therefore come to mean another connection after a close.
    for (size_t k = 0; k < t.size(); ++k)
        if (!t[k]) {
            t[k] = std::move(b);
            return int16_t(k + 1);
        }
    // At the limit the new backend is not stored and is destroyed on return.
    if (t.size() >= kMaxChannels) return -1;
    t.push_back(std::move(b));
    return int16_t(t.size());
}

void close_channel(int16_t number) {
    auto &t = table();
    // The slot is emptied but not removed, since removing it would shift the numbers of the
    // channels after it.
    if (number >= 1 && size_t(number) <= t.size()) t[size_t(number) - 1].reset();
    fetch_cache() = FetchCache{};
}

// The pointers are borrowed from the table and end with their channel, so they should not be kept.
std::vector<Backend *> all_channels() {
    std::vector<Backend *> v;
    for (auto &b : table())
        if (b) v.push_back(b.get());
    return v;
}

int32_t sqlite_driver(int16_t ch, int16_t op, int32_t arg, intptr_t param) {
    return guarded(Kind::Sqlite, ch, op, arg, param);
}

int32_t postgres_driver(int16_t ch, int16_t op, int32_t arg, intptr_t param) {
    return guarded(Kind::Postgres, ch, op, arg, param);
}

// Expects five fields of 32 bytes each: type, server, user, password and database. Returns null
// for an unknown type.
VDBSQLDRIVER validate(const char *connection) {
    if (!connection) return nullptr;
    try {
        Settings s;
        s.type = text_at(connection);
        s.server = text_at(connection + 32);
        s.user = text_at(connection + 64);
        s.password = text_at(connection + 96);
        s.database = text_at(connection + 128);
        VDBSQLDRIVER d = nullptr;
        if (equals_ignoring_case(s.type, "SQLITE")) d = sqlite_driver;
        else if (equals_ignoring_case(s.type, "POSTGRESQL")) d = postgres_driver;
        // Stored only for a known type, so a rejected record leaves the earlier settings as they
        // were.
        if (d) pending_settings() = std::move(s);
        return d;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace vdb::sqldrv

extern "C" {

VDB_SQL_API VDBSQLVALIDATOR VDBSQLDRIVERVALIDATOR(void) { return vdb::sqldrv::validate; }

VDB_SQL_API int32_t VDBSQLSETTIMEOUT(int32_t milliseconds) {
    int32_t old = vdb::sqldrv::g_read_timeout_ms;
    // A negative time is taken as 0. The old value is returned so the caller can put it back.
    vdb::sqldrv::g_read_timeout_ms = milliseconds < 0 ? 0 : milliseconds;
    return old;
}

VDB_SQL_API VDBSQLVALIDATOR VDBSQLREGISTERDRIVERS(VDBHANDLE environment) {
    DBSETSQLVALIDDLL(environment, vdb::sqldrv::validate);
    return vdb::sqldrv::validate;
}

}
