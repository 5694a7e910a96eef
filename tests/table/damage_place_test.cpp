// A damaged file reports its code; debug builds also keep the place of the
// check that found the damage.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/assert.h"
#include "engine/error.h"
#include "support/scratch_dir.h"
#include "veldadb.h"

namespace {

TEST(DamagePlace, DamagedHeaderNamesTheCheckInDebugBuilds) {
    vdb::test::ScratchDir dir("vdb_damage");
    ASSERT_TRUE(dir.ok());
    VDBHANDLE env = 0;
    ASSERT_EQ(DBINITDLL(2, 1, 0, 1, 4, 0, 0, &env), 0);
    const std::string table = dir / "t.dbf";
    ASSERT_EQ(DBCREATEDLL(env, table.c_str(), "A C 4"), 0);
    std::string bytes = vdb::test::read_file(table);
    ASSERT_FALSE(bytes.empty());
    bytes[0] = 0x05;  // no DBF version
    vdb::test::write_file(table, bytes);

    vdb::damage_place() = vdb::DamagePlace{};
    EXPECT_EQ(DBUSEDLL(env, table.c_str()), VDB_ERR_NOT_A_TABLE);
    if (vdb::assertions_on()) {
        ASSERT_NE(vdb::damage_place().file, nullptr);
        EXPECT_NE(std::strstr(vdb::damage_place().file, "table_open.cpp"), nullptr);
        EXPECT_GT(vdb::damage_place().line, 0);
        EXPECT_EQ(vdb::damage_place().code, VDB_ERR_NOT_A_TABLE);
    } else {
        EXPECT_EQ(vdb::damage_place().file, nullptr);
    }
    DBTHEENDDLL(&env);
}

// An index whose root points past its end: the page read reports 36 and
// the place is the index layer's check.
TEST(DamagePlace, DamagedIndexPageNamesTheIndexLayer) {
    vdb::test::ScratchDir dir("vdb_damage");
    ASSERT_TRUE(dir.ok());
    VDBHANDLE env = 0;
    ASSERT_EQ(DBINITDLL(2, 1, 0, 1, 4, 0, 0, &env), 0);
    const std::string table = dir / "t.dbf", index = dir / "t.ntx";
    ASSERT_EQ(DBCREATEDLL(env, table.c_str(), "A C 4"), 0);
    ASSERT_EQ(DBUSEDLL(env, table.c_str()), 0);
    for (const char *v : {"b", "a", "c"}) {
        ASSERT_EQ(DBAPPENDDLL(env), 0);
        ASSERT_EQ(DBREPLACEDLL(env, 0, v), 0);
    }
    ASSERT_EQ(DBINDEXDLL(env, index.c_str(), "A"), 0);
    ASSERT_EQ(DBCLOSEDLL(env), 0);
    std::string bytes = vdb::test::read_file(index);
    ASSERT_GE(bytes.size(), 8u);
    bytes[4] = 0;
    bytes[5] = 0x40;  // the root page at 16 KB, past the end of the file
    bytes[6] = 0;
    bytes[7] = 0;
    vdb::test::write_file(index, bytes);

    ASSERT_EQ(DBUSEDLL(env, table.c_str()), 0);
    vdb::damage_place() = vdb::DamagePlace{};
    int16_t rc = DBUSEINDEXDLL(env, index.c_str());
    if (rc == 0) rc = DBTOPDLL(env);
    EXPECT_EQ(rc, VDB_ERR_READ);
    if (vdb::assertions_on()) {
        ASSERT_NE(vdb::damage_place().file, nullptr);
        EXPECT_NE(std::strstr(vdb::damage_place().file, "src/index/"), nullptr) << vdb::damage_place().file;
        EXPECT_EQ(vdb::damage_place().code, VDB_ERR_READ);
    }
    DBTHEENDDLL(&env);
}

}  // namespace
