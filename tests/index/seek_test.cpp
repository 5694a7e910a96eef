// Seeks through the controlling index: exact, greater-or-equal and
// less-or-equal, from text, the work buffer and numbers.
#include <cstring>

#include "fixture.h"
#include "platform/memory.h"

namespace vdbtest {
namespace {

class SeekTest : public IndexTest {
protected:
    void SetUp() override {
        IndexTest::SetUp();
        make_table("people", "NAME C 8 AGE N 8 2", {"NAME"},
                   {{"BOBBY", "3"}, {"ANN", "1"}, {"BOB", "12.5"}});
    }
    struct Where {
        bool eof, bof;
        std::string name;
    };
    Where where() { return {DBEOFDLL(env) != 0, DBBOFDLL(env) != 0, name()}; }
};

TEST_F(SeekTest, TextSeeksOfEveryDirection) {
    struct Case {
        int16_t (*seek)(VDBHANDLE, const char *);
        const char *key;
        bool eof, bof;
        const char *found;
    } cases[] = {
        {DBSEEKDLL, "BOB", false, false, "BOB"},
        {DBSEEKDLL, "BO", false, false, "BOB"},
        {DBSEEKDLL, "BOC", true, false, ""},
        {DBSEEKDLL, "BOBBY   AND MORE", false, false, "BOBBY"},  // cut to the key size
        {DBGTESEEKDLL, "BOC", true, false, ""},
        {DBGTESEEKDLL, "B", false, false, "BOB"},
        {DBGTESEEKDLL, "", false, false, "ANN"},
        {DBLTESEEKDLL, "BOC", false, false, "BOBBY"},
        {DBLTESEEKDLL, "BOB", false, false, "BOBBY"},  // last key with that prefix
        {DBLTESEEKDLL, "BOB     ", false, false, "BOB"},
        {DBLTESEEKDLL, "AAA", true, true, ""},
        {DBLTESEEKDLL, "ZZZ", false, false, "BOBBY"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.seek(env, c.key), 0);
        Where w = where();
        EXPECT_EQ(w.eof, c.eof);
        EXPECT_EQ(w.bof, c.bof);
        EXPECT_EQ(w.name, c.found);
    }
}

TEST_F(SeekTest, FailedSeekBlanksTheBufferAndSkipsContinueBeyondTheKey) {
    ASSERT_EQ(DBSEEKDLL(env, "BOC"), 0);
    EXPECT_TRUE(DBEOFDLL(env));
    EXPECT_EQ(field(0), std::string(8, ' '));
    // The path stands beyond "BOC": nothing follows, so a skip ends too.
    ASSERT_EQ(DBSKIPDLL(env, 1), 0);
    EXPECT_TRUE(DBEOFDLL(env));
    // A seek that stops on a mismatching key leaves the path there.
    ASSERT_EQ(DBSEEKDLL(env, "AZ"), 0);
    EXPECT_TRUE(DBEOFDLL(env));
    ASSERT_EQ(DBSKIPDLL(env, 1), 0);
    EXPECT_EQ(name(), "BOBBY");
}

TEST_F(SeekTest, SeekThenSkipFollowsTheIndex) {
    ASSERT_EQ(DBSEEKDLL(env, "ANN"), 0);
    ASSERT_EQ(DBSKIPDLL(env, 1), 0);
    EXPECT_EQ(name(), "BOB");
    ASSERT_EQ(DBSKIPDLL(env, 1), 0);
    EXPECT_EQ(name(), "BOBBY");
    ASSERT_EQ(DBSKIPDLL(env, -2), 0);
    EXPECT_EQ(name(), "ANN");
}

TEST_F(SeekTest, DeletedAndFilteredRecordsArePassedOver) {
    // Two more BOB records: record 4 and 5.
    add({"BOB", "7"});
    add({"BOB", "8"});
    // Delete record 3 (the first BOB in the index).
    ASSERT_EQ(DBGOTODLL(env, 3), 0);
    ASSERT_EQ(DBDELETEDLL(env, 1), 0);
    ASSERT_EQ(DBSEEKDLL(env, "BOB"), 0);
    EXPECT_EQ(DBRECNODLL(env), 4);
    // With skip deleted off the deleted one is found.
    DBSETDLL(env, VDB_SET_SKIP_DELETED, 0);
    ASSERT_EQ(DBSEEKDLL(env, "BOB"), 0);
    EXPECT_EQ(DBRECNODLL(env), 3);
    DBSETDLL(env, VDB_SET_SKIP_DELETED, 1);
    // Less-or-equal walks backwards over deleted records.
    ASSERT_EQ(DBGOTODLL(env, 5), 0);
    ASSERT_EQ(DBDELETEDLL(env, 1), 0);
    ASSERT_EQ(DBMEMLTESEEKDLL(env, "BOB     ", 8), 0);
    EXPECT_EQ(DBRECNODLL(env), 4);
    // No visible BOB at all: the exact seek fails.
    ASSERT_EQ(DBGOTODLL(env, 4), 0);
    ASSERT_EQ(DBDELETEDLL(env, 1), 0);
    ASSERT_EQ(DBMEMSEEKDLL(env, "BOB     ", 8), 0);
    EXPECT_TRUE(DBEOFDLL(env));
    ASSERT_EQ(DBGTESEEKDLL(env, "BOB"), 0);
    EXPECT_EQ(name(), "BOBBY");
    ASSERT_EQ(DBMEMLTESEEKDLL(env, "BOB     ", 8), 0);
    EXPECT_EQ(name(), "ANN");
}

int16_t reject_all() { return 0; }

TEST_F(SeekTest, HostFilterRejectsTheMatch) {
    vdb::index::set_filter_function(area(), reinterpret_cast<void *>(&reject_all));
    ASSERT_EQ(DBSEEKDLL(env, "ANN"), 0);
    EXPECT_TRUE(DBEOFDLL(env));
    vdb::index::set_filter_function(area(), nullptr);
}

TEST_F(SeekTest, RangeLimitsTheSeeks) {
    vdb::index::IndexEntry &e = vdb::index::state(area()).index_list[0];
    auto key = [](const char *text) {
        VDBHANDLE h = vdb::mem::alloc(9);
        std::memcpy(vdb::mem::address(h), text, std::strlen(text));
        return h;
    };
    e.range_low_key = key("B");
    e.range_high_key = key("B");
    e.range_key_length = 1;
    ASSERT_EQ(DBGTESEEKDLL(env, "A"), 0);
    EXPECT_EQ(name(), "BOB");
    ASSERT_EQ(DBSEEKDLL(env, "ANN"), 0);
    EXPECT_TRUE(DBEOFDLL(env));
    ASSERT_EQ(DBLTESEEKDLL(env, "Z"), 0);
    EXPECT_EQ(name(), "BOBBY");
    EXPECT_EQ(walk(), (std::vector<uint32_t>{3, 1}));
    // A skip that leaves the range stops on the record of the first key
    // beyond it (ANN, record 2), read before the range test.
    ASSERT_EQ(DBGTESEEKDLL(env, "A"), 0);
    ASSERT_EQ(DBSKIPDLL(env, -1), 0);
    EXPECT_TRUE(DBBOFDLL(env));
    EXPECT_EQ(DBRECNODLL(env), 2);
}

TEST_F(SeekTest, WorkBufferSeek) {
    ASSERT_EQ(DBGOTODLL(env, 3), 0);
    ASSERT_EQ(DBCOPYTOWRKDLL(env), 0);
    ASSERT_EQ(DBTOPDLL(env), 0);
    ASSERT_EQ(DBWRKSEEKDLL(env), 0);
    EXPECT_EQ(DBRECNODLL(env), 3);
    ASSERT_EQ(DBWRKLTESEEKDLL(env), 0);
    EXPECT_EQ(DBRECNODLL(env), 3);
    ASSERT_EQ(DBWRKGTESEEKDLL(env), 0);
    EXPECT_EQ(DBRECNODLL(env), 3);
}

TEST_F(SeekTest, WithoutOrderSeeksFailWith82) {
    ASSERT_EQ(DBSETORDERDLL(env, -1), 0);
    ASSERT_EQ(DBGOTODLL(env, 2), 0);
    EXPECT_EQ(DBSEEKDLL(env, "ANN"), VDB_ERR_NOT_INDEXED);
    EXPECT_TRUE(DBEOFDLL(env));
    EXPECT_EQ(DBLTESEEKDLL(env, "ANN"), VDB_ERR_NOT_INDEXED);
    EXPECT_TRUE(DBBOFDLL(env));
    // The work-buffer seeks do not blank the record buffer.
    ASSERT_EQ(DBGOTODLL(env, 2), 0);
    EXPECT_EQ(DBWRKSEEKDLL(env), VDB_ERR_NOT_INDEXED);
    EXPECT_EQ(DBGETRESULTDLL(env), VDB_ERR_NOT_INDEXED);
    EXPECT_TRUE(DBEOFDLL(env));
    EXPECT_EQ(name(), "ANN");
}

TEST_F(SeekTest, NumberSeeks) {
    // A character key refuses numbers.
    EXPECT_EQ(DBFLOATSEEKDLL(env, 1), VDB_ERR_TYPE_MISMATCH);
    EXPECT_TRUE(DBEOFDLL(env));
    EXPECT_TRUE(DBBOFDLL(env));
}

class NumberSeekTest : public IndexTest {};

TEST_F(NumberSeekTest, NumericFieldAndComputedKeys) {
    make_table("nums", "NAME C 4 VALUE N 8 2", {"VALUE", "VALUE * 2"},
               {{"A", "   12.50"}, {"B", "   -3.00"}, {"C", "  100.00"}, {"D", "    0.50"}});
    EXPECT_EQ(DBKEYSIZEDLL(env, 0), 8);
    EXPECT_EQ(DBKEYSIZEDLL(env, 1), 13);
    // Both orders sort numerically, negatives first.
    EXPECT_EQ(walk(), (std::vector<uint32_t>{2, 4, 1, 3}));
    ASSERT_EQ(DBSETORDERDLL(env, 1), 0);
    EXPECT_EQ(walk(), (std::vector<uint32_t>{2, 4, 1, 3}));
    ASSERT_EQ(DBSETORDERDLL(env, 0), 1);

    struct Case {
        int16_t (*seek)(VDBHANDLE, double);
        double value;
        const char *found;  // "" = end position
    } cases[] = {
        {DBFLOATSEEKDLL, 12.5, "A"},    {DBFLOATSEEKDLL, -3, "B"},
        {DBFLOATSEEKDLL, 13, ""},       {DBFLOATGTESEEKDLL, 13, "C"},
        {DBFLOATGTESEEKDLL, -100, "B"}, {DBFLOATLTESEEKDLL, 12, "D"},
        {DBFLOATLTESEEKDLL, -4, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.seek(env, c.value), 0);
        EXPECT_EQ(name(), c.found);
    }
    ASSERT_EQ(DBSETORDERDLL(env, 1), 0);
    ASSERT_EQ(DBFLOATSEEKDLL(env, 25), 0);
    EXPECT_EQ(name(), "A");
}

}  // namespace
}  // namespace vdbtest
