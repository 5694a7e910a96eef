// Opening indexes, selecting the order and the questions about the open
// indexes.
#include <fstream>

#include "fixture.h"

namespace vdbtest {
namespace {

class UseTest : public IndexTest {
protected:
    void SetUp() override {
        IndexTest::SetUp();
        make_table("t", "NAME C 6 CITY C 6", {"NAME", "CITY + NAME"},
                   {{"CAROL", "ROME"}, {"ALICE", "PARIS"}, {"BERT", "OSLO"}});
    }
};

TEST_F(UseTest, NamesOpenInOrderAndTheFirstControls) {
    ASSERT_EQ(DBUSEINDEXDLL(env, (path("t2") + "   " + path("t1.ntx")).c_str()), 0);
    EXPECT_EQ(DBINDEXCOUNTDLL(env), 2);
    EXPECT_EQ(DBGETORDERDLL(env), 0);
    // Positioned on the first record of the new order (OSLO BERT).
    EXPECT_EQ(DBRECNODLL(env), 3);
    char name[VDB_INDEX_NAME_BUFFER];
    char expr[VDB_INDEX_EXPR_BUFFER];
    ASSERT_EQ(DBINDEXNAMEDLL(env, 0, name), 0);
    EXPECT_EQ(std::string(name), path("t2.ntx"));
    ASSERT_EQ(DBINDEXEXPRDLL(env, 1, expr), 0);
    EXPECT_STREQ(expr, "NAME");
    EXPECT_EQ(DBKEYSIZEDLL(env, 0), 12);
    EXPECT_EQ(DBKEYSIZEDLL(env, 1), 6);
    // Positions beyond the list give empty answers, not errors.
    for (int16_t p : {2, -1, 100}) {
        name[0] = 'x';
        expr[0] = 'x';
        EXPECT_EQ(DBINDEXNAMEDLL(env, p, name), 0);
        EXPECT_EQ(DBINDEXEXPRDLL(env, p, expr), 0);
        EXPECT_STREQ(name, "");
        EXPECT_STREQ(expr, "");
        EXPECT_EQ(DBKEYSIZEDLL(env, p), 0);
    }
}

TEST_F(UseTest, AMissingFileClosesEveryIndex) {
    EXPECT_EQ(DBUSEINDEXDLL(env, (path("t1") + " " + path("nothere")).c_str()), VDB_ERR_INDEX_OPEN);
    EXPECT_EQ(DBINDEXCOUNTDLL(env), 0);
    EXPECT_EQ(DBGETORDERDLL(env), -1);
    // Blank names close all and leave natural order.
    ASSERT_EQ(DBUSEINDEXDLL(env, path("t1").c_str()), 0);
    ASSERT_EQ(DBUSEINDEXDLL(env, "   "), 0);
    EXPECT_EQ(DBINDEXCOUNTDLL(env), 0);
    EXPECT_EQ(walk(), (std::vector<uint32_t>{1, 2, 3}));
    ASSERT_EQ(DBUSEINDEXDLL(env, nullptr), 0);
}

TEST_F(UseTest, AnIndexHeldInMemory) {
    ASSERT_EQ(DBUSEINDEXDLL(env, ("@" + path("t1")).c_str()), 0);
    EXPECT_EQ(walk(), (std::vector<uint32_t>{2, 3, 1}));
    add({"AARON", "X"});
    ASSERT_EQ(DBSEEKDLL(env, "AA"), 0);
    EXPECT_EQ(DBRECNODLL(env), 4);
}

TEST_F(UseTest, CreatingAnIndexFileThatIsInUseOrCannotBeMade) {
    // t1.ntx is open in this area, exclusively.
    ASSERT_EQ(DBUSEINDEXDLL(env, path("t1").c_str()), 0);
    EXPECT_EQ(vdb::index::create_index_file(environment(), area(), path("t1").c_str(), "NAME"), VDB_ERR_INDEX_IN_USE);
    EXPECT_EQ(vdb::index::create_index_file(environment(), area(),
                                            path("no/such/dir/x").c_str(), "NAME"),
              VDB_ERR_INDEX_CREATE);
}

TEST_F(UseTest, ADamagedHeaderIsRefused) {
    vdb::test::write_file(path("bad.ntx"), "not an index");
    EXPECT_EQ(DBUSEINDEXDLL(env, path("bad").c_str()), VDB_ERR_READ);
    EXPECT_EQ(DBINDEXCOUNTDLL(env), 0);
}

TEST_F(UseTest, SetOrder) {
    struct Case {
        int16_t order;
        int16_t returned;  // the previous order
        int16_t result;    // error code afterwards
        int16_t now;       // DBGETORDERDLL afterwards
    } cases[] = {
        {1, 0, 0, 1}, {-1, 1, 0, -1}, {-1, -1, 0, -1}, {0, -1, 0, 0},
        {2, 0, VDB_ERR_INDEX_NUMBER, 0}, {-2, 0, VDB_ERR_INDEX_NUMBER, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.order);
        EXPECT_EQ(DBSETORDERDLL(env, c.order), c.returned);
        EXPECT_EQ(DBGETRESULTDLL(env), c.result);
        EXPECT_EQ(DBGETORDERDLL(env), c.now);
    }
    // DBSETORDERDLL moves to the first record of the order, the STOP form
    // stays.
    ASSERT_EQ(DBGOTODLL(env, 1), 0);
    EXPECT_EQ(DBSETORDERSTOPDLL(env, 1), 0);
    EXPECT_EQ(DBRECNODLL(env), 1);
    // Skips continue from there in the new order (OSLO, PARIS, ROME).
    ASSERT_EQ(DBSKIPDLL(env, -1), 0);
    EXPECT_EQ(DBRECNODLL(env), 2);
    EXPECT_EQ(DBSETORDERDLL(env, 0), 1);
    EXPECT_EQ(DBRECNODLL(env), 2);
}

TEST_F(UseTest, BuildKey) {
    char key[VDB_MAX_KEY_SIZE + 1];
    std::string rec = " ZED   X     ";
    EXPECT_EQ(DBBUILDKEYDLL(env, rec.c_str(), 0, key), 6);
    EXPECT_STREQ(key, "ZED   ");
    ASSERT_EQ(DBSETORDERDLL(env, 1), 0);
    EXPECT_EQ(DBBUILDKEYDLL(env, rec.c_str(), 0, key), 12);
    EXPECT_STREQ(key, "X     ZED   ");
    ASSERT_EQ(DBSETORDERDLL(env, -1), 1);
    key[0] = 'x';
    EXPECT_EQ(DBBUILDKEYDLL(env, rec.c_str(), 0, key), 0);
    EXPECT_STREQ(key, "");
    EXPECT_EQ(DBGETRESULTDLL(env), VDB_ERR_NOT_INDEXED);
}

TEST_F(UseTest, SearchKeyPassesDeletedRecordsAndLeavesTheArea) {
    add({"BERTA", "X"});  // record 4
    ASSERT_EQ(DBGOTODLL(env, 3), 0);
    ASSERT_EQ(DBDELETEDLL(env, 1), 0);
    ASSERT_EQ(DBGOTODLL(env, 2), 0);  // ALICE, written back
    EXPECT_EQ(DBSEARCHKEYDLL(env, 0, "BERT", 4), 4);
    EXPECT_EQ(DBSEARCHKEYDLL(env, 0, "CAROL AND MORE", 14), 1);  // over the key size
    EXPECT_EQ(DBSEARCHKEYDLL(env, 0, "DAVE", 4), 0);
    EXPECT_EQ(DBSEARCHKEYDLL(env, 1, "OSLO", 4), 0);  // only the deleted one
    EXPECT_EQ(DBSEARCHKEYDLL(env, 5, "OSLO", 4), 0);
    DBSETDLL(env, VDB_SET_SKIP_DELETED, 0);
    EXPECT_EQ(DBSEARCHKEYDLL(env, 0, "BERT", 4), 3);
    EXPECT_EQ(DBSEARCHKEYDLL(env, 1, "OSLO", 4), 3);
    // The area stays on ALICE, and skipping continues from there.
    EXPECT_EQ(DBRECNODLL(env), 2);
    ASSERT_EQ(DBSKIPDLL(env, 1), 0);
    EXPECT_EQ(DBRECNODLL(env), 3);
}

class KeyCompileTest : public IndexTest {};

TEST_F(KeyCompileTest, SearchKeyReadsTheFlagOfAnEncipheredRecord) {
    DBSETPASSWORDDLL(env, "secret");
    make_table("p", "NAME C 4", {"NAME"}, {{"AB"}, {"AC"}});
    ASSERT_EQ(DBGOTODLL(env, 1), 0);
    ASSERT_EQ(DBDELETEDLL(env, 1), 0);
    ASSERT_EQ(DBTOPDLL(env), 0);
    EXPECT_EQ(DBSEARCHKEYDLL(env, 0, "A", 1), 2);
    ASSERT_EQ(DBGOTODLL(env, 1), 0);
    ASSERT_EQ(DBRECALLDLL(env, 1), 0);
    ASSERT_EQ(DBTOPDLL(env), 0);
    EXPECT_EQ(DBSEARCHKEYDLL(env, 0, "A", 1), 1);
}

TEST_F(KeyCompileTest, KeySizesFromTheExpression) {
    ASSERT_EQ(DBCREATEDLL(env, path("k").c_str(), "NAME C 6 N N 8 2 D D L L"), 0);
    ASSERT_EQ(DBUSEDLL(env, path("k").c_str()), 0);
    struct Case {
        const char *expression;
        int16_t result;
        int16_t size;
    } cases[] = {
        {"NAME", 0, 6}, {"N", 0, 8}, {"N * 2", 0, 13}, {"D", 0, 8}, {"L", 0, 1},
        {"TRIM(NAME)", VDB_ERR_KEY_SIZE, 0},  // empty on a blank record
        {"NAME NAME", VDB_ERR_INDEX_EXPRESSION, 0},  // text left over
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression);
        std::string ix = path("k" + std::to_string(++n));
        EXPECT_EQ(vdb::index::create_index_file(environment(), area(), ix.c_str(), c.expression),
                  c.result);
        if (c.result) continue;
        EXPECT_EQ(std::filesystem::file_size(ix + ".ntx"), 2048u);
        ASSERT_EQ(DBUSEINDEXDLL(env, ix.c_str()), 0);
        EXPECT_EQ(DBKEYSIZEDLL(env, 0), c.size);
    }
}

}  // namespace
}  // namespace vdbtest

