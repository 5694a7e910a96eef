// Index-order navigation and the key update that keeps every open index in
// step with replaced, appended and deleted records.
#include "fixture.h"
#include "index/btree.h"

namespace vdbtest {
namespace {

using Recnos = std::vector<uint32_t>;

class NavigateTest : public IndexTest {
protected:
    // The pairs of index i in key order.
    std::vector<std::pair<std::string, uint32_t>> keys(size_t i) {
        std::vector<std::pair<std::string, uint32_t>> out;
        vdb::index::IndexRecord *ix = vdb::index::record_of(vdb::index::state(area()).index_list[i]);
        uint8_t key[VDB_MAX_KEY_SIZE];
        uint32_t r = vdb::index::btree::first(environment(), *ix, key);
        while (r) {
            out.emplace_back(std::string(reinterpret_cast<char *>(key), ix->header.key_size), r);
            r = vdb::index::btree::next(environment(), *ix, key);
        }
        return out;
    }
};

TEST_F(NavigateTest, EmptyTableInIndexOrder) {
    make_table("e", "NAME C 4", {"NAME"}, {});
    for (auto move : {DBTOPDLL, DBBOTTOMDLL}) {
        ASSERT_EQ(move(env), 0);
        EXPECT_TRUE(DBEOFDLL(env));
        EXPECT_TRUE(DBBOFDLL(env));
        EXPECT_EQ(field(0), "    ");
    }
}

TEST_F(NavigateTest, TopBottomSkipPassOverDeletedRecords) {
    make_table("n", "NAME C 4", {"NAME"}, {{"D"}, {"B"}, {"A"}, {"C"}, {"E"}});
    EXPECT_EQ(walk(), (Recnos{3, 2, 4, 1, 5}));
    EXPECT_EQ(walk_back(), (Recnos{5, 1, 4, 2, 3}));
    // Delete A (first) and E (last) and C (middle).
    for (uint32_t r : {3u, 5u, 4u}) {
        ASSERT_EQ(DBGOTODLL(env, r), 0);
        ASSERT_EQ(DBDELETEDLL(env, 1), 0);
    }
    EXPECT_EQ(walk(), (Recnos{2, 1}));
    EXPECT_EQ(walk_back(), (Recnos{1, 2}));
    // Multi-record skips count visible records only.
    ASSERT_EQ(DBTOPDLL(env), 0);
    ASSERT_EQ(DBSKIPDLL(env, 2), 0);
    EXPECT_TRUE(DBEOFDLL(env));
    ASSERT_EQ(DBBOTTOMDLL(env), 0);
    ASSERT_EQ(DBSKIPDLL(env, -1), 0);
    EXPECT_EQ(name(), "B");
    ASSERT_EQ(DBSKIPDLL(env, -1), 0);
    EXPECT_TRUE(DBBOFDLL(env));
    EXPECT_EQ(field(0), "    ");
    // Off the end the path is empty: a further skip either way keeps the
    // flag of its direction.
    ASSERT_EQ(DBSKIPDLL(env, 1), 0);
    EXPECT_TRUE(DBEOFDLL(env));
    // A deleted record can still be reached with DBGOTODLL, and skips go on
    // from it in index order.
    ASSERT_EQ(DBGOTODLL(env, 4), 0);
    EXPECT_EQ(name(), "C");
    ASSERT_EQ(DBSKIPDLL(env, 1), 0);
    EXPECT_EQ(name(), "D");
    ASSERT_EQ(DBGOTODLL(env, 4), 0);
    ASSERT_EQ(DBSKIPDLL(env, -1), 0);
    EXPECT_EQ(name(), "B");
}

TEST_F(NavigateTest, DeleteToTheEndFollowsTheIndexOrder) {
    make_table("d", "NAME C 4", {"NAME"}, {{"D"}, {"B"}, {"A"}, {"C"}});
    ASSERT_EQ(DBSEEKDLL(env, "B"), 0);
    ASSERT_EQ(DBDELETEDLL(env, -1), 0);
    EXPECT_TRUE(DBEOFDLL(env));
    EXPECT_EQ(walk(), (Recnos{3}));
}

int16_t reject_all() { return 0; }

TEST_F(NavigateTest, FilterRejectingEverything) {
    make_table("f", "NAME C 4", {"NAME"}, {{"A"}, {"B"}});
    vdb::index::set_filter_function(area(), reinterpret_cast<void *>(&reject_all));
    ASSERT_EQ(DBTOPDLL(env), 0);
    EXPECT_TRUE(DBEOFDLL(env));
    EXPECT_FALSE(DBBOFDLL(env));
    ASSERT_EQ(DBBOTTOMDLL(env), 0);
    EXPECT_TRUE(DBEOFDLL(env));
    EXPECT_TRUE(DBBOFDLL(env));
    vdb::index::set_filter_function(area(), nullptr);
}

TEST_F(NavigateTest, KeysFollowReplaceAppendAndDelete) {
    make_table("k", "NAME C 4 CITY C 4", {"NAME", "CITY"},
               {{"B", "Y"}, {"A", "Z"}, {"C", "X"}});
    using Keys = std::vector<std::pair<std::string, uint32_t>>;
    EXPECT_EQ(keys(0), (Keys{{"A   ", 2}, {"B   ", 1}, {"C   ", 3}}));
    EXPECT_EQ(keys(1), (Keys{{"X   ", 3}, {"Y   ", 1}, {"Z   ", 2}}));

    // Replace one key of record 2: only that index changes, and the area
    // stays on the record in the new order.
    ASSERT_EQ(DBGOTODLL(env, 2), 0);
    ASSERT_EQ(DBREPLACEDLL(env, 0, "D"), 0);
    ASSERT_EQ(DBSKIPDLL(env, -1), 0);
    EXPECT_EQ(name(), "C");
    EXPECT_EQ(keys(0), (Keys{{"B   ", 1}, {"C   ", 3}, {"D   ", 2}}));
    EXPECT_EQ(keys(1), (Keys{{"X   ", 3}, {"Y   ", 1}, {"Z   ", 2}}));

    // Append: keys inserted in both indexes.
    add({"AA", "W"});
    ASSERT_EQ(DBSKIPDLL(env, 1), 0);  // writes back; record 4 is first in order
    EXPECT_EQ(name(), "B");
    EXPECT_EQ(keys(0).front(), (std::pair<std::string, uint32_t>{"AA  ", 4}));
    EXPECT_EQ(keys(1).front(), (std::pair<std::string, uint32_t>{"W   ", 4}));

    // Deleting marks the record; its keys stay and keep their place.
    ASSERT_EQ(DBDELETEDLL(env, 1), 0);
    ASSERT_EQ(DBTOPDLL(env), 0);
    EXPECT_EQ(keys(0).size(), 4u);
    EXPECT_EQ(walk(), (Recnos{4, 3, 2}));

    // Rewriting a record whose keys did not change leaves the index alone.
    const uint16_t before = vdb::index::record_of(vdb::index::state(area()).index_list[0])->header.update_count;
    ASSERT_EQ(DBGOTODLL(env, 3), 0);
    ASSERT_EQ(DBREPLACEDLL(env, 0, "C"), 0);
    ASSERT_EQ(DBTOPDLL(env), 0);
    EXPECT_EQ(vdb::index::record_of(vdb::index::state(area()).index_list[0])->header.update_count, before);
}

TEST_F(NavigateTest, ChangingTheKeyOfTheCurrentRecordWhileWalking) {
    make_table("w", "NAME C 4", {"NAME"}, {{"A"}, {"B"}, {"C"}, {"D"}});
    // Move B behind D; the walk continues from B's new place.
    ASSERT_EQ(DBGOTODLL(env, 2), 0);
    ASSERT_EQ(DBREPLACEDLL(env, 0, "E"), 0);
    ASSERT_EQ(DBSKIPDLL(env, 1), 0);
    EXPECT_TRUE(DBEOFDLL(env));
    EXPECT_EQ(walk(), (Recnos{1, 3, 4, 2}));
}

TEST_F(NavigateTest, IndexesSurviveCloseAndReopen) {
    make_table("r", "NAME C 4", {"NAME"}, {{"C"}, {"A"}, {"B"}});
    ASSERT_EQ(DBCLOSEDLL(env), 0);
    ASSERT_EQ(DBUSEDLL(env, path("r").c_str()), 0);
    ASSERT_EQ(DBUSEINDEXDLL(env, path("r1").c_str()), 0);
    EXPECT_EQ(walk(), (Recnos{2, 3, 1}));
    // Push and pop keep the list and reopen it.
    VDBHANDLE saved = DBPUSHDLL(env);
    ASSERT_NE(saved, 0u);
    ASSERT_EQ(DBPOPDLL(env, saved), 0);
    EXPECT_EQ(DBINDEXCOUNTDLL(env), 1);
    EXPECT_EQ(walk(), (Recnos{2, 3, 1}));
}

}  // namespace
}  // namespace vdbtest

namespace vdbtest {
namespace {

// Keys written by the bulk build and by the key update agree, so records
// added later sort among the built ones.
TEST_F(NavigateTest, BuiltIndexAndKeyUpdateAgree) {
    make_table("b", "NAME C 4 V N 8 2", {},
               {{"A", "   12.50"}, {"B", "   -3.00"}, {"C", "  100.00"}});
    ASSERT_EQ(DBINDEXDLL(env, path("bv").c_str(), "V"), 0);
    add({"D", "    7.25"});
    add({"E", " -100.00"});
    EXPECT_EQ(walk(), (Recnos{5, 2, 4, 1, 3}));
    ASSERT_EQ(DBFLOATSEEKDLL(env, 12.5), 0);
    EXPECT_EQ(name(), "A");
}

}  // namespace
}  // namespace vdbtest
