// Shared parts of the shipped SQL drivers: the channel table and the backend
// interface, field table and command block access, conversion between the
// row layout and server values, and the building of the command statements.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "veldadb.h"
#include "veldadb/sql_drivers.h"

namespace vdb::sqldrv {

// The connection texts of the latest validator call.
struct Settings {
    std::string type, server, user, password, database;
};
Settings &pending_settings();

// A column of the running result, as operation 5 describes it.
struct Column {
    std::string name;
    char type = 'C';
    uint32_t length = 254;
    uint16_t decimals = 0;
};

// A field table entry as the engine laid it out.
struct Field {
    std::string name;
    char type = 'C';
    uint32_t length = 0;
    uint16_t decimals = 0;
    uint32_t offset = 0;
    bool read_only = false;
};
using FieldTable = std::vector<Field>;

// Reads at most `limit` entries of the field table block; false when the
// handle does not lock.
bool read_field_table(VDBHANDLE handle, size_t limit, FieldTable &out);

// One server value. `text` is valid while the backend keeps the row.
struct Cell {
    enum Kind : uint8_t { Null, Int, Real, Text, Blob } kind = Null;
    int64_t i = 0;
    double d = 0;
    const char *text = nullptr;
    size_t size = 0;
};

// A value that owns its text (rows kept beyond the backend's buffers).
struct OwnedCell {
    Cell::Kind kind = Cell::Null;
    int64_t i = 0;
    double d = 0;
    std::string text;
    Cell view() const { return Cell{kind, i, d, text.data(), text.size()}; }
};
struct OwnedRow {
    std::vector<std::string> names;
    std::vector<OwnedCell> cells;
};

// A parameter bound to a statement.
struct Param {
    enum Kind : uint8_t { Null, Text, Int, Real, Bool, Date } kind = Null;
    std::string text;  // Text (Windows-1252), Date (YYYY-MM-DD), numbers as written
    int64_t i = 0;
    double d = 0;
};

// Writes one value into a row slot for a field: null flag, update flag 0 and
// the value in the field's form. `utf8` converts texts from UTF-8.
void store_cell(uint8_t *row, const Field &f, const Cell &c, bool utf8);
// Marks a row slot as a fresh row: deletion flag space.
inline void begin_row(uint8_t *row) { row[0] = ' '; }

// Reads the value of a field from a row as a parameter; false with `error`
// set when the bytes are no value of the field's type.
bool field_param(const uint8_t *row, const Field &f, Param &out, std::string &error);
// True when the field is blank and may be left to the server's default.
bool field_is_blank(const uint8_t *row, const Field &f);

// Windows-1252 <-> UTF-8.
std::string to_utf8(std::string_view text);
std::string from_utf8(std::string_view text);

// Text of an engine block (up to its first NUL), "" for 0 or a stale handle.
std::string handle_text(VDBHANDLE handle);
// Names of a unique key list block.
std::vector<std::string> handle_names(VDBHANDLE handle);

// The read timeout of server calls in milliseconds (0: none), set with
// VDBSQLSETTIMEOUT.
int32_t read_timeout_ms();

// Reports a message through the engine's SQL error text.
void report(std::string_view text);

// <query> [WHERE <where>] [<after-where>], trailing blanks and semicolons cut.
std::string compose_query(const std::string &query, const std::string &where,
                          const std::string &after);
// A quoted identifier; `fold` lower-cases it first (PostgreSQL's rule for
// names written without quotes).
std::string quote_identifier(std::string_view name, bool fold);
// A possibly qualified table name (schema.table, parts optionally quoted),
// every part re-emitted as a quoted identifier.
std::string quote_table_name(std::string_view name, bool fold);

// ---- Backends ---------------------------------------------------------------

enum class Kind { Sqlite, Postgres };

class Backend {
public:
    explicit Backend(Kind k) : kind(k) {}
    virtual ~Backend() = default;
    const Kind kind;

    // Query side (first channel).
    virtual int32_t run_query(const std::string &sql) = 0;  // 1: a row in hand
    virtual const std::vector<Column> &columns() const = 0;
    virtual int32_t fetch(const FieldTable &fields, uint8_t *slot) = 0;
    virtual bool has_row() const = 0;
    virtual void drop() = 0;

    // Command side (second channel).
    virtual std::string placeholder(size_t n) const = 0;  // 1-based
    virtual bool fold_names() const = 0;
    virtual bool text_is_utf8() const = 0;
    // Runs one statement; `changed` gets the rows it changed, `rows` (when
    // given) the rows it returned. False with the error reported.
    virtual bool exec(const std::string &sql, const std::vector<Param> &params,
                      int64_t *changed, std::vector<OwnedRow> *rows) = 0;
    virtual bool begin() = 0;
    virtual bool commit() = 0;
    virtual void rollback() = 0;
};

std::unique_ptr<Backend> open_sqlite(const Settings &s, std::string &error);
std::unique_ptr<Backend> open_postgres(const Settings &s, std::string &error);

// The channel table: channel numbers from 1.
Backend *channel(int16_t number);
int16_t add_channel(std::unique_ptr<Backend> b);  // -1 when the table is full
void close_channel(int16_t number);
std::vector<Backend *> all_channels();

// Command operations, shared by both backends.
int32_t command_delete(Backend &b, const VDBSQLCOMMAND &cmd);
int32_t command_insert(Backend &b, const VDBSQLCOMMAND &cmd);
int32_t command_update(Backend &b, const VDBSQLCOMMAND &cmd);
int32_t command_reread(Backend &b, const VDBSQLCOMMAND &cmd);

// The driver entry points.
int32_t sqlite_driver(int16_t channel, int16_t operation, int32_t argument, intptr_t parameter);
int32_t postgres_driver(int16_t channel, int16_t operation, int32_t argument, intptr_t parameter);
VDBSQLDRIVER validate(const char *connection);

}  // namespace vdb::sqldrv
