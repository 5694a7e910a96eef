// SQL areas through the exports, against a driver held in this test that
// serves rows from memory and records the operations it is asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "veldadb.h"

namespace {

// ---- The driver --------------------------------------------------------------

struct FakeServer {
    int rows = 0;                  // rows of the result: ID 1..rows, NAME "Nn"
    int cursor = 0;                // next row to fetch
    // Channels are numbered in the order they are opened and a number is not reused after a close,
    // so after a reset the first area gets 1 and 2, which the channel test relies on.
    int next_channel = 1;
    // Refuses only opens with argument 0; the first channel, opened with argument 1, still
    // succeeds, so the engine is left with one channel that it has to give back.
    bool fail_second_open = false;
    int32_t command_result = 1;    // result of 10, 11, 12
    std::vector<int> ops;          // every operation, in order
    // Texts that came with the latest query; each query operation overwrites both, even one that
    // then fails.
    std::string where, after_where;
    std::vector<std::string> commands;  // "12 ID NAME" with the row's values
    // Opens minus closes. TearDown expects 0, so every test also checks that no channel is left
    // open.
    int channels_open = 0;
};
// Global because the driver is a plain function pointer and gets no context argument. SetUp
// replaces the whole object, so nothing carries over between tests.
FakeServer g;

// Reads a little-endian number: bytes 0B 00 00 00 give 11. The top byte is widened before the
// shift because a value of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t get32(const uint8_t *p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }
// A zero handle stands for an absent text and reads as an empty string. The result is a copy, so
// later changes to the block do not alter what a test compares.
std::string text_of(VDBHANDLE h) { return h ? static_cast<const char *>(VDBGLOBALLOCK(h)) : ""; }

// Columns: ID N 5, NAME C 10.
void put_value(uint8_t *row, const uint8_t *fields, int col, const std::string &v) {
    const uint8_t *e = fields + col * VDB_SQL_ENTRY_SIZE;
    uint32_t off = get32(e + VDB_SQL_ENTRY_OFFSET), len = get32(e + VDB_SQL_ENTRY_LENGTH);
    // Blanks the full width first, so a shorter value leaves nothing behind from the row that used
    // the buffer before.
    std::memset(row + off, ' ', len);
    // ID is right-aligned: "7" in a field of 5 goes to off + 4. The value must not be longer than
    // the field, or the start would fall before it; NAME is cut to the width instead.
    if (col == 0) std::memcpy(row + off + len - v.size(), v.data(), v.size());
    else std::memcpy(row + off, v.data(), std::min<size_t>(v.size(), len));
    // The two bytes before a value are its flags, null at off - 2 and updated at off - 1. A row
    // coming from the server has both clear.
    row[off - 2] = row[off - 1] = 0;
}

std::string get_value(const uint8_t *row, const uint8_t *fields, int col) {
    const uint8_t *e = fields + col * VDB_SQL_ENTRY_SIZE;
    uint32_t off = get32(e + VDB_SQL_ENTRY_OFFSET), len = get32(e + VDB_SQL_ENTRY_LENGTH);
    std::string s(reinterpret_cast<const char *>(row + off), len);
    // On an all-blank field the search gives npos, so this erase empties the string, and the next
    // one starts at npos + 1, which is 0, and is harmless.
    s.erase(0, s.find_first_not_of(' '));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// Stands in for a server. The meaning of argument and parameter changes with the operation: a
// column number, a text handle, a field table handle or a pointer. The channel number is ignored,
// so both channels see the same rows.
int32_t fake_driver(int16_t, int16_t op, int32_t argument, intptr_t parameter) {
    // Recorded before anything is decided, so operations that are refused or unknown to the switch
    // appear in the list too.
    g.ops.push_back(op);
    switch (op) {
    case VDB_SQL_OPEN_CHANNEL:
        // Argument 0 asks for the second channel, the one for commands; argument 1 asks for the
        // first.
        if (argument == 0 && g.fail_second_open) {
            DBSQLERROR("no second connection");
            return -1;
        }
        ++g.channels_open;
        return g.next_channel++;
    case VDB_SQL_CLOSE_CHANNEL: --g.channels_open; return 0;
    case VDB_SQL_QUERY: {
        std::string q = text_of(VDBHANDLE(argument));
        // Two handles share one parameter, the where text in the low 32 bits and the after-where
        // text in the high 32.
        g.where = text_of(VDBHANDLE(uint64_t(parameter) & 0xFFFFFFFF));
        g.after_where = text_of(VDBHANDLE(uint64_t(parameter) >> 32));
        // Returns 0 just as an empty result does; the error text is what tells the two apart.
        if (q == "BROKEN") {
            DBSQLERROR("syntax error at BROKEN");
            return 0;
        }
        g.cursor = 0;
        return g.rows > 0;
    }
    case VDB_SQL_COLUMN_COUNT: return 2;
    // Fills one field table entry. Only the lowest length byte is written, which is enough for 5
    // and 10, so the upper three must already be zero when get32 reads them. The value offset is
    // left to the engine.
    case 5: {
        auto *e = reinterpret_cast<uint8_t *>(parameter);
        std::strcpy(reinterpret_cast<char *>(e), argument == 0 ? "ID" : "NAME");
        e[VDB_SQL_ENTRY_TYPE] = argument == 0 ? 'N' : 'C';
        e[VDB_SQL_ENTRY_LENGTH] = argument == 0 ? 5 : 10;
        return 0;
    }
    case VDB_SQL_FETCH: {
        // Past the last row the buffer is not touched and the cursor stays, so repeated fetches
        // keep answering 0.
        if (g.cursor >= g.rows) return 0;
        auto *row = reinterpret_cast<uint8_t *>(parameter);
        auto *fields = static_cast<uint8_t *>(VDBGLOBALLOCK(VDBHANDLE(argument)));
        // Advanced before the values are written, so the first fetch delivers ID 1 and NAME "N1".
        ++g.cursor;
        // A blank in the first byte marks a row that is not deleted.
        row[0] = ' ';
        put_value(row, fields, 0, std::to_string(g.cursor));
        put_value(row, fields, 1, "N" + std::to_string(g.cursor));
        return 1;
    }
    case VDB_SQL_MORE: return g.cursor < g.rows;
    case VDB_SQL_DELETE: case VDB_SQL_INSERT: case VDB_SQL_UPDATE: case VDB_SQL_REREAD: {
        auto *c = reinterpret_cast<VDBSQLCOMMAND *>(parameter);
        auto *fields = static_cast<uint8_t *>(VDBGLOBALLOCK(c->field_table));
        // Builds the record the tests compare, for example "12 orders 2 CHANGED was N2":
        // operation, table, ID and NAME as sent, then the NAME of the previous row if one was
        // passed.
        std::string s = std::to_string(op) + " " + c->table_name + " " + get_value(c->row, fields, 0) + " " +
                        get_value(c->row, fields, 1);
        if (c->previous_row) s += " was " + get_value(c->previous_row, fields, 1);
        g.commands.push_back(s);
        // Answered before command_result is looked at, so a test that refuses commands does not
        // refuse rereads. The fixed NAME shows that the engine takes over the row the driver
        // wrote.
        if (op == VDB_SQL_REREAD) {
            put_value(c->row, fields, 1, "REREAD");
            return 1;
        }
        if (!g.command_result) DBSQLERROR("refused by the server");
        return g.command_result;
    }
    default: return 0;
    }
}

// The comparison stops at the first NUL, so only the connection type counts. A null result is how
// a validator refuses a type, which the engine reports as VDB_ERR_SQL_TYPE.
VDBSQLDRIVER validator(const char *connection) {
    return std::strcmp(connection, "FAKE") == 0 ? fake_driver : nullptr;
}

// ---- Fixture -----------------------------------------------------------------

class SqlArea : public ::testing::Test {
protected:
    void SetUp() override {
        // Reset before the engine starts, so the channel count and the operation list belong to
        // this test alone.
        g = FakeServer{};
        ASSERT_EQ(DBINITDLL(4, 0, 0, 1, 8, 0, 0, &h), 0);
        DBSETSQLVALIDDLL(h, validator);
        DBSQLTYPEDLL(h, "FAKE", nullptr);
        sql_text = DBSQLERROR("");  // the address of the %S text
    }
    void TearDown() override {
        // Ending the environment has to close areas that a test left open; only after that can the
        // channel count be expected to be 0.
        DBTHEENDDLL(&h);
        EXPECT_EQ(g.channels_open, 0);
    }

    // Opens ORDERS with rows rows and a cache of max rows, and runs the query.
    void open(int rows, int32_t max = 32, bool second = true) {
        // Set first, because the fake server looks at the row count while the query runs.
        g.rows = rows;
        ASSERT_EQ(DBUSESQLDLL(h, "orders", second), 0);
        ASSERT_EQ(DBSQLMAXBUFFERDLL(h, &max, nullptr), 0);
        // This only stores the text. The driver sees the query at DBTOPDLL, which also fills the
        // cache, so a change to the query or its where text needs another DBTOPDLL to take effect.
        ASSERT_EQ(DBSQLQUERYDLL(h, "SELECT * FROM orders", nullptr), 0);
        ASSERT_EQ(DBTOPDLL(h), 0);
    }
    // Field numbers start at 0. Blanks are trimmed on both sides, so right-aligned numbers and
    // left-aligned names compare alike.
    std::string field(int f) {
        char buf[64];
        DBGETFIELDDLL(h, int16_t(f), buf, sizeof buf);
        std::string s = buf;
        s.erase(0, s.find_first_not_of(' '));
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
    // The ID equals the row's place in the server's result, which makes it independent of where
    // the row sits in the cache. A blank field gives 0.
    int id() { return std::atoi(field(0).c_str()); }
    // Counts since the last g.ops.clear(), so a test clears the list just before the step it
    // measures.
    int count(int op) { return int(std::count(g.ops.begin(), g.ops.end(), op)); }

    VDBHANDLE h = 0;
    const char *sql_text = nullptr;
};

// ---- Settings ------------------------------------------------------------------

TEST_F(SqlArea, MaximumBufferIsEvenAndAtLeastTwo) {
    open(0);
    // Odd sizes are rounded up, 7 to 8, and anything below 2, negatives included, becomes 2. An
    // even size lets a refill keep exactly half of the rows.
    for (auto [given, stored] : {std::pair{0, 2}, {7, 8}, {32, 32}, {-5, 2}, {1, 2}}) {
        int32_t old = -1, now = -1;
        ASSERT_EQ(DBSQLMAXBUFFERDLL(h, &given, &old), 0);
        // A null new value changes nothing and only reads the setting.
        ASSERT_EQ(DBSQLMAXBUFFERDLL(h, nullptr, &now), 0);
        EXPECT_EQ(now, stored) << given;
    }
}

TEST_F(SqlArea, UniqueKeyListIsParsedAndJoined) {
    open(0);
    char old[VDB_SQL_OLD_TEXT_SIZE];
    // Commas and blanks both separate names and empty parts are dropped, so two names remain and
    // are read back with one blank between them. The old text comes back in the last argument.
    ASSERT_EQ(DBSQLUNIQUEKEYDLL(h, " ID, ,CODE ", old), 0);
    EXPECT_STREQ(old, "");
    ASSERT_EQ(DBSQLUNIQUEKEYDLL(h, nullptr, old), 0);
    EXPECT_STREQ(old, "ID CODE");
    // A text made only of separators names no key.
    ASSERT_EQ(DBSQLUNIQUEKEYDLL(h, ", ,", old), 0);
    ASSERT_EQ(DBSQLUNIQUEKEYDLL(h, nullptr, old), 0);
    EXPECT_STREQ(old, "");
}

TEST_F(SqlArea, TextsAreKeptAndHandedToTheQuery) {
    open(0);
    char old[VDB_SQL_OLD_TEXT_SIZE];
    DBSQLWHEREDLL(h, "id > 3", nullptr);
    DBSQLAFTERWHEREDLL(h, "ORDER BY id", nullptr);
    // The old text returned here is the query that open() stored.
    ASSERT_EQ(DBSQLQUERYDLL(h, "SELECT 1", old), 0);
    EXPECT_STREQ(old, "SELECT * FROM orders");
    ASSERT_EQ(DBTOPDLL(h), 0);
    EXPECT_EQ(g.where, "id > 3");
    EXPECT_EQ(g.after_where, "ORDER BY id");
    DBSQLWHEREDLL(h, "", old);
    EXPECT_STREQ(old, "id > 3");
    DBTOPDLL(h);
    EXPECT_EQ(g.where, "");
    // The table name is cut to 63 characters.
    std::string longer(80, 't');
    // 80 characters go in, so the cut is visible in what is read back.
    DBSQLTABLEDLL(h, longer.c_str(), nullptr);
    char name[VDB_SQL_TABLE_NAME_SIZE];
    DBSQLTABLEDLL(h, nullptr, name);
    EXPECT_EQ(std::string(name), std::string(63, 't'));
    // Connection texts are cut to 31 characters.
    char type[VDB_SQL_CONNECTION_TEXT_SIZE];
    DBSQLSERVERDLL(h, longer.c_str(), nullptr);
    DBSQLSERVERDLL(h, nullptr, type);
    EXPECT_EQ(std::strlen(type), 31u);
    // Channels read out and set.
    int16_t first = 0, second = 0, none = -1;
    // One call does two things: it reads the first channel, and it sets the second to -1 while
    // handing back its old number, 2.
    ASSERT_EQ(DBSQLCHANNELSDLL(h, nullptr, &first, &none, &second), 0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    // Without this the engine would no longer know channel 2 and could not close it, and TearDown
    // would count one channel still open.
    DBSQLCHANNELSDLL(h, nullptr, nullptr, &second, nullptr);  // restore for the close
}

// ---- Opening and refusals --------------------------------------------------------

TEST_F(SqlArea, OpeningFailuresAndRefusals) {
    EXPECT_EQ(DBISSQLDLL(h), 0);  // a free area, no error
    EXPECT_EQ(DBGETRESULTDLL(h), 0);
    DBSQLTYPEDLL(h, "OTHER", nullptr);
    EXPECT_EQ(DBUSESQLDLL(h, "A", 1), VDB_ERR_SQL_TYPE);
    DBSQLTYPEDLL(h, "FAKE", nullptr);
    g.fail_second_open = true;
    // The first channel opens before the second is refused, so a failed open has something to
    // undo.
    EXPECT_EQ(DBUSESQLDLL(h, "A", 1), VDB_ERR_SQL_CHANNEL);
    EXPECT_EQ(g.channels_open, 0);  // the first channel was closed again
    EXPECT_EQ(DBISSQLDLL(h), 0);
    EXPECT_EQ(DBSQLQUERYDLL(h, "x", nullptr), VDB_ERR_NO_TABLE);
    g.fail_second_open = false;

    open(3);
    EXPECT_EQ(DBISSQLDLL(h), 1);
    // All calls run while the list is built, before the first comparison. Each changes a table
    // file or an index, which an SQL area does not have.
    for (int16_t code : {DBAPPENDDLL(h), DBRECALLDLL(h, 1), DBRESETDLL(h), DBINDEXDLL(h, "x.ntx", "ID"),
                         DBUSEINDEXDLL(h, "x.ntx"), DBREINDEXDLL(h), DBCOPYSTRUCTDLL(h, "x.dbf")})
        EXPECT_EQ(code, VDB_ERR_SQL_AREA);
    // The result has two fields, numbered 0 and 1.
    EXPECT_EQ(DBSETSQLNULLDLL(h, 7, 1), VDB_ERR_FIELD_NUMBER);
}

TEST_F(SqlArea, SqlExportsRefuseTableAreas) {
    // A DBF area: the flag setters do nothing, the others give 545.
    vdb::test::ScratchDir dir("vdb_sql_area");
    ASSERT_TRUE(dir.ok());
    std::string dbf = dir / "t.dbf";
    ASSERT_EQ(DBCREATEDLL(h, dbf.c_str(), "A C 5"), 0);
    ASSERT_EQ(DBUSEDLL(h, dbf.c_str()), 0);
    int32_t two = 2;
    EXPECT_EQ(DBSQLQUERYDLL(h, "x", nullptr), VDB_ERR_NOT_SQL_AREA);
    EXPECT_EQ(DBSQLMAXBUFFERDLL(h, &two, nullptr), VDB_ERR_NOT_SQL_AREA);
    EXPECT_EQ(DBSQLUNIQUEKEYDLL(h, "A", nullptr), VDB_ERR_NOT_SQL_AREA);
    EXPECT_EQ(DBSQLTABLEDLL(h, "A", nullptr), VDB_ERR_NOT_SQL_AREA);
    EXPECT_EQ(DBSQLCHANNELSDLL(h, nullptr, nullptr, nullptr, nullptr), VDB_ERR_NOT_SQL_AREA);
    EXPECT_EQ(DBSETSQLNULLDLL(h, 0, 1), 0);
    EXPECT_EQ(DBSQLSPLITDLL(h), 0);
    // Closes the table while dir still exists; TearDown comes only after the local variables are
    // gone.
    DBUSEDLL(h, nullptr);
}

// ---- Queries and the cache -------------------------------------------------------

TEST_F(SqlArea, FailingQueryGives554WithTheDriverText) {
    // Does not use open(), which asserts that DBTOPDLL succeeds.
    g.rows = 3;
    ASSERT_EQ(DBUSESQLDLL(h, "orders", 1), 0);
    DBSQLQUERYDLL(h, "BROKEN", nullptr);
    EXPECT_EQ(DBTOPDLL(h), VDB_ERR_SQL_QUERY);
    EXPECT_STREQ(sql_text, "syntax error at BROKEN");
    EXPECT_EQ(DBEOFDLL(h), 1);
    // Even after a failed query the engine tells the driver to drop the result, so the channel is
    // free for the next one.
    EXPECT_EQ(g.ops.back(), VDB_SQL_DROP_RESULT);
}

TEST_F(SqlArea, FewerRowsThanTheCacheEndAfterAskingForMore) {
    open(5);
    EXPECT_EQ(DBRECCOUNTDLL(h), 5);
    EXPECT_EQ(id(), 1);
    ASSERT_EQ(DBSKIPDLL(h, 4), 0);
    EXPECT_EQ(id(), 5);
    // From here on only the operations of the next skip are counted.
    g.ops.clear();
    ASSERT_EQ(DBSKIPDLL(h, 1), 0);
    // Five rows in a cache of 32 do not prove the end of the result by themselves, so the engine
    // asks once whether there are more. The end position is then one past the last row, 6.
    EXPECT_EQ(count(VDB_SQL_MORE), 1);
    EXPECT_EQ(DBEOFDLL(h), 1);
    EXPECT_EQ(DBRECNODLL(h), 6);
}

TEST_F(SqlArea, ForwardSkipPastTheCacheKeepsTheNewerHalf) {
    open(10, 4);
    EXPECT_EQ(DBRECCOUNTDLL(h), 4);
    ASSERT_EQ(DBSKIPDLL(h, 3), 0);
    EXPECT_EQ(id(), 4);
    EXPECT_EQ(DBSQLSPLITDLL(h), 0);
    g.ops.clear();
    // The cache holds 1 to 4. The skip past row 4 keeps 3 and 4 as rows 1 and 2 and fetches 5 and
    // 6 into places 3 and 4, so the current row is number 3 with ID 5, and the split flag reports
    // that row numbers have moved.
    ASSERT_EQ(DBSKIPDLL(h, 1), 0);
    EXPECT_EQ(count(VDB_SQL_MORE), 1);
    EXPECT_EQ(count(VDB_SQL_FETCH), 2);
    EXPECT_EQ(DBRECNODLL(h), 3);
    EXPECT_EQ(id(), 5);
    EXPECT_EQ(DBSQLSPLITDLL(h), 1);
    ASSERT_EQ(DBGOTODLL(h, 1), 0);
    EXPECT_EQ(id(), 3);  // old rows 3 and 4 are rows 1 and 2
    ASSERT_EQ(DBSKIPDLL(h, 1), 0);
    // A skip that stays inside the cache moves no rows, so the flag is 0 again.
    EXPECT_EQ(DBSQLSPLITDLL(h), 0);

    // On to the end: 10 rows in all, then at end with no row lost.
    int seen = id();
    while (!DBEOFDLL(h)) {
        ASSERT_EQ(DBSKIPDLL(h, 1), 0);
        if (!DBEOFDLL(h)) {
            // Starting from ID 4, each step must give the next ID, so a row lost or repeated at a
            // refill shows up here.
            EXPECT_EQ(id(), ++seen);
        }
    }
    EXPECT_EQ(seen, 10);
    // Backward only within the cache, then at end and at beginning.
    ASSERT_EQ(DBSKIPDLL(h, -1), 0);
    EXPECT_EQ(id(), 10);
    // Rows dropped at earlier refills cannot be reached again, so going back too far ends with
    // both flags set and a blank record rather than a new query.
    ASSERT_EQ(DBSKIPDLL(h, -10), 0);
    EXPECT_EQ(DBBOFDLL(h), 1);
    EXPECT_EQ(DBEOFDLL(h), 1);
    EXPECT_EQ(field(1), "");
}

TEST_F(SqlArea, BackwardFromTheFirstRowSetsBothFlags) {
    open(3);
    ASSERT_EQ(DBSKIPDLL(h, -1), 0);
    EXPECT_EQ(DBBOFDLL(h), 1);
    EXPECT_EQ(DBEOFDLL(h), 1);
    // Row 0 is the place before the first row.
    EXPECT_EQ(DBRECNODLL(h), 0);
}

TEST_F(SqlArea, BottomAndGoTo) {
    open(6);
    g.ops.clear();
    ASSERT_EQ(DBBOTTOMDLL(h), 0);
    EXPECT_EQ(id(), 6);
    EXPECT_TRUE(g.ops.empty());  // nothing fetched
    ASSERT_EQ(DBGOTODLL(h, 2), 0);
    EXPECT_EQ(id(), 2);
    // Only 1 to 6 exist. A refused move leaves the current row where it was, at 2.
    EXPECT_EQ(DBGOTODLL(h, 7), VDB_ERR_READ);
    EXPECT_EQ(DBGOTODLL(h, 0), VDB_ERR_READ);
    EXPECT_EQ(id(), 2);
}

TEST_F(SqlArea, PushAndPopKeepTheRowsAndTheirPlace) {
    open(6);
    ASSERT_EQ(DBGOTODLL(h, 3), 0);
    VDBHANDLE pushed = DBPUSHDLL(h);
    ASSERT_NE(pushed, 0u);
    ASSERT_EQ(DBPOPDLL(h, pushed), 0);  // an SQL area has no table file to reopen
    EXPECT_EQ(id(), 3);
    ASSERT_EQ(DBSKIPDLL(h, 1), 0);
    EXPECT_EQ(id(), 4);
}

TEST_F(SqlArea, EmptyResultIsAtEnd) {
    open(0);
    EXPECT_EQ(DBEOFDLL(h), 1);
    EXPECT_EQ(DBRECCOUNTDLL(h), 0);
    // The columns are described even when no row comes back, so the fields are known.
    EXPECT_EQ(DBFIELDCOUNTDLL(h), 2);
    ASSERT_EQ(DBBOTTOMDLL(h), 0);
    EXPECT_EQ(DBBOFDLL(h), 1);
}

TEST_F(SqlArea, SkipDeletedPassesDeletedRows) {
    open(4);
    DBSQLUNIQUEKEYDLL(h, "ID", nullptr);
    DBSQLTABLEDLL(h, "orders", nullptr);
    ASSERT_EQ(DBSKIPDLL(h, 1), 0);
    ASSERT_EQ(DBDELETEDLL(h, 1), 0);
    EXPECT_EQ(DBDELETEDDLL(h), 1);
    DBSETDLL(h, VDB_SET_SKIP_DELETED, 1);
    // DBTOPDLL runs the query again and refills the cache, so the delete mark on row 2 is lost and
    // has to be set once more.
    ASSERT_EQ(DBTOPDLL(h), 0);  // the fake server still has row 2
    ASSERT_EQ(DBGOTODLL(h, 2), 0);
    ASSERT_EQ(DBDELETEDLL(h, 1), 0);
    ASSERT_EQ(DBGOTODLL(h, 1), 0);
    ASSERT_EQ(DBSKIPDLL(h, 1), 0);
    EXPECT_EQ(id(), 3);
    ASSERT_EQ(DBSKIPDLL(h, -1), 0);
    EXPECT_EQ(id(), 1);
}

TEST_F(SqlArea, FiltersApplyToSqlRows) {
    open(10, 4);
    // Even ids only, across cache refills; bottom and backward within the cache.
    ASSERT_EQ(DBSETFILTEREXPRDLL(h, "MOD(ID, 2) = 0"), 0);
    ASSERT_EQ(DBTOPDLL(h), 0);
    EXPECT_EQ(id(), 2);
    std::vector<int> seen;
    // With four rows in the cache, ten rows take several refills, and the filter must hold across
    // each of them.
    while (!DBEOFDLL(h)) {
        seen.push_back(id());
        ASSERT_EQ(DBSKIPDLL(h, 1), 0);
    }
    EXPECT_EQ(seen, (std::vector<int>{2, 4, 6, 8, 10}));
    // The loop has read the result to its end, so row 10 is in the cache, and so is row 8 for the
    // step back.
    ASSERT_EQ(DBBOTTOMDLL(h), 0);
    EXPECT_EQ(id(), 10);
    ASSERT_EQ(DBSKIPDLL(h, -1), 0);
    EXPECT_EQ(id(), 8);
    // A filter that hides every row: at end, and bottom sets both flags.
    ASSERT_EQ(DBSETFILTEREXPRDLL(h, "ID > 99"), 0);
    ASSERT_EQ(DBTOPDLL(h), 0);
    EXPECT_EQ(DBEOFDLL(h), 1);
    ASSERT_EQ(DBBOTTOMDLL(h), 0);
    EXPECT_EQ(DBEOFDLL(h), 1);
    EXPECT_EQ(DBBOFDLL(h), 1);
    DBSETFILTEREXPRDLL(h, nullptr);
}

// ---- Commands ----------------------------------------------------------------------

TEST_F(SqlArea, WithoutSecondChannelEveryCommandIsRefused) {
    // Commands go through the second channel. Key and table are set below, so the lacking channel
    // is the only reason left for the refusals.
    open(3, 32, false);
    DBSQLUNIQUEKEYDLL(h, "ID", nullptr);
    DBSQLTABLEDLL(h, "orders", nullptr);
    EXPECT_EQ(DBDELETEDLL(h, 1), VDB_ERR_SQL_DELETE_KEY);
    EXPECT_EQ(DBREPLACEDLL(h, 1, "X"), VDB_ERR_SQL_UPDATE_KEY);
    EXPECT_EQ(DBINSERTRECORDDLL(h), VDB_ERR_SQL_INSERT_TABLE);
    EXPECT_EQ(DBBOFDLL(h), 1);
    EXPECT_EQ(DBEOFDLL(h), 1);
    EXPECT_TRUE(g.commands.empty());
    // The failed update does not hold the area: it still moves.
    EXPECT_EQ(DBGOTODLL(h, 2), 0);
    EXPECT_EQ(DBSKIPDLL(h, 1), 0);
}

TEST_F(SqlArea, ReplaceSendsAnUpdateWithThePreviousRow) {
    open(3);
    EXPECT_EQ(DBREPLACEDLL(h, 1, "X"), VDB_ERR_SQL_UPDATE_KEY);  // no key, no table
    DBSQLUNIQUEKEYDLL(h, "ID", nullptr);
    DBSQLTABLEDLL(h, "orders", nullptr);
    ASSERT_EQ(DBGOTODLL(h, 2), 0);
    g.commands.clear();
    ASSERT_EQ(DBREPLACEDLL(h, 1, "CHANGED"), 0);
    ASSERT_EQ(g.commands.size(), 1u);
    EXPECT_EQ(g.commands[0], "12 orders 2 CHANGED was N2");
    // The cache holds the written row; update flags are cleared.
    uint8_t *buffer = reinterpret_cast<uint8_t *>(DBBUFFERADLL(h));
    uint8_t *name = reinterpret_cast<uint8_t *>(DBADLL(h, 1));
    EXPECT_EQ(name[-1], 0);
    EXPECT_EQ(buffer[0], ' ');
    // Leaving the row and coming back loads it from the cache again, so the check covers the cache
    // and not just the record buffer.
    DBSKIPDLL(h, 1);
    DBSKIPDLL(h, -1);
    EXPECT_EQ(field(1), "CHANGED");

    g.command_result = 0;
    EXPECT_EQ(DBREPLACEDLL(h, 1, "AGAIN"), VDB_ERR_SQL_UPDATE);
    DBSKIPDLL(h, 1);
    DBSKIPDLL(h, -1);
    EXPECT_EQ(field(1), "CHANGED");  // the cache is unchanged after 552
}

TEST_F(SqlArea, DeleteMarksTheRowAndFailuresLeaveIt) {
    open(3);
    DBSQLUNIQUEKEYDLL(h, "ID", nullptr);
    // A key alone is not enough; the table must be named too.
    EXPECT_EQ(DBDELETEDLL(h, 1), VDB_ERR_SQL_DELETE_KEY);  // no table name
    DBSQLTABLEDLL(h, "orders", nullptr);
    g.command_result = 0;
    EXPECT_EQ(DBDELETEDLL(h, 1), VDB_ERR_SQL_DELETE);
    EXPECT_EQ(DBDELETEDDLL(h), 0);
    g.command_result = 1;
    ASSERT_EQ(DBDELETEDLL(h, 1), 0);
    EXPECT_EQ(DBDELETEDDLL(h), 1);
    EXPECT_EQ(g.commands.back(), "10 orders 1 N1 was N1");
}

TEST_F(SqlArea, InsertIntoAFullCacheShiftsTheFirstRowOut) {
    open(10, 4);
    DBSQLTABLEDLL(h, "orders", nullptr);
    ASSERT_EQ(DBCOPYTOWRKDLL(h), 0);
    // The full cache 1, 2, 3, 4 becomes 2, 3, 4 and the new copy of 1, so the count stays 4 and
    // the new row is the current one, at place 4.
    ASSERT_EQ(DBINSERTDLL(h), 0);
    EXPECT_EQ(DBSQLSHIFTEDDLL(h), 1);
    EXPECT_EQ(DBRECCOUNTDLL(h), 4);
    EXPECT_EQ(DBRECNODLL(h), 4);
    EXPECT_EQ(id(), 1);  // the inserted copy of row 1
    ASSERT_EQ(DBGOTODLL(h, 1), 0);
    EXPECT_EQ(id(), 2);  // old row 1 is gone from the cache

    g.command_result = 0;
    EXPECT_EQ(DBINSERTRECORDDLL(h), VDB_ERR_SQL_INSERT);
    EXPECT_EQ(DBEOFDLL(h), 1);
    EXPECT_EQ(DBBOFDLL(h), 1);
    // A refused insert must not push a row out of the cache.
    EXPECT_EQ(DBRECCOUNTDLL(h), 4);
}

TEST_F(SqlArea, InsertBeforeAnyQueryIsRefused) {
    ASSERT_EQ(DBUSESQLDLL(h, "orders", 1), 0);
    DBSQLTABLEDLL(h, "orders", nullptr);
    // Without a query there are no columns to build a row from, so the engine refuses on its own,
    // with a text, and the driver gets no command.
    EXPECT_EQ(DBINSERTRECORDDLL(h), VDB_ERR_SQL_INSERT);
    EXPECT_STRNE(sql_text, "");
    EXPECT_TRUE(g.commands.empty());
}

TEST_F(SqlArea, InsertIntoACacheWithRoomAddsARow) {
    open(2);
    DBSQLTABLEDLL(h, "orders", nullptr);
    DBBLANKDLL(h);
    EXPECT_EQ(DBRECNODLL(h), 3);
    // Writes straight into the record, so the three bytes carry no terminator and the blanks
    // behind them stay.
    std::memcpy(DBADLL(h, 1), "NEW", 3);
    ASSERT_EQ(DBINSERTRECORDDLL(h), 0);
    EXPECT_EQ(DBSQLSHIFTEDDLL(h), 0);
    EXPECT_EQ(DBRECCOUNTDLL(h), 3);
    EXPECT_EQ(field(1), "NEW");
    EXPECT_EQ(DBEOFDLL(h), 0);
}

TEST_F(SqlArea, RefreshRereadsTheCurrentRow) {
    open(3);
    DBREFRESHDLL(h);
    EXPECT_TRUE(g.commands.empty());  // no key or table: nothing
    DBSQLUNIQUEKEYDLL(h, "ID", nullptr);
    DBSQLTABLEDLL(h, "orders", nullptr);
    ASSERT_EQ(DBREFRESHDLL(h), 0);
    ASSERT_EQ(g.commands.size(), 1u);
    // No "was" part, as a reread passes no previous row. N1 is the value sent, recorded before the
    // driver overwrote it.
    EXPECT_EQ(g.commands[0], "14 orders 1 N1");
    EXPECT_EQ(field(1), "REREAD");
}

TEST_F(SqlArea, FlagsLandInTheRowLayout) {
    open(2);
    // Points at the value in the record buffer; the null flag is at -2 and the updated flag at -1.
    uint8_t *name = reinterpret_cast<uint8_t *>(DBADLL(h, 1));
    ASSERT_EQ(DBSETSQLNULLDLL(h, 1, 1), 0);
    EXPECT_EQ(name[-2], 1);
    ASSERT_EQ(DBSETSQLUPDATEDLL(h, 1, 1), 0);
    EXPECT_EQ(name[-1], 1);
    ASSERT_EQ(DBSETSQLREADONLYDLL(h, 1, 1), 0);
    EXPECT_EQ(DBSETSQLUPDATEDLL(h, 2, 1), VDB_ERR_FIELD_NUMBER);
    // Offsets follow the layout rule: 3, then 3 + 5 + 3.
    EXPECT_EQ(reinterpret_cast<uint8_t *>(DBADLL(h, 0)) - reinterpret_cast<uint8_t *>(DBBUFFERADLL(h)), 3);
    EXPECT_EQ(name - reinterpret_cast<uint8_t *>(DBBUFFERADLL(h)), 11);
    // One byte for the delete mark, then each field takes its length plus 3: 5 + 3 and 10 + 3, 22
    // in all.
    EXPECT_EQ(DBRECSIZEDLL(h), 1 + 8 + 13);
}

// ---- The SQL built-in rows and assignments ---------------------------------------

class SqlRows : public SqlArea {
protected:
    void SetUp() override {
        // The base comes first because the parser environment is made from its handle.
        SqlArea::SetUp();
        pe_handle = DBPARSERALLOCENVDLL(h, 32, 0, nullptr, nullptr);
        ASSERT_NE(pe_handle, 0u);
        pe = DBPARSERLOCKENV(pe_handle);
    }
    void TearDown() override {
        // Reverse order of SetUp: the parser environment is released before the base ends the
        // environment it belongs to.
        DBPARSERUNLOCKENV(pe_handle);
        DBPARSERFREEENV(pe_handle);
        SqlArea::TearDown();
    }
    // The script's result as text, or "!code".
    std::string run(const std::string &script) {
        std::string source = "{" + script + "}";
        const char *src = source.c_str();
        int16_t rc = DBPARSERCOMPILE(pe, &src, code, sizeof code, "test");
        if (rc) return "!" + std::to_string(rc);
        char out[512] = {};
        rc = DBPARSEREXECUTE(pe, code, nullptr, 0, out, sizeof out);
        // The execute call only says that it failed; the code in the text is the engine's last
        // result.
        if (rc) return "!" + std::to_string(DBGETRESULTDLL(h));
        return std::string(out, std::min<size_t>(DBPARSERRESULTLENGTH(pe), sizeof out));
    }
    VDBHANDLE pe_handle = 0;
    VDBPARSERENV *pe = nullptr;
    uint8_t code[4096] = {};
};

TEST_F(SqlRows, ConnectionTextsAndAreaTexts) {
    EXPECT_EQ(run("SQLTYPE()"), "FAKE");
    EXPECT_EQ(run("SQLSERVER('host')"), "");
    // A setter returns the text it replaces, so the new value shows only in the next call.
    EXPECT_EQ(run("SQLSERVER('other')"), "host");
    EXPECT_EQ(run("SQLUSER('u') + SQLUSER()"), "u");
    EXPECT_EQ(run("SQLPASSWORD('p'); SQLDATABASE('d'); SQLPASSWORD() + SQLDATABASE()"), "pd");
    // With .F. no second channel is opened, and the channel number reads -1 below.
    EXPECT_EQ(run("USESQL('orders', .F.); SQLUNIQUEKEY('ID, NAME')"), "");
    EXPECT_EQ(DBISSQLDLL(h), 1);
    int16_t second = 0;
    DBSQLCHANNELSDLL(h, nullptr, nullptr, nullptr, &second);
    EXPECT_EQ(second, -1);
    EXPECT_EQ(run("SQLUNIQUEKEY()"), "ID NAME");
    EXPECT_EQ(run("SQLTABLE('orders'); SQLTABLE()"), "orders");
}

TEST_F(SqlRows, AssignmentMarksTheFieldAndIsSentAsAnUpdate) {
    open(3);
    DBSQLUNIQUEKEYDLL(h, "ID", nullptr);
    DBSQLTABLEDLL(h, "orders", nullptr);
    uint8_t *name = reinterpret_cast<uint8_t *>(DBADLL(h, 1));
    // The result is the field's value, padded to its 10 characters. Nothing goes to the server
    // yet; the assignment only sets the updated flag.
    EXPECT_EQ(run("NAME := 'ASSIGNED'"), "ASSIGNED  ");
    EXPECT_EQ(name[-1], 1);
    EXPECT_EQ(run("SQLNULL(ID, .T.)"), "");
    EXPECT_EQ(reinterpret_cast<uint8_t *>(DBADLL(h, 0))[-2], 1);
    EXPECT_EQ(run("SQLNULL(ID, .F.); SQLREADONLY(NAME, .T.)"), "");
    EXPECT_EQ(reinterpret_cast<uint8_t *>(DBADLL(h, 0))[-2], 0);
    // As with a change through an address, the host sends it.
    g.commands.clear();
    ASSERT_EQ(DBUPDATEBUFFERDLL(h), 0);
    ASSERT_EQ(g.commands.size(), 1u);
    EXPECT_EQ(g.commands[0], "12 orders 1 ASSIGNED was N1");
    EXPECT_EQ(name[-1], 0);
}

}  // namespace
