// A relation whose child is an SQL area: the child has no record numbers and
// goes to its first row whenever the parent moves. The driver serves three
// rows (ID N 5, NAME C 10) from memory and counts the queries run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "support/scratch_dir.h"
#include "veldadb.h"

namespace {

// State of the one in-memory result set: g_cursor is the number of rows already fetched since the
// last query, from 0 to kRows, and is shared by whatever channels are open.
int g_queries = 0;
int g_cursor = 0;
int g_next_channel = 1;
constexpr int kRows = 3;

// Little-endian; the top byte is made unsigned before the shift, so a value of 128 or more cannot
// overflow int.
uint32_t get32(const uint8_t *p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

// Writes one blank-padded value at the offset its field entry gives. Column 0 is right-aligned, so
// "2" in a width of 5 lands at off + 4; its text must not be longer than the field. Other columns
// are left-aligned and cut to fit.
void put_value(uint8_t *row, const uint8_t *fields, int col, const std::string &v) {
    const uint8_t *e = fields + col * VDB_SQL_ENTRY_SIZE;
    uint32_t off = get32(e + VDB_SQL_ENTRY_OFFSET), len = get32(e + VDB_SQL_ENTRY_LENGTH);
    std::memset(row + off, ' ', len);
    if (col == 0) std::memcpy(row + off + len - v.size(), v.data(), v.size());
    else std::memcpy(row + off, v.data(), std::min<size_t>(v.size(), len));
    // The two bytes before the value are cleared too, so off must be at least 2.
    row[off - 2] = row[off - 1] = 0;
}

int32_t driver(int16_t, int16_t op, int32_t argument, intptr_t parameter) {
    switch (op) {
    case VDB_SQL_OPEN_CHANNEL: return g_next_channel++;
    case VDB_SQL_CLOSE_CHANNEL: return 0;
    // Only a query rewinds the cursor; fetches just move forward.
    case VDB_SQL_QUERY: ++g_queries; g_cursor = 0; return 1;
    case VDB_SQL_COLUMN_COUNT: return 2;
    case 5: {
        auto *e = reinterpret_cast<uint8_t *>(parameter);
        std::strcpy(reinterpret_cast<char *>(e), argument == 0 ? "ID" : "NAME");
        e[VDB_SQL_ENTRY_TYPE] = argument == 0 ? 'N' : 'C';
        e[VDB_SQL_ENTRY_LENGTH] = argument == 0 ? 5 : 10;
        return 0;
    }
    case VDB_SQL_FETCH: {
        if (g_cursor >= kRows) return 0;
        auto *row = reinterpret_cast<uint8_t *>(parameter);
        auto *fields = static_cast<uint8_t *>(VDBGLOBALLOCK(VDBHANDLE(argument)));
        // Advanced before the values are made, so the first fetch gives ID 1 and ROW1.
        ++g_cursor;
        row[0] = ' ';
        put_value(row, fields, 0, std::to_string(g_cursor));
        put_value(row, fields, 1, "ROW" + std::to_string(g_cursor));
        return 1;
    }
    case VDB_SQL_MORE: return g_cursor < kRows;
    default: return 0;
    }
}

VDBSQLDRIVER validator(const char *connection) {
    return std::strcmp(connection, "MEM") == 0 ? driver : nullptr;
}

TEST(FilterSqlChild, RelatedSqlAreaGoesToItsFirstRow) {
    vdb::test::ScratchDir dir("vdb_filter_sql");
    VDBHANDLE h = 0;
    ASSERT_EQ(DBINITDLL(4, 0, 0, 1, 8, 0, 0, &h), 0);
    DBSETSQLVALIDDLL(h, validator);
    DBSQLTYPEDLL(h, "MEM", nullptr);
    const std::string parent = dir / "parent";
    ASSERT_EQ(DBCREATEDLL(h, parent.c_str(), "N N 3 0"), 0);
    ASSERT_EQ(DBUSEDLL(h, parent.c_str()), 0);
    // Record 2 holds 3: taken as a row number, it would lead to ROW3.
    for (const char *n : {"2", "3"}) {
        ASSERT_EQ(DBAPPENDDLL(h), 0);
        ASSERT_EQ(DBREPLACEDLL(h, 0, n), 0);
    }
    ASSERT_EQ(DBSELECTDLL(h, 1), 0);
    ASSERT_EQ(DBUSESQLDLL(h, "items", 1), 0);
    ASSERT_EQ(DBSQLQUERYDLL(h, "SELECT * FROM items", nullptr), 0);
    ASSERT_EQ(DBTOPDLL(h), 0);
    ASSERT_EQ(DBSKIPDLL(h, 2), 0);  // the child on its third row
    // DBSELECTDLL returns the area selected before the call, here 1.
    ASSERT_EQ(DBSELECTDLL(h, 0), 1);
    // Taken after the setup's own queries, so the last check counts only those caused by the
    // relation and the moves.
    const int before = g_queries;
    ASSERT_EQ(DBRELATIONDLL(h, "N", 1), 0);
    ASSERT_EQ(DBGOTODLL(h, 2), 0);
    ASSERT_EQ(DBSELECTDLL(h, 1), 0);
    const char *name = DBADLL(h, 1);
    ASSERT_NE(name, nullptr);
    // Four characters leave out the field's trailing blanks.
    EXPECT_EQ(std::string(name, 4), "ROW1") << "the first row, not row 3";
    EXPECT_FALSE(DBEOFDLL(h));
    EXPECT_GT(g_queries, before);
    DBTHEENDDLL(&h);
}

}  // namespace
