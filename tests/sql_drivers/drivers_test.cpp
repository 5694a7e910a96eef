// The shipped SQL drivers, called through their entry points the way the
// engine calls them: against an SQLite file in a temporary directory and a
// PostgreSQL server (the cluster of scripts/pg_test_server.sh; those cases
// are skipped when VDB_PG_DIR is not set).
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "veldadb.h"
#include "veldadb/sql_drivers.h"
#include "servers.h"

namespace {

using vdbtest::Server;
using vdbtest::ServerAccess;

// The engine's %S text: DBSQLERROR returns its address (and empties it here).
const char *sql_error_text() {
    // The initialiser runs once, so only the first call empties the text. Later calls just return
    // the address, which lets a test read an error without wiping it. A test that needs the text
    // has to call this before the step it checks.
    static const char *p = DBSQLERROR("");
    return p;
}
void clear_error() { DBSQLERROR(""); }

VDBHANDLE text_block(const std::string &s) {
    // Handle 0 means no text. Otherwise the caller owns the block and must free it.
    if (s.empty()) return 0;
    VDBHANDLE h = VDBGLOBALALLOC(uint32_t(s.size() + 1));
    std::memcpy(VDBGLOBALLOCK(h), s.c_str(), s.size() + 1);
    VDBGLOBALUNLOCK(h);
    return h;
}

// A unique key list block: names, each NUL-terminated, then an empty name.
VDBHANDLE key_block(const std::vector<std::string> &names) {
    // {"a", "b"} becomes a, NUL, b, NUL, NUL: five bytes. The copy below goes by size, because a
    // copy that stops at the first NUL would lose every name but the first.
    std::string s;
    for (auto &n : names) s += n + '\0';
    s += '\0';
    VDBHANDLE h = VDBGLOBALALLOC(uint32_t(s.size()));
    std::memcpy(VDBGLOBALLOCK(h), s.data(), s.size());
    VDBGLOBALUNLOCK(h);
    return h;
}

// One described column. offset is where the value starts in a row; the null flag is at offset - 2
// and the updated flag at offset - 1.
struct Field {
    std::string name;
    char type;
    uint32_t length, decimals, offset;
};

// Little-endian; the top byte is widened before the shift to stay out of the sign bit of int.
uint32_t get32(const uint8_t *p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

using Row = std::vector<uint8_t>;

// One SQL area as the engine drives it: two channels, the field table
// block, rows in the engine's layout.
class Area {
public:
    Area(VDBSQLDRIVER d) : driver(d) {
        // Argument 1 opens the channel for queries, argument 0 the one for commands. A refused
        // open gives a negative number, which is kept so that the destructor knows there is
        // nothing to close.
        first = int16_t(driver(0, VDB_SQL_OPEN_CHANNEL, 1, 0));
        second = int16_t(driver(0, VDB_SQL_OPEN_CHANNEL, 0, 0));
    }
    ~Area() {
        if (first > 0) driver(first, VDB_SQL_CLOSE_CHANNEL, 1, 0);
        if (second > 0) driver(second, VDB_SQL_CLOSE_CHANNEL, 0, 0);
        free_blocks();
    }

    // Runs the query as DBTOPDLL does; the columns are described. Result of
    // operation 3.
    int32_t query(const std::string &q, const std::string &where = "", const std::string &after = "") {
        // The handles are about to be overwritten, so the old blocks must go first. This also
        // drops the old field table, so rows fetched before no longer match it.
        free_blocks();
        query_h = text_block(q);
        where_h = text_block(where);
        after_h = text_block(after);
        // Makes sure that any text found afterwards comes from this query.
        clear_error();
        // The where handle travels in the low 32 bits of the parameter and the after-where handle
        // in the high 32.
        int32_t r = driver(first, VDB_SQL_QUERY, int32_t(query_h),
                           intptr_t(uint64_t(where_h) | uint64_t(after_h) << 32));
        // Emptied before the column count is asked for, so a failed query leaves no columns of the
        // one before.
        fields.clear();
        int32_t n = driver(first, VDB_SQL_COLUMN_COUNT, 0, 0);
        if (n <= 0) return r;
        field_table = VDBGLOBALALLOC(uint32_t(n) * VDB_SQL_ENTRY_SIZE);
        auto *ft = static_cast<uint8_t *>(VDBGLOBALLOCK(field_table));
        // The first value starts at 3, behind the delete mark and its two flag bytes.
        uint32_t offset = 3;
        for (int32_t i = 0; i < n; ++i) {
            uint8_t *e = ft + i * VDB_SQL_ENTRY_SIZE;
            driver(first, VDB_SQL_DESCRIBE, i, intptr_t(e));
            Field f{reinterpret_cast<char *>(e), char(e[VDB_SQL_ENTRY_TYPE]), get32(e + VDB_SQL_ENTRY_LENGTH),
                    uint32_t(e[VDB_SQL_ENTRY_DECIMALS] | e[VDB_SQL_ENTRY_DECIMALS + 1] << 8), offset};
            // The driver describes name, type, length and decimals; the place in the row is the
            // caller's to decide and is written little-endian.
            for (int k = 0; k < 4; ++k) e[VDB_SQL_ENTRY_OFFSET + k] = uint8_t(offset >> (8 * k));
            // Each field takes its length plus 3. Lengths 5 and 10 give offsets 3 and 11 and end
            // at 24, so the record length is 22.
            offset += f.length + 3;
            fields.push_back(f);
        }
        VDBGLOBALUNLOCK(field_table);
        record_length = offset - 2;  // 1 + sum(length + 3)
        return r;
    }

    bool fetch(Row &row) {
        // The fill byte is neither a blank nor zero, so a byte that the driver should have written
        // but did not stands out in the comparisons.
        row.assign(record_length + 1, 0xEE);
        return driver(first, VDB_SQL_FETCH, int32_t(field_table), intptr_t(row.data())) != 0;
    }
    // Reads from the current position to the end, so a second call without a new query gives
    // nothing.
    std::vector<Row> fetch_all() {
        std::vector<Row> rows;
        Row r;
        while (fetch(r)) rows.push_back(r);
        return rows;
    }

    // The name must match exactly, case included, as the driver described it.
    const Field &field(const std::string &name) const {
        for (auto &f : fields)
            if (f.name == name) return f;
        // Static because the caller gets a reference; ADD_FAILURE records the failure but does not
        // leave the test.
        static Field none{};
        ADD_FAILURE() << "no column " << name;
        return none;
    }
    // The full width with its padding, for tests that check alignment; text() trims it.
    std::string raw(const Row &r, const std::string &name) const {
        const Field &f = field(name);
        return std::string(reinterpret_cast<const char *>(r.data() + f.offset), f.length);
    }
    std::string text(const Row &r, const std::string &name) const {
        std::string s = raw(r, name);
        size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
        return a == std::string::npos ? "" : s.substr(a, b - a + 1);
    }
    double real(const Row &r, const std::string &name) const {
        double d;
        // Copied rather than read through a pointer, since a value's offset in the row need not be
        // aligned for a double.
        std::memcpy(&d, r.data() + field(name).offset, 8);
        return d;
    }
    bool is_null(const Row &r, const std::string &name) const { return r[field(name).offset - 2] != 0; }

    // Writes a value as the engine's field setters do and flags it updated.
    void set(Row &r, const std::string &name, const std::string &value) {
        const Field &f = field(name);
        std::string v = value;
        if (f.type == 'N') v.insert(0, f.length > v.size() ? f.length - v.size() : 0, ' ');
        v.resize(f.length, ' ');
        std::memcpy(r.data() + f.offset, v.data(), f.length);
        r[f.offset - 2] = 0;
        r[f.offset - 1] = 1;
    }
    // Only the flags change; the old value bytes stay, so a driver has to look at the null flag
    // before the value.
    void set_null(Row &r, const std::string &name) {
        r[field(name).offset - 2] = 1;
        r[field(name).offset - 1] = 1;
    }
    Row blank() const {
        // A blank is not zero, so the flag bytes must be cleared, or every field would count as
        // null and updated. R fields get zero bytes because eight blanks would be some other
        // number.
        Row r(record_length + 1, ' ');
        for (auto &f : fields) {
            r[f.offset - 2] = 0;
            r[f.offset - 1] = 0;
            if (f.type == 'R') std::memset(r.data() + f.offset, 0, 8);
        }
        return r;
    }

    // Sends one command on the second channel. It needs a query first, since the field table and
    // the three texts come from there. row is not const because insert and reread write the stored
    // row back into it.
    int32_t command(int16_t op, Row &row, const Row *previous, const std::string &table,
                    const std::vector<std::string> &key) {
        // No key columns are passed as handle 0, not as an empty block.
        VDBHANDLE k = key.empty() ? 0 : key_block(key);
        VDBSQLCOMMAND cmd{};
        cmd.table_name = table.c_str();
        cmd.row = row.data();
        cmd.unique_key = k;
        cmd.field_table = field_table;
        cmd.field_count = uint16_t(fields.size());
        cmd.query = query_h;
        cmd.where = where_h;
        cmd.after_where = after_h;
        cmd.previous_row = previous ? previous->data() : nullptr;
        // Cleared before the call, so a text found after it belongs to this command.
        clear_error();
        int32_t r = driver(second, op, 0, intptr_t(&cmd));
        if (k) VDBGLOBALFREE(k);
        return r;
    }

    VDBSQLDRIVER driver;
    // Negative means not open. A test that closes a channel itself sets it back to -1, so that the
    // destructor does not close it again.
    int16_t first = -1, second = -1;
    std::vector<Field> fields;
    uint32_t record_length = 0;

private:
    void free_blocks() {
        // Each handle is set to 0 after the free, so calling this again, from query() or the
        // destructor, frees nothing twice.
        for (VDBHANDLE *h : {&query_h, &where_h, &after_h, &field_table})
            if (*h) VDBGLOBALFREE(*h), *h = 0;
    }
    VDBHANDLE query_h = 0, where_h = 0, after_h = 0, field_table = 0;
};

// The connection texts as the engine hands them to the validator.
std::vector<char> connection(const std::string &type, const std::string &server, const std::string &user,
                             const std::string &database) {
    // Five slots of 32 bytes; the fourth stays empty here. At most 31 characters are copied into
    // the zeroed slot, so a NUL always remains, and a longer server or database path is cut.
    std::vector<char> c(160, 0);
    const std::string *t[5] = {&type, &server, &user, nullptr, &database};
    for (int k = 0; k < 5; ++k)
        if (t[k]) std::strncpy(c.data() + 32 * k, t[k]->c_str(), 31);
    return c;
}

class DriverTest : public ::testing::TestWithParam<Server>, protected ServerAccess {
protected:
    void SetUp() override {
        // Fetches the address and empties the text before any driver call can set it.
        sql_error_text();
        open_server(GetParam());
        // A fatal failure or a skip inside open_server() only leaves that function, so it has to
        // be checked here before the connection texts are built.
        if (HasFatalFailure() || IsSkipped()) return;
        if (GetParam() == Server::Sqlite)
            conn = connection("sqlite", "", "", file);
        else
            conn = connection("PostgreSQL", pg_dir, std::getenv("PGUSER") ? std::getenv("PGUSER") : "", "vdbtest");
        driver = VDBSQLDRIVERVALIDATOR()(conn.data());
        ASSERT_NE(driver, nullptr);
    }
    void TearDown() override { close_server(); }
    bool sqlite() const { return GetParam() == Server::Sqlite; }

    std::vector<char> conn;
    VDBSQLDRIVER driver = nullptr;
};

TEST_P(DriverTest, TenThousandRowsAreFetchedInFull) {
    exec("CREATE TABLE big (id INTEGER PRIMARY KEY, name VARCHAR(20), amount NUMERIC(10,2))");
    if (sqlite())
        exec("WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < 10000) "
             "INSERT INTO big SELECT n, 'row ' || n, n / 4.0 FROM g");
    else
        exec("INSERT INTO big SELECT n, 'row ' || n, n / 4.0 FROM generate_series(1, 10000) n");
    Area a(driver);
    ASSERT_GT(a.first, 0);
    ASSERT_EQ(a.query("SELECT id, name, amount FROM big", "", "ORDER BY id"), 1) << sql_error_text();
    // As the engine does it: a cache of 32 rows refilled while operation 13 says there are more.
    std::vector<Row> rows;
    Row r;
    do {
        // Leaves the loop at 32 rows or at the first failed fetch; the order of the two tests
        // keeps a row from being fetched and then dropped. 10000 rows make 312 full rounds and one
        // of 16.
        for (int slot = 0; slot < 32 && a.fetch(r); ++slot) rows.push_back(r);
    } while (a.driver(a.first, VDB_SQL_MORE, 0, 0));
    ASSERT_EQ(rows.size(), 10000u);
    // The end of a result is not an error, so no text may be left behind.
    EXPECT_STREQ(sql_error_text(), "");
    // The count alone would not notice one row delivered twice and another lost; the sum of the
    // ids, 50005000, does in nearly all such cases.
    long long sum = 0;
    for (auto &row : rows) sum += std::stoll(a.text(row, "id"));
    EXPECT_EQ(sum, 10000LL * 10001 / 2);
    EXPECT_EQ(a.text(rows[0], "name"), "row 1");
    EXPECT_EQ(a.raw(rows[0], "amount"), "        0.25");  // NUMERIC(10,2): 10 digits, sign and point
    EXPECT_EQ(a.text(rows[9999], "amount"), "2500.00");
    EXPECT_EQ(rows[9999][0], ' ');
    // Fetching past the end keeps answering 0.
    EXPECT_FALSE(a.fetch(r));
}

TEST_P(DriverTest, ColumnTypesMapToFieldTypes) {
    if (sqlite())
        exec("CREATE TABLE ty (c CHAR(5), v VARCHAR(12), t TEXT, i INTEGER, s SMALLINT, b BIGINT, "
             "n NUMERIC(8,3), d DATE, l BOOLEAN, r DOUBLE PRECISION, f REAL, ts TIMESTAMP)");
    else
        exec("CREATE TABLE ty (c CHAR(5), v VARCHAR(12), t TEXT, i INTEGER, s SMALLINT, b BIGINT, "
             "n NUMERIC(8,3), d DATE, l BOOLEAN, r DOUBLE PRECISION, f REAL, ts TIMESTAMP)");
    exec("INSERT INTO ty VALUES ('ab', 'hello', 'long text', -42, 7, 9000000000, -12.5, '2024-02-29', "
         + std::string(sqlite() ? "1" : "true") + ", 3.25, 0.5, '2024-02-29 13:14:15')");
    // The second row is all NULL, so each type is also checked for its flag and its blank form.
    exec("INSERT INTO ty VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
    Area a(driver);
    ASSERT_EQ(a.query("SELECT * FROM ty"), 1) << sql_error_text();
    struct Want {
        const char *name;
        char type;
        uint32_t length, decimals;
        const char *value;  // raw bytes of the first row (R: not compared here)
    };
    // Lengths leave room for the longest value of the type: 6 for -32768, 11 for -2147483648, 20
    // for a 64-bit integer. SQLite integers are 64-bit whatever the declared size, hence 20 there.
    // NUMERIC(8,3) takes 8 digits, sign and point. A null value means it is compared after the
    // loop or not in raw form.
    const Want want[] = {
        {"c", 'C', 5, 0, "ab   "},
        {"v", 'C', 12, 0, "hello       "},
        {"t", 'C', 254, 0, nullptr},
        {"i", 'N', sqlite() ? 20u : 11u, 0, nullptr},
        {"s", 'N', 6, 0, "     7"},
        {"b", 'N', 20, 0, "          9000000000"},
        {"n", 'N', 10, 3, "   -12.500"},
        {"d", 'D', 8, 0, "20240229"},
        {"l", 'L', 1, 0, "T"},
        {"r", 'R', 8, 0, nullptr},
        {"f", 'R', 8, 0, nullptr},
        {"ts", 'C', 26, 0, nullptr},
    };
    ASSERT_EQ(a.fields.size(), std::size(want));
    std::vector<Row> rows = a.fetch_all();
    ASSERT_EQ(rows.size(), 2u);
    for (size_t k = 0; k < std::size(want); ++k) {
        SCOPED_TRACE(want[k].name);
        EXPECT_EQ(a.fields[k].name, want[k].name);
        EXPECT_EQ(a.fields[k].type, want[k].type);
        EXPECT_EQ(a.fields[k].length, want[k].length);
        EXPECT_EQ(a.fields[k].decimals, want[k].decimals);
        if (want[k].value) {
            EXPECT_EQ(a.raw(rows[0], want[k].name), want[k].value);
        }
        EXPECT_FALSE(a.is_null(rows[0], want[k].name));
        // The NULL row: null flags, blank values, 0.0 for R.
        EXPECT_TRUE(a.is_null(rows[1], want[k].name));
        if (want[k].type == 'R') {
            // The bytes must be a real 0.0 even though the flag says NULL, as blanks would read as
            // some other number.
            EXPECT_EQ(a.real(rows[1], want[k].name), 0.0);
        } else {
            EXPECT_EQ(a.text(rows[1], want[k].name), "");
        }
    }
    EXPECT_EQ(a.text(rows[0], "t"), "long text");
    EXPECT_EQ(a.text(rows[0], "i"), "-42");
    EXPECT_EQ(a.real(rows[0], "r"), 3.25);
    EXPECT_EQ(a.real(rows[0], "f"), 0.5);
    // Only date and time to the second are compared; the field is 26 wide and may hold more behind
    // them.
    EXPECT_EQ(a.text(rows[0], "ts").substr(0, 19), "2024-02-29 13:14:15");
    // Expression columns: SQLite takes the type of the first value.
    ASSERT_EQ(a.query("SELECT count(*) AS k, 1.5 * 2 AS x FROM ty"), 1);
    // count(*) has no declared column type, so this checks that a type is still found for it.
    EXPECT_EQ(a.fields[0].type, 'N');
    EXPECT_EQ(a.fields[1].type, sqlite() ? 'R' : 'R');
}

TEST_P(DriverTest, NumbersAreRoundedAndOverflowShowsAsterisks) {
    exec("CREATE TABLE num (id INTEGER, n NUMERIC(5,2))");
    // The field is 7 wide, 5 digits plus sign and point. 1.235 rounds to 1.24, and -0.001 rounds
    // to zero and must lose its sign; 999.99 and -99.99 fit as they are.
    exec("INSERT INTO num VALUES (1, 1.235), (2, -0.001), (3, 999.99), (4, -99.99)");
    if (sqlite()) exec("INSERT INTO num VALUES (5, 123456.5)");  // SQLite does not enforce the precision
    Area a(driver);
    ASSERT_EQ(a.query("SELECT n FROM num ORDER BY id"), 1);
    auto rows = a.fetch_all();
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(a.raw(rows[0], "n"), sqlite() ? "   1.24" : "   1.24");
    EXPECT_EQ(a.raw(rows[1], "n"), "   0.00");
    EXPECT_EQ(a.raw(rows[2], "n"), " 999.99");
    EXPECT_EQ(a.raw(rows[3], "n"), " -99.99");
    if (sqlite()) {
        // 123456.50 needs 9 characters and the field has 7. The field is filled with asterisks, so
        // a cut number cannot pass for a real one.
        EXPECT_EQ(a.raw(rows[4], "n"), "*******");
    }
}

TEST_P(DriverTest, UpdatesAndDeletesByATwoColumnKey) {
    exec("CREATE TABLE kv (a INTEGER NOT NULL, b VARCHAR(10) NOT NULL, v VARCHAR(30), q NUMERIC(6,2), "
         "PRIMARY KEY (a, b))");
    exec("INSERT INTO kv VALUES (1, 'x', 'one x', 1), (1, 'y', 'one y', 2), (2, 'x', 'two x', 3)");
    Area a(driver);
    ASSERT_GT(a.second, 0);
    ASSERT_EQ(a.query("SELECT a, b, v, q FROM kv ORDER BY a, b"), 1);
    auto rows = a.fetch_all();
    ASSERT_EQ(rows.size(), 3u);

    // Update (1, 'y'): only the flagged column is sent; the key comes from the previous record.
    Row before = rows[1], row = rows[1];
    a.set(row, "v", "changed");
    a.set(row, "q", "12,5");  // a decimal comma is read as a point
    // The key names are in upper case while the columns are in lower case, so names are matched
    // without regard to case.
    ASSERT_EQ(a.command(VDB_SQL_UPDATE, row, &before, "kv", {"A", "B"}), 1) << sql_error_text();
    // PostgreSQL prints a NUMERIC(6,2) with its two decimals, SQLite prints the number as stored,
    // so the expected texts differ while the values are the same.
    EXPECT_EQ(column("SELECT v || '/' || CAST(q AS TEXT) FROM kv ORDER BY a, b"),
              (std::vector<std::string>{"one x/1" + std::string(sqlite() ? "" : ".00"), "changed/12.5" + std::string(sqlite() ? "" : "0"),
                                        "two x/3" + std::string(sqlite() ? "" : ".00")}));

    // Changing a key column: the row is found by the key as it was read.
    before = rows[2];
    row = rows[2];
    a.set(row, "b", "z");
    // The row must be looked up with b = 'x' from the previous record and given 'z'. A lookup with
    // the new value would find nothing.
    ASSERT_EQ(a.command(VDB_SQL_UPDATE, row, &before, "kv", {"a", "b"}), 1) << sql_error_text();
    EXPECT_EQ(column("SELECT b FROM kv WHERE a = 2"), std::vector<std::string>{"z"});

    // Nothing flagged or changed: success without a statement. A value written
    // through the buffer without its flag is still sent.
    Row untouched = rows[0];
    EXPECT_EQ(a.command(VDB_SQL_UPDATE, untouched, &untouched, "kv", {"a", "b"}), 1);
    Row direct = rows[0];
    // Overwrites "one x" and one blank, and leaves the updated flag at 0, so only the comparison
    // with the previous row can reveal the change.
    std::memcpy(direct.data() + a.field("v").offset, "direct", 6);
    ASSERT_EQ(a.command(VDB_SQL_UPDATE, direct, &rows[0], "kv", {"a", "b"}), 1) << sql_error_text();
    EXPECT_EQ(column("SELECT v FROM kv WHERE a = 1 AND b = 'x'"), std::vector<std::string>{"direct"});

    // A key that matches two rows changes nothing.
    row = rows[0];
    a.set(row, "v", "both");
    // a = 1 fits both (1, 'x') and (1, 'y'). The command answers 0, and the count below shows that
    // neither row kept the new value.
    EXPECT_EQ(a.command(VDB_SQL_UPDATE, row, &rows[0], "kv", {"a"}), 0);
    EXPECT_NE(std::string(sql_error_text()).find("matches 2 rows"), std::string::npos) << sql_error_text();
    EXPECT_EQ(column("SELECT count(*) FROM kv WHERE v = 'both'"), std::vector<std::string>{"0"});

    // Delete by the row as read: (1, 'y') although the buffer's key now says (1, 'x').
    Row moved = rows[1];
    a.set(moved, "b", "x");
    // A delete by the buffer's key would have removed (1, 'x'); the query below shows that this
    // row is still there.
    ASSERT_EQ(a.command(VDB_SQL_DELETE, moved, &rows[1], "kv", {"a", "b"}), 1) << sql_error_text();
    EXPECT_EQ(column("SELECT b FROM kv WHERE a = 1"), std::vector<std::string>{"x"});

    // Delete (1, 'x'); a second delete finds no row.
    ASSERT_EQ(a.command(VDB_SQL_DELETE, rows[0], nullptr, "kv", {"a", "b"}), 1) << sql_error_text();
    EXPECT_EQ(column("SELECT count(*) FROM kv"), std::vector<std::string>{"1"});
    // A delete that finds no row is a failure with a text, not a silent success.
    EXPECT_EQ(a.command(VDB_SQL_DELETE, rows[0], nullptr, "kv", {"a", "b"}), 0);
    EXPECT_NE(std::string(sql_error_text()).find("no longer exists"), std::string::npos);

    // Missing or unknown key, a value that is no number: refused with a text, nothing sent.
    EXPECT_EQ(a.command(VDB_SQL_DELETE, rows[1], nullptr, "kv", {}), 0);
    EXPECT_STRNE(sql_error_text(), "");
    EXPECT_EQ(a.command(VDB_SQL_DELETE, rows[1], nullptr, "kv", {"nope"}), 0);
    EXPECT_NE(std::string(sql_error_text()).find("nope"), std::string::npos);
    row = rows[1];
    a.set(row, "q", "12x");
    EXPECT_EQ(a.command(VDB_SQL_UPDATE, row, &rows[1], "kv", {"a", "b"}), 0);
    EXPECT_NE(std::string(sql_error_text()).find("q"), std::string::npos);
}

TEST_P(DriverTest, QuotesAndSemicolonsAreStoredAsTheyAre) {
    exec("CREATE TABLE \"odd \"\"t\"\" x\" (id INTEGER PRIMARY KEY, \"na\"\"me\" VARCHAR(60))");
    exec("CREATE TABLE victim (id INTEGER)");
    Area a(driver);
    // The table is empty, so the answer is 0, but the columns are described and the insert below
    // needs that field table.
    ASSERT_EQ(a.query("SELECT * FROM \"odd \"\"t\"\" x\""), 0);
    ASSERT_EQ(a.fields.size(), 2u);
    EXPECT_EQ(a.fields[1].name, "na\"me");
    // Holds a single quote, a double quote, a semicolon, a comment start and a backslash, each of
    // which could end or change a statement if the value were pasted into it.
    const std::string nasty = "O'Brien\"; DROP TABLE victim; --'); \\";
    Row row = a.blank();
    a.set(row, "id", "1");
    a.set(row, "na\"me", nasty);
    // The table name is handed over already quoted, as it would stand in SQL. The column name
    // comes unquoted from the description, so quoting it is left to the driver.
    ASSERT_EQ(a.command(VDB_SQL_INSERT, row, nullptr, "\"odd \"\"t\"\" x\"", {}), 1) << sql_error_text();
    EXPECT_EQ(column("SELECT \"na\"\"me\" FROM \"odd \"\"t\"\" x\""), std::vector<std::string>{nasty});
    // If the table had been dropped, this query would fail instead of giving 0.
    EXPECT_EQ(column("SELECT count(*) FROM victim"), std::vector<std::string>{"0"});

    // The value as a key: update and delete find the row by it.
    exec("CREATE TABLE k (name VARCHAR(60) PRIMARY KEY, n INTEGER)");
    // The single quotes are doubled only because this is an SQL literal; the stored value equals
    // nasty, as the comparison below confirms.
    exec("INSERT INTO k VALUES ('" + std::string("O''Brien\"; DROP TABLE victim; --''); \\") + "', 1)");
    ASSERT_EQ(a.query("SELECT name, n FROM k"), 1);
    auto rows = a.fetch_all();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(a.text(rows[0], "name"), nasty);
    row = rows[0];
    a.set(row, "n", "2");
    ASSERT_EQ(a.command(VDB_SQL_UPDATE, row, &rows[0], "k", {"name"}), 1) << sql_error_text();
    // Table and key are in upper case here and must still find the lower-case names.
    ASSERT_EQ(a.command(VDB_SQL_DELETE, row, nullptr, "K", {"NAME"}), 1) << sql_error_text();
    EXPECT_EQ(column("SELECT count(*) FROM k"), std::vector<std::string>{"0"});
    EXPECT_EQ(column("SELECT count(*) FROM victim"), std::vector<std::string>{"0"});
}

TEST_P(DriverTest, NullsTravelThroughTheNullFlag) {
    exec("CREATE TABLE nl (id INTEGER PRIMARY KEY, c VARCHAR(10), n NUMERIC(6,1), d DATE, l BOOLEAN, r DOUBLE PRECISION)");
    exec("INSERT INTO nl (id, c) VALUES (1, 'x')");
    Area a(driver);
    ASSERT_EQ(a.query("SELECT * FROM nl"), 1);
    auto rows = a.fetch_all();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(a.is_null(rows[0], "c"));
    for (const char *c : {"n", "d", "l", "r"}) EXPECT_TRUE(a.is_null(rows[0], c)) << c;

    // Update to NULL, and from NULL to values.
    Row row = rows[0];
    // Here the null flag has to win, since the bytes of "x" are still in the field.
    a.set_null(row, "c");
    a.set(row, "n", "-3.5");
    a.set(row, "d", "19991231");
    a.set(row, "l", "F");
    ASSERT_EQ(a.command(VDB_SQL_UPDATE, row, &rows[0], "nl", {"id"}), 1) << sql_error_text();
    EXPECT_EQ(column("SELECT c FROM nl"), std::vector<std::string>{"NULL"});
    // The field holds 19991231 without separators; the driver has to turn it into a date the
    // server reads as 1999-12-31.
    EXPECT_EQ(column("SELECT d FROM nl"), std::vector<std::string>{"1999-12-31"});
    ASSERT_EQ(a.query("SELECT * FROM nl"), 1);
    rows = a.fetch_all();
    EXPECT_TRUE(a.is_null(rows[0], "c"));
    EXPECT_EQ(a.raw(rows[0], "n"), "    -3.5");
    EXPECT_EQ(a.raw(rows[0], "d"), "19991231");
    EXPECT_EQ(a.raw(rows[0], "l"), "F");

    // Insert: a null flag sends NULL, blank N, D and L are left to the defaults.
    exec("CREATE TABLE dn (id INTEGER PRIMARY KEY, c VARCHAR(5), n INTEGER DEFAULT 7, d DATE)");
    ASSERT_EQ(a.query("SELECT * FROM dn"), 0);
    // n and d stay blank without a flag, so they are left out of the insert and n takes its
    // default 7. c is flagged null, which is sent.
    row = a.blank();
    a.set(row, "id", "5");
    a.set_null(row, "c");
    ASSERT_EQ(a.command(VDB_SQL_INSERT, row, nullptr, "dn", {}), 1) << sql_error_text();
    // Joining with NULL gives NULL for the whole text, so each column that may be NULL is replaced
    // first.
    EXPECT_EQ(column("SELECT coalesce(c, 'NULL') || ' ' || CAST(n AS TEXT) || ' ' || coalesce(CAST(d AS TEXT), 'NULL') FROM dn"),
              std::vector<std::string>{"NULL 7 NULL"});
    // The stored row comes back into the record: the default 7.
    EXPECT_EQ(a.text(row, "n"), "7");
}

TEST_P(DriverTest, InsertWritesGeneratedKeysBack) {
    exec(sqlite() ? "CREATE TABLE g (id INTEGER PRIMARY KEY AUTOINCREMENT, name VARCHAR(10))"
                  : "CREATE TABLE g (id SERIAL PRIMARY KEY, name VARCHAR(10))");
    Area a(driver);
    ASSERT_EQ(a.query("SELECT id, name FROM g"), 0);
    for (const char *name : {"first", "second"}) {
        // The id stays blank and unflagged, so the server generates it. It must then be written
        // back into the row, or the cached row would have no key for a later update.
        Row row = a.blank();
        a.set(row, "name", name);
        ASSERT_EQ(a.command(VDB_SQL_INSERT, row, nullptr, "g", {}), 1) << sql_error_text();
        EXPECT_EQ(a.text(row, "id"), name[0] == 'f' ? "1" : "2");
    }
    // A failing insert: the server's text.
    Row row = a.blank();
    // The id 1 is taken by the first insert, so the primary key refuses this one.
    a.set(row, "id", "1");
    a.set(row, "name", "dup");
    EXPECT_EQ(a.command(VDB_SQL_INSERT, row, nullptr, "g", {}), 0);
    EXPECT_NE(std::string(sql_error_text()).find(sqlite() ? "UNIQUE" : "duplicate key"), std::string::npos)
        << sql_error_text();
}

TEST_P(DriverTest, QueryWithWhereAndAfterWhereTexts) {
    exec("CREATE TABLE w (id INTEGER)");
    exec("INSERT INTO w VALUES (1), (2), (3), (4), (5), (6)");
    Area a(driver);
    // Where text without the keyword: ids 3 to 6 remain, and the descending order with a limit of
    // 3 gives 6, 5, 4.
    ASSERT_EQ(a.query("SELECT id FROM w", "id > 2", "ORDER BY id DESC LIMIT 3"), 1) << sql_error_text();
    auto rows = a.fetch_all();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(a.text(rows[0], "id"), "6");
    EXPECT_EQ(a.text(rows[2], "id"), "4");
    // Here the text already begins with WHERE, and the keyword must not be put in twice.
    ASSERT_EQ(a.query("SELECT id FROM w", "WHERE id = 2", ""), 1) << sql_error_text();
    EXPECT_EQ(a.fetch_all().size(), 1u);
    // A closing semicolon and a comment after it do not count as a second statement.
    ASSERT_EQ(a.query("SELECT id FROM w; -- a note\n"), 1) << sql_error_text();
    EXPECT_EQ(a.fetch_all().size(), 6u);
    // No rows: 0 without an error, the columns still described.
    EXPECT_EQ(a.query("SELECT id FROM w", "id > 100"), 0);
    EXPECT_STREQ(sql_error_text(), "");
    EXPECT_EQ(a.fields.size(), 1u);
    Row r;
    EXPECT_FALSE(a.fetch(r));
    EXPECT_EQ(a.driver(a.first, VDB_SQL_MORE, 0, 0), 0);
}

TEST_P(DriverTest, AFailingQueryGivesTheServersText) {
    Area a(driver);
    EXPECT_EQ(a.query("SELECT * FROM no_such_table"), 0);
    EXPECT_NE(std::string(sql_error_text()).find("no_such_table"), std::string::npos) << sql_error_text();
    EXPECT_EQ(a.query("SELEC 1"), 0);
    EXPECT_STRNE(sql_error_text(), "");
    // Two statements are refused rather than partly run.
    exec("CREATE TABLE two (id INTEGER)");
    // The query as a whole is refused, so neither part runs; the count below would fail if the
    // table were gone.
    EXPECT_EQ(a.query("SELECT 1; DROP TABLE two"), 0);
    EXPECT_STRNE(sql_error_text(), "");
    EXPECT_EQ(column("SELECT count(*) FROM two"), std::vector<std::string>{"0"});
    // The channel still works afterwards.
    EXPECT_EQ(a.query("SELECT 1 AS one"), 1) << sql_error_text();
}

TEST_P(DriverTest, RereadRefreshesTheCachedRow) {
    exec("CREATE TABLE rr (id INTEGER PRIMARY KEY, v VARCHAR(10))");
    exec("INSERT INTO rr VALUES (1, 'old'), (2, 'two')");
    Area a(driver);
    ASSERT_EQ(a.query("SELECT id, v FROM rr", "", "ORDER BY id"), 1);
    auto rows = a.fetch_all();
    ASSERT_EQ(rows.size(), 2u);
    // Changes the row behind the back of the fetched copy, which still says 'old'.
    exec("UPDATE rr SET v = 'new' WHERE id = 1");
    EXPECT_EQ(a.command(VDB_SQL_REREAD, rows[0], nullptr, "rr", {"id"}), 1) << sql_error_text();
    EXPECT_EQ(a.text(rows[0], "v"), "new");
    EXPECT_EQ(rows[0][0], ' ');
    exec("DELETE FROM rr WHERE id = 2");
    // The row no longer exists on the server, and the driver shows this by setting the delete mark
    // in the first byte.
    a.command(VDB_SQL_REREAD, rows[1], nullptr, "rr", {"id"});
    EXPECT_EQ(rows[1][0], '*');
}

TEST_P(DriverTest, CommandsWhileAQueryIsOpen) {
    exec("CREATE TABLE open_q (id INTEGER PRIMARY KEY, v INTEGER)");
    if (sqlite())
        exec("WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < 100) "
             "INSERT INTO open_q SELECT n, 0 FROM g");
    else
        exec("INSERT INTO open_q SELECT n, 0 FROM generate_series(1, 100) n");
    Area a(driver);
    ASSERT_EQ(a.query("SELECT id, v FROM open_q ORDER BY id"), 1);
    std::vector<Row> rows;
    Row r;
    // Stops after 10 of 100 rows, so the query on the first channel is still open when the update
    // goes through the second.
    for (int k = 0; k < 10 && a.fetch(r); ++k) rows.push_back(r);
    Row changed = rows[4];
    a.set(changed, "v", "9");
    // The open read must not block this write, and the write must not cut the read short: the
    // remaining 90 rows are fetched below.
    ASSERT_EQ(a.command(VDB_SQL_UPDATE, changed, &rows[4], "open_q", {"id"}), 1) << sql_error_text();
    EXPECT_EQ(column("SELECT v FROM open_q WHERE id = 5"), std::vector<std::string>{"9"});
    while (a.fetch(r)) rows.push_back(r);
    EXPECT_EQ(rows.size(), 100u);
    EXPECT_EQ(a.text(rows.back(), "id"), "100");
}

TEST_P(DriverTest, DroppingAResultMidwayLeavesTheChannelUsable) {
    Area a(driver);
    const std::string big = sqlite() ? "WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < 1000000) "
                                       "SELECT n, 'some padding text' AS pad FROM g"
                                     : "SELECT n, repeat('x', 200) AS pad FROM generate_series(1, 3000000) n";
    ASSERT_EQ(a.query(big), 1) << sql_error_text();
    Row r;
    for (int k = 0; k < 50; ++k) ASSERT_TRUE(a.fetch(r));
    auto t0 = std::chrono::steady_clock::now();
    // Far more rows are left than the 50 that were read. The time limit checks that dropping them
    // does not take as long as a stalled channel would.
    a.driver(a.first, VDB_SQL_DROP_RESULT, 0, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_FALSE(a.fetch(r));
    EXPECT_EQ(a.driver(a.first, VDB_SQL_MORE, 0, 0), 0);
    // The columns go with the result, so the count is 0 until the next query.
    EXPECT_EQ(a.driver(a.first, VDB_SQL_COLUMN_COUNT, 0, 0), 0);
    ASSERT_EQ(a.query("SELECT 7 AS seven"), 1) << sql_error_text();
    auto rows = a.fetch_all();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(a.text(rows[0], "seven"), "7");
}

TEST_P(DriverTest, ChannelsAndValidator) {
    VDBSQLVALIDATOR v = VDBSQLDRIVERVALIDATOR();
    // The type is compared without regard to case, and an unknown type gives null.
    EXPECT_NE(v(connection("SqLiTe", "", "", "x").data()), nullptr);
    EXPECT_NE(v(connection("postgresql", "", "", "x").data()), nullptr);
    EXPECT_EQ(v(connection("ORACLE", "", "", "x").data()), nullptr);
    EXPECT_EQ(v(connection("", "", "", "").data()), nullptr);
    // A closed or unknown channel answers 0 with a text for the reporting operations.
    Area a(v(conn.data()));
    int16_t ch = a.first;
    ASSERT_GT(ch, 0);
    a.driver(ch, VDB_SQL_CLOSE_CHANNEL, 1, 0);
    // The channel is already closed; -1 keeps the destructor of a from closing it a second time.
    // ch still holds the number for the checks below.
    a.first = -1;
    clear_error();
    EXPECT_EQ(a.driver(ch, VDB_SQL_QUERY, 0, 0), 0);
    EXPECT_STRNE(sql_error_text(), "");
    EXPECT_EQ(a.driver(999, VDB_SQL_COLUMN_COUNT, 0, 0), 0);
    // A connection that cannot be made: a negative channel and the reason.
    VDBSQLDRIVER bad = v(sqlite() ? connection("SQLITE", "", "", dir + "/missing.db").data()
                                  : connection("POSTGRESQL", "/tmp/vdbnone", "", "vdbtest").data());
    clear_error();
    EXPECT_LT(bad(0, VDB_SQL_OPEN_CHANNEL, 1, 0), 0);
    EXPECT_STRNE(sql_error_text(), "");
    // SQLite creates a lacking database file by default when it opens one, so this checks that the
    // driver does not leave an empty file at a mistyped path.
    EXPECT_FALSE(sqlite() && std::filesystem::exists(dir + "/missing.db"));
}

TEST(Registration, OneCallInstallsTheValidator) {
    VDBHANDLE env = 0;
    ASSERT_EQ(DBINITDLL(4, 0, 0, 1, 8, 0, 0, &env), 0);
    VDBSQLVALIDATOR v = VDBSQLREGISTERDRIVERS(env);
    EXPECT_EQ(v, VDBSQLDRIVERVALIDATOR());
    // The setter returns the validator it replaces, so passing null reads back what the
    // registration installed.
    EXPECT_EQ(DBSETSQLVALIDDLL(env, nullptr), v);  // the one the environment held
    DBTHEENDDLL(&env);
}

TEST(SqliteDriver, TextsAreStoredAsUtf8) {
    vdb::test::ScratchDir dir("vdbsq");
    ASSERT_TRUE(dir.ok());
    std::string file = dir / "u.db";
    sqlite3 *db = nullptr;
    // A connection of the test's own, past the driver, so that the bytes in the file can be set
    // and read without any conversion.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE u (id INTEGER PRIMARY KEY, s VARCHAR(10)); "
                               "INSERT INTO u VALUES (1, 'Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xE4\xB8\xAD')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    {
        Area a(VDBSQLDRIVERVALIDATOR()(connection("SQLITE", "", "", file).data()));
        ASSERT_EQ(a.query("SELECT id, s FROM u"), 1);
        auto rows = a.fetch_all();
        ASSERT_EQ(rows.size(), 1u);
        // The engine's side uses one byte per character: the euro sign is 0x80 there, and a
        // character without a place in Windows-1252 becomes a question mark.
        EXPECT_EQ(a.text(rows[0], "s"), "Gr\xFC\xDF \x80 ?");  // Windows-1252; no form for the last one
        Row row = rows[0];
        // Windows-1252 bytes again, which must arrive in the file as UTF-8: C4 becomes C3 84, and
        // 80 becomes E2 82 AC.
        a.set(row, "s", "\xC4pfel \x80");
        ASSERT_EQ(a.command(VDB_SQL_UPDATE, row, &rows[0], "u", {"id"}), 1) << sql_error_text();
    }
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT s FROM u", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)), "\xC3\x84pfel \xE2\x82\xAC");
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST(SqliteDriver, AFieldTableOffTheRowLayoutIsRefused) {
    vdb::test::ScratchDir dir("vdbsq");
    ASSERT_TRUE(dir.ok());
    std::string file = dir / "f.db";
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE f (a VARCHAR(4), b VARCHAR(4)); INSERT INTO f VALUES ('x', 'y')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    // There is no fixture here, so the address of the error text is fetched before the driver is
    // used.
    sql_error_text();
    VDBSQLDRIVER d = VDBSQLDRIVERVALIDATOR()(connection("SQLITE", "", "", file).data());
    Area a(d);
    ASSERT_EQ(a.query("SELECT a, b FROM f"), 1);
    // An engine that put the second value 1000 bytes further than the layout says.
    VDBHANDLE ft = VDBGLOBALALLOC(2 * VDB_SQL_ENTRY_SIZE);
    auto *e = static_cast<uint8_t *>(VDBGLOBALLOCK(ft));
    // Names, types and lengths are the driver's own, so the offsets set below are the only thing
    // that differs from a proper table.
    for (int i = 0; i < 2; ++i) d(a.first, VDB_SQL_DESCRIBE, i, intptr_t(e + i * VDB_SQL_ENTRY_SIZE));
    e[VDB_SQL_ENTRY_OFFSET] = 3;
    // 0x03F2 is 1010. With 4 characters in the first field the second value belongs at 3 + 4 + 3 =
    // 10.
    e[VDB_SQL_ENTRY_SIZE + VDB_SQL_ENTRY_OFFSET] = 0xF2;
    e[VDB_SQL_ENTRY_SIZE + VDB_SQL_ENTRY_OFFSET + 1] = 0x03;
    VDBGLOBALUNLOCK(ft);
    // Sized for the proper layout: 1 + 7 + 7 is 15, and one more byte. A value written at 1010
    // would land far outside.
    std::vector<uint8_t> row(16, 0);
    clear_error();
    // The 0 alone would look like the end of the result, so the text is checked as well.
    EXPECT_EQ(d(a.first, VDB_SQL_FETCH, int32_t(ft), intptr_t(row.data())), 0);
    EXPECT_STRNE(sql_error_text(), "");
    VDBGLOBALFREE(ft);
}

// The server stops in the middle of a result and of commands: error codes
// and the server's text, never a crash or a hang; once it is back, the next
// query connects again.
TEST(PostgresDriver, ADroppedConnectionGivesAnError) {
    const char *pg = std::getenv("VDB_PG_DIR");
    const char *stop = std::getenv("VDB_PG_STOP");
    const char *start = std::getenv("VDB_PG_START");
    // Both commands are needed besides the directory, because the test stops and starts the server
    // itself.
    if (!pg || !stop || !start) GTEST_SKIP() << "no PostgreSQL cluster (run under scripts/pg_test_server.sh)";
    sql_error_text();
    alarm(120);  // a hang fails the run instead of blocking it
    VDBSQLDRIVER d = VDBSQLDRIVERVALIDATOR()(connection("POSTGRESQL", pg, std::getenv("PGUSER"), "vdbtest").data());
    {
        // An empty connection string makes libpq take its settings from the environment and its
        // defaults.
        PGconn *c = PQconnectdb("");
        PQclear(PQexec(c, "DROP TABLE IF EXISTS drop_t; CREATE TABLE drop_t (id INTEGER PRIMARY KEY, v INTEGER); "
                          "INSERT INTO drop_t VALUES (1, 0)"));
        PQfinish(c);
    }
    Area a(d);
    ASSERT_GT(a.first, 0);
    ASSERT_GT(a.second, 0);
    // A result far larger than any socket buffer, so the server is still sending.
    ASSERT_EQ(a.query("SELECT g AS id, repeat('x', 200) AS pad FROM generate_series(1, 3000000) g"), 1)
        << sql_error_text();
    Row r, first_row;
    ASSERT_TRUE(a.fetch(first_row));
    // With the first row this makes 100 rows read before the server stops, which is where the 100
    // in the limit below comes from.
    for (int k = 0; k < 99; ++k) ASSERT_TRUE(a.fetch(r));
    ASSERT_EQ(std::system(stop), 0);
    auto t0 = std::chrono::steady_clock::now();
    size_t more = 0;
    while (a.fetch(r)) ++more;
    EXPECT_LT(more, 3000000u - 100u);
    EXPECT_STRNE(sql_error_text(), "") << "a dropped result must leave the server's text";
    EXPECT_EQ(a.driver(a.first, VDB_SQL_MORE, 0, 0), 0);

    // Commands and queries on the dead connections fail with a text.
    Row changed = first_row;
    a.set(changed, "pad", "y");
    EXPECT_EQ(a.command(VDB_SQL_UPDATE, changed, &first_row, "drop_t", {"id"}), 0);
    EXPECT_STRNE(sql_error_text(), "");
    EXPECT_EQ(a.command(VDB_SQL_DELETE, first_row, nullptr, "drop_t", {"id"}), 0);
    EXPECT_STRNE(sql_error_text(), "");
    ASSERT_EQ(a.query("SELECT id, v FROM drop_t"), 0);
    EXPECT_STRNE(sql_error_text(), "");
    // Covers everything since the stop: the rest of the fetches, two commands and a query must
    // fail quickly, not wait for a long timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
    // A new channel cannot be opened while the server is down.
    clear_error();
    EXPECT_LT(d(0, VDB_SQL_OPEN_CHANNEL, 1, 0), 0);
    EXPECT_STRNE(sql_error_text(), "");

    ASSERT_EQ(std::system(start), 0);
    // The same Area is used without reopening its channels, so the driver has to connect again on
    // its own, here on the first channel and for the update below on the second.
    ASSERT_EQ(a.query("SELECT id, v FROM drop_t"), 1) << sql_error_text();
    auto rows = a.fetch_all();
    ASSERT_EQ(rows.size(), 1u);
    changed = rows[0];
    a.set(changed, "v", "5");
    EXPECT_EQ(a.command(VDB_SQL_UPDATE, changed, &rows[0], "drop_t", {"id"}), 1) << sql_error_text();
    // Cancels the timer, or it would end the process during a later test.
    alarm(0);
}

// Runs every DriverTest case once for each server, with names made by server_name.
INSTANTIATE_TEST_SUITE_P(Servers, DriverTest, ::testing::Values(Server::Sqlite, Server::Postgres),
                         vdbtest::server_name);

}  // namespace