namespace vdbtest {
namespace {

// An index that belongs to another state of the table: the key update
// reports the pairs it cannot insert or delete.
TEST_F(KeyCompileTest, KeyUpdateOnAnIndexOutOfStep) {
    make_table("t", "NAME C 4", {"NAME"}, {{"A"}, {"B"}, {"C"}});
    ASSERT_EQ(DBCLOSEDLL(env), 0);
    make_table("u", "NAME C 4", {}, {{"A"}, {"Q"}});
    ASSERT_EQ(DBUSEINDEXDLL(env, path("t1").c_str()), 0);
    // Record 3 is new here, but (C, 3) is in the index already.
    add({"C"});
    EXPECT_EQ(DBTOPDLL(env), VDB_ERR_KEY_EXISTS);
    // Record 2 holds Q, which the index never saw: the move reads it but
    // cannot find it in the index.
    EXPECT_EQ(DBGOTODLL(env, 2), VDB_ERR_KEY_NOT_FOUND);
    EXPECT_EQ(name(), "Q");
    ASSERT_EQ(DBREPLACEDLL(env, 0, "R"), 0);
    EXPECT_EQ(DBTOPDLL(env), VDB_ERR_OLD_KEY_NOT_FOUND);
    // Both records were written all the same.
    ASSERT_EQ(DBSETORDERDLL(env, -1), 0);
    ASSERT_EQ(DBGOTODLL(env, 2), 0);
    EXPECT_EQ(name(), "R");
}

}  // namespace
}  // namespace vdbtest
