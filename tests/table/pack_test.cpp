// Pack and zap through the exports: the records kept, the file's layout,
// the indexes rebuilt under their names, the memo file, sharing, and no
// file left beside the table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack_fixture.h"

namespace {

using vdbtest::RawTable;
using vdbtest::files_in;

class Pack : public vdbtest::TableTest {
protected:
    // t.dbf with NAME C 8 and CODE C 4, rows named r01.. and codes counting
    // down, the rows in `deleted` marked, and two indexes open on it.
    void make(int rows, const std::vector<int> &deleted, bool indexes = true) {
        create_and_use("t", "NAME C 8 CODE C 4");
        for (int i = 1; i <= rows; ++i) {
            char name[16], code[16];
            std::snprintf(name, sizeof name, "r%02d", i);
            std::snprintf(code, sizeof code, "%04d", 1000 - i);
            append({name, code});
        }
        for (int d : deleted) {
            ASSERT_EQ(DBGOTODLL(env_, static_cast<uint32_t>(d)), 0);
            ASSERT_EQ(DBDELETEDLL(env_, 1), 0);
        }
        if (indexes) {
            ASSERT_EQ(DBINDEXDLL(env_, path("t1.ntx").c_str(), "NAME"), 0);
            ASSERT_EQ(DBINDEXDLL(env_, path("t2.ntx").c_str(), "CODE"), 0);
            ASSERT_EQ(DBUSEINDEXDLL(env_, (path("t1.ntx") + " " + path("t2.ntx")).c_str()), 0);
        }
        ASSERT_EQ(DBRESETDLL(env_), 0);
    }
    std::vector<std::string> names_in_order() {
        std::vector<std::string> out;
        for (DBTOPDLL(env_); !DBEOFDLL(env_); DBSKIPDLL(env_, 1)) out.push_back(field(0));
        return out;
    }
    void expect_indexes_sound() {
        vdbtest::expect_index_matches(path("t1.ntx"), path("t.dbf"), "NAME");
        vdbtest::expect_index_matches(path("t2.ntx"), path("t.dbf"), "CODE");
    }
};

// Deleted rows go; the live ones keep their bytes and order; header length,
// record length and date stay; one 0x1A follows; the indexes are rebuilt
// and no file is left beside the table.
TEST_F(Pack, KeepsLiveRecordsAndRebuildsIndexes) {
    make(10, {2, 5, 10});
    RawTable before(path("t.dbf"));
    ASSERT_EQ(DBPACKDLL(env_), 0);
    RawTable after(path("t.dbf"));
    std::vector<std::string> live;
    for (size_t i = 0; i < before.records.size(); ++i)
        if (before.records[i][0] != '*') live.push_back(before.records[i]);
    EXPECT_EQ(after.records, live);
    EXPECT_EQ(after.count, 7u);
    EXPECT_TRUE(after.end_marker);
    EXPECT_EQ(after.bytes.size(), after.header_length + 7u * after.record_length + 1);
    EXPECT_TRUE(std::equal(before.bytes.begin() + 8, before.bytes.begin() + before.header_length, after.bytes.begin() + 8));
    EXPECT_EQ(std::string(before.bytes.begin(), before.bytes.begin() + 4), std::string(after.bytes.begin(), after.bytes.begin() + 4));
    expect_indexes_sound();
    EXPECT_EQ(DBRECCOUNTDLL(env_), 7u);
    // The area is on the first record of the controlling order (NAME).
    EXPECT_EQ(DBRECNODLL(env_), 1u);
    EXPECT_EQ(names_in_order(), (std::vector<std::string>{"r01     ", "r03     ", "r04     ", "r06     ", "r07     ",
                                                         "r08     ", "r09     "}));
    EXPECT_EQ(files_in(dir_), (std::vector<std::string>{"t.dbf", "t1.ntx", "t2.ntx"}));
    // The indexes follow later changes.
    append({"a00", "0001"});
    ASSERT_EQ(DBRESETDLL(env_), 0);
    expect_indexes_sound();
}

TEST_F(Pack, EdgeTables) {
    struct Case {
        const char *what;
        int rows;
        std::vector<int> deleted;
        uint32_t kept;
    };
    for (const Case &c : {Case{"all deleted", 3, {1, 2, 3}, 0}, Case{"none deleted", 4, {}, 4},
                          Case{"empty", 0, {}, 0}}) {
        SCOPED_TRACE(c.what);
        make(c.rows, c.deleted);
        ASSERT_EQ(DBPACKDLL(env_), 0);
        RawTable after(path("t.dbf"));
        EXPECT_EQ(after.count, c.kept);
        EXPECT_EQ(after.records.size(), c.kept);
        EXPECT_TRUE(after.end_marker);
        EXPECT_EQ(after.bytes.size(), after.header_length + c.kept * after.record_length + 1u);
        expect_indexes_sound();
        EXPECT_EQ(DBEOFDLL(env_) != 0, c.kept == 0);
        ASSERT_EQ(DBUSEDLL(env_, ""), 0);
        for (const auto &f : files_in(dir_)) std::remove(path(f).c_str());
    }
}

// The kept records are stored enciphered exactly as before.
TEST_F(Pack, PasswordRecordsStayAsStored) {
    DBSETPASSWORDDLL(env_, "secret");
    make(6, {1, 4});
    RawTable before(path("t.dbf"));
    ASSERT_NE(before.records[1].substr(1, 3), "r02");
    ASSERT_EQ(DBPACKDLL(env_), 0);
    RawTable after(path("t.dbf"));
    EXPECT_EQ(after.records, (std::vector<std::string>{before.records[1], before.records[2], before.records[4],
                                                      before.records[5]}));
    vdbtest::expect_index_matches(path("t1.ntx"), path("t.dbf"), "NAME", "secret");
    EXPECT_EQ(names_in_order(), (std::vector<std::string>{"r02     ", "r03     ", "r05     ", "r06     "}));
}

// An in-memory table is packed on disk and stays in memory.
TEST_F(Pack, InMemoryTable) {
    make(4, {3}, false);
    ASSERT_EQ(DBUSEDLL(env_, ("@" + path("t.dbf")).c_str()), 0);
    ASSERT_EQ(DBPACKDLL(env_), 0);
    EXPECT_EQ(DBRECCOUNTDLL(env_), 3u);
    EXPECT_EQ(names_in_order(), (std::vector<std::string>{"r01     ", "r02     ", "r04     "}));
    ASSERT_EQ(DBUSEDLL(env_, ""), 0);
    EXPECT_EQ(RawTable(path("t.dbf")).count, 3u);
}

// While another program holds the table, pack and zap fail with 204 and
// change nothing; the area keeps working in its sharing mode.
class SharedPack : public Pack {
protected:
    vdbtest::EnvOptions options() const override { return {0, 0, 1, 0}; }
};

TEST_F(SharedPack, AnotherHolderGives204) {
    make(5, {2});
    VDBHANDLE other = vdbtest::make_env({0, 0, 1, 0});
    ASSERT_EQ(DBUSEDLL(other, path("t.dbf").c_str()), 0);
    const auto table = vdbtest::read_bytes(path("t.dbf"));
    const auto ix = vdbtest::read_bytes(path("t1.ntx"));
    EXPECT_EQ(DBPACKDLL(env_), VDB_ERR_NEEDS_EXCLUSIVE);
    EXPECT_EQ(DBZAPDLL(env_), VDB_ERR_NEEDS_EXCLUSIVE);
    EXPECT_EQ(vdbtest::read_bytes(path("t.dbf")), table);
    EXPECT_EQ(vdbtest::read_bytes(path("t1.ntx")), ix);
    EXPECT_EQ(DBRECCOUNTDLL(env_), 5u);
    EXPECT_EQ(names_in_order().size(), 5u);
    DBTHEENDDLL(&other);
    // Alone, the shared area packs.
    ASSERT_EQ(DBPACKDLL(env_), 0);
    EXPECT_EQ(DBRECCOUNTDLL(env_), 4u);
    expect_indexes_sound();
    EXPECT_EQ(files_in(dir_), (std::vector<std::string>{"t.dbf", "t1.ntx", "t2.ntx"}));
}

// Zap: the header (date included) with a count of 0, indexes empty and
// sound, an empty 513-byte memo file the area uses at once; at end of file.
TEST_F(Pack, ZapEmptiesTableIndexesAndMemo) {
    create_and_use("t", "NAME C 8 CODE C 4 NOTE M");
    append({"b", "0002"});
    append({"a", "0001"});
    ASSERT_EQ(DBINDEXDLL(env_, path("t1.ntx").c_str(), "NAME"), 0);
    ASSERT_EQ(DBINDEXDLL(env_, path("t2.ntx").c_str(), "CODE"), 0);
    ASSERT_EQ(DBUSEINDEXDLL(env_, (path("t1.ntx") + " " + path("t2.ntx")).c_str()), 0);
    // A memo file with content beyond its first block.
    std::vector<uint8_t> memo = vdbtest::read_bytes(path("t.dbt"));
    memo.resize(2048, 'x');
    memo[0] = 4;
    vdbtest::write_file(path("t.dbt"), memo);
    RawTable before(path("t.dbf"));
    ASSERT_EQ(DBZAPDLL(env_), 0);
    EXPECT_NE(DBEOFDLL(env_), 0);
    RawTable after(path("t.dbf"));
    EXPECT_EQ(after.count, 0u);
    EXPECT_EQ(after.bytes.size(), after.header_length);
    EXPECT_EQ(std::vector<uint8_t>(before.bytes.begin() + 8, before.bytes.begin() + before.header_length),
              std::vector<uint8_t>(after.bytes.begin() + 8, after.bytes.end()));
    EXPECT_EQ(std::vector<uint8_t>(before.bytes.begin(), before.bytes.begin() + 4),
              std::vector<uint8_t>(after.bytes.begin(), after.bytes.begin() + 4));
    std::vector<uint8_t> empty_memo(513, 0);
    empty_memo[0] = 1;
    empty_memo[512] = 0x1A;
    EXPECT_EQ(vdbtest::read_bytes(path("t.dbt")), empty_memo);
    expect_indexes_sound();
    EXPECT_EQ(files_in(dir_), (std::vector<std::string>{"t.dbf", "t.dbt", "t1.ntx", "t2.ntx"}));
    append({"c", "0003"});
    ASSERT_EQ(DBRESETDLL(env_), 0);
    EXPECT_EQ(DBRECCOUNTDLL(env_), 1u);
    expect_indexes_sound();
}

}  // namespace
