// A damaged file reports its code; debug builds also keep the place of the
// check that found the damage.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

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
#ifndef NDEBUG
    ASSERT_NE(vdb::damage_place().file, nullptr);
    EXPECT_NE(std::strstr(vdb::damage_place().file, "table_open.cpp"), nullptr);
    EXPECT_GT(vdb::damage_place().line, 0);
    EXPECT_EQ(vdb::damage_place().code, VDB_ERR_NOT_A_TABLE);
#else
    EXPECT_EQ(vdb::damage_place().file, nullptr);
#endif
    DBTHEENDDLL(&env);
}

}  // namespace
