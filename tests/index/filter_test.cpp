// Filters, ranges and relations through their exports.
#include <cstring>

#include "fixture.h"

namespace vdbtest {
namespace {

using Recnos = std::vector<uint32_t>;

class FilterTest : public IndexTest {
protected:
    void select(int16_t n) { ASSERT_GE(DBSELECTDLL(env, n), 0); }
    std::string filter_text() {
        VDBHANDLE h = DBGETFILTEREXPRDLL(env);
        if (!h) return "(none)";
        const char *p = static_cast<const char *>(VDBGLOBALLOCK(h));
        std::string s = p ? p : "";
        VDBGLOBALUNLOCK(h);
        return s;
    }
    // The names of the current order, top to end.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        EXPECT_EQ(DBTOPDLL(env), 0);
        while (!DBEOFDLL(env) && out.size() < 1000) {
            out.push_back(name());
            if (DBSKIPDLL(env, 1)) break;
        }
        return out;
    }
    std::vector<std::string> names_back() {
        std::vector<std::string> out;
        EXPECT_EQ(DBBOTTOMDLL(env), 0);
        while (!DBBOFDLL(env) && out.size() < 1000) {
            out.push_back(name());
            if (DBSKIPDLL(env, -1)) break;
        }
        return out;
    }
};

using Names = std::vector<std::string>;

// ---- Filters -----------------------------------------------------------------------

TEST_F(FilterTest, FilterExpressionShowsOnlyLogicalTrue) {
    make_table("people", "NAME C 8 AGE N 3 0", {"NAME"},
               {{"CAROL", "40"}, {"ANN", "20"}, {"BOB", "30"}, {"DAVE", "50"}});
    ASSERT_EQ(DBGOTODLL(env, 3), 0);  // BOB
    ASSERT_EQ(DBSETFILTEREXPRDLL(env, "AGE >= 30 .AND. AGE < 50"), 0);
    EXPECT_EQ(DBRECNODLL(env), 3) << "setting a filter does not move";
    EXPECT_EQ(filter_text(), "AGE >= 30 .AND. AGE < 50");
    EXPECT_EQ(names(), (Names{"BOB", "CAROL"}));
    EXPECT_EQ(names_back(), (Names{"CAROL", "BOB"}));
    // Seeks pass over filtered records too.
    ASSERT_EQ(DBSEEKDLL(env, "ANN"), 0);
    EXPECT_TRUE(DBEOFDLL(env));
    ASSERT_EQ(DBGTESEEKDLL(env, "A"), 0);
    EXPECT_EQ(name(), "BOB");
    ASSERT_EQ(DBLTESEEKDLL(env, "D"), 0);
    EXPECT_EQ(name(), "CAROL");

    // Natural order too.
    ASSERT_EQ(DBSETORDERDLL(env, -1), 0);
    EXPECT_EQ(walk(), (Recnos{1, 3}));

    // A value that is not a logical hides every record.
    ASSERT_EQ(DBSETFILTEREXPRDLL(env, "AGE"), 0);
    ASSERT_EQ(DBTOPDLL(env), 0);
    EXPECT_TRUE(DBEOFDLL(env));

    // Clearing: every record again, and no text.
    ASSERT_EQ(DBSETFILTEREXPRDLL(env, ""), 0);
    EXPECT_EQ(DBGETFILTEREXPRDLL(env), 0u);
    EXPECT_EQ(walk(), (Recnos{1, 2, 3, 4}));
    ASSERT_EQ(DBSETFILTEREXPRDLL(env, "AGE > 40"), 0);
    ASSERT_EQ(DBSETFILTEREXPRDLL(env, nullptr), 0);
    EXPECT_EQ(DBGETFILTEREXPRDLL(env), 0u);
}

TEST_F(FilterTest, FilterThatDoesNotCompileLeavesTheOldOne) {
    make_table("people", "NAME C 8 AGE N 3 0", {}, {{"ANN", "20"}, {"BOB", "30"}});
    ASSERT_EQ(DBSETFILTEREXPRDLL(env, "AGE > 25"), 0);
    std::string too_long = "AGE > 0";
    while (too_long.size() < 3000) too_long += " .AND. AGE > 0";  // more code than the filter holds
    for (const char *bad : {"AGE >", "(AGE > 1", "AGE > 1 )", "NOSUCHFUNC(AGE)", too_long.c_str()}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(DBSETFILTEREXPRDLL(env, bad), 0);
        EXPECT_NE(DBGETRESULTDLL(env), 0);
        EXPECT_EQ(filter_text(), "AGE > 25");
        EXPECT_EQ(walk(), (Recnos{2}));
    }
}

// Filters of several areas share the engine's parser environment, which
// remembers the last area and filter code it found: tests that alternate
// between areas, replace a filter, and put another table in a slot must
// each see their own fields and code.
TEST_F(FilterTest, FiltersOfSeveralAreasAndReplacedTables) {
    make_table("people", "NAME C 8 AGE N 3 0", {}, {{"ANN", "20"}, {"BOB", "30"}, {"CAROL", "40"}});
    ASSERT_EQ(DBSETFILTEREXPRDLL(env, "AGE > 25"), 0);
    select(1);
    make_table("stock", "CODE C 4 QTY N 5 1", {}, {{"A", "5.5"}, {"B", "12.0"}, {"C", "-3.0"}, {"D", "9.9"}});
    ASSERT_EQ(DBSETFILTEREXPRDLL(env, "QTY < 10 .AND. CODE > 'A'"), 0);
    for (int round = 0; round < 2; ++round) {
        select(0);
        EXPECT_EQ(walk(), (Recnos{2, 3}));
        select(1);
        EXPECT_EQ(walk(), (Recnos{3, 4}));
    }
    select(0);
    ASSERT_EQ(DBSETFILTEREXPRDLL(env, "AGE < 35"), 0);
    EXPECT_EQ(walk(), (Recnos{1, 2}));
    ASSERT_EQ(DBSETFILTEREXPRDLL(env, "UPPER(NAME) = 'CAROL'"), 0);
    EXPECT_EQ(walk(), (Recnos{3}));
    // Another table in slot 1 (the open closes the old one), its field
    // where the old one had another.
    select(1);
    make_table("parts", "QTY N 4 0 CODE C 2", {}, {{"7", "X"}, {"70", "Y"}});
    ASSERT_EQ(DBSETFILTEREXPRDLL(env, "QTY > 10"), 0);
    EXPECT_EQ(walk(), (Recnos{2}));
    select(0);
    EXPECT_EQ(walk(), (Recnos{3}));
}

int16_t g_calls = 0;
VDBHANDLE g_env_for_callback = 0;
int16_t only_bob() {
    ++g_calls;
    // Called with the tested area current: the exports see its record.
    const char *p = DBADLL(g_env_for_callback, 0);
    return p && std::strncmp(p, "BOB", 3) == 0;
}

TEST_F(FilterTest, HostFilterFunctionSeesTheTestedAreaAsCurrent) {
    make_table("people", "NAME C 8", {}, {{"ANN"}, {"BOB"}, {"CAROL"}});
    select(1);
    make_table("other", "NAME C 8", {}, {{"ZED"}});
    select(0);
    g_env_for_callback = env;
    EXPECT_EQ(DBSETFILTERDLL(env, only_bob), nullptr);
    EXPECT_EQ(DBGETFILTERDLL(env), &only_bob);
    // A move of area 0 made while area 1 is current (a relation or a
    // built-in does this) still tests area 0's records.
    g_calls = 0;
    EXPECT_EQ(walk(), (Recnos{2}));
    EXPECT_GT(g_calls, 0);
    EXPECT_EQ(DBSETFILTERDLL(env, nullptr), &only_bob);
    EXPECT_EQ(walk(), (Recnos{1, 2, 3}));
    // No table: 0 and the report.
    select(2);
    EXPECT_EQ(DBSETFILTERDLL(env, only_bob), nullptr);
    EXPECT_EQ(DBGETRESULTDLL(env), VDB_ERR_NO_TABLE);
    EXPECT_EQ(DBSETFILTEREXPRDLL(env, "1 = 1"), VDB_ERR_NO_TABLE);
}

// ---- Ranges ----------------------------------------------------------------------------

class RangeTest : public FilterTest {
protected:
    void SetUp() override {
        FilterTest::SetUp();
        make_table("people", "NAME C 6 CITY C 4", {"NAME"},
                   {{"MIKE", "A"}, {"ANN", "B"}, {"ZOE", "C"}, {"MA", "D"}, {"NED", "E"},
                    {"BOB", "F"}, {"MZ", "G"}});
    }
    std::pair<std::string, std::string> range(int16_t *length) {
        char lo[VDB_MAX_KEY_SIZE + 1], hi[VDB_MAX_KEY_SIZE + 1];
        *length = DBGETRANGEDLL(env, lo, hi);
        return {lo, hi};
    }
};

TEST_F(RangeTest, NullEndsAndLengthCutToTheKey) {
    struct Case {
        const char *low, *high;
        int16_t length;
        Names names;
    } cases[] = {
        {nullptr, "M", 1, {"ANN", "BOB", "MA", "MIKE", "MZ"}},
        {"M", nullptr, 1, {"MA", "MIKE", "MZ", "NED", "ZOE"}},
        {"MA", "MI", 2, {"MA", "MIKE"}},
        {"B", "B", 1, {"BOB"}},
        {"C", "L", 1, {}},
        {"MIKE", "MIKE", 200, {"MIKE"}},  // cut to the key size; the texts as prefixes
        {"MB", "MJ", 6, {"MIKE"}},
        {nullptr, nullptr, 3, {"ANN", "BOB", "MA", "MIKE", "MZ", "NED", "ZOE"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.low ? c.low : "null") + ".." + (c.high ? c.high : "null"));
        ASSERT_EQ(DBSETRANGEDLL(env, c.low, c.high, c.length), 0);
        EXPECT_EQ(names(), c.names);
        Names back(c.names.rbegin(), c.names.rend());
        EXPECT_EQ(names_back(), back);
    }
    int16_t length = 0;
    ASSERT_EQ(DBSETRANGEDLL(env, nullptr, "M", 1), 0);
    auto keys = range(&length);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(keys.first, "") << "a null low key is 0x00 bytes";
    EXPECT_EQ(keys.second, "M");
    ASSERT_EQ(DBSETRANGEDLL(env, "MIKE", "MIKE", 200), 0);
    keys = range(&length);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(keys.first, std::string("MIKE", 4));  // the text ends after 4 bytes
    ASSERT_EQ(DBSETRANGEDLL(env, nullptr, nullptr, 0), 0);
    EXPECT_EQ(range(&length).first, "");
    EXPECT_EQ(length, 0);
    EXPECT_EQ(names().size(), 7u);
}

TEST_F(RangeTest, MovesAndSeeksStayInside) {
    ASSERT_EQ(DBGOTODLL(env, 3), 0);  // ZOE
    ASSERT_EQ(DBSETRANGEDLL(env, "B", "MI", 2), 0);
    EXPECT_EQ(DBRECNODLL(env), 3) << "setting a range does not move";
    ASSERT_EQ(DBTOPDLL(env), 0);
    EXPECT_EQ(name(), "BOB");
    ASSERT_EQ(DBSKIPDLL(env, -1), 0);
    EXPECT_TRUE(DBBOFDLL(env));
    ASSERT_EQ(DBBOTTOMDLL(env), 0);
    EXPECT_EQ(name(), "MIKE");
    ASSERT_EQ(DBSKIPDLL(env, 1), 0);
    EXPECT_TRUE(DBEOFDLL(env));
    struct Case {
        int16_t (*seek)(VDBHANDLE, const char *);
        const char *key;
        const char *found;  // "" = at the end
    } cases[] = {
        {DBSEEKDLL, "ANN", ""},     {DBSEEKDLL, "MA", "MA"},      {DBSEEKDLL, "NED", ""},
        {DBGTESEEKDLL, "A", "BOB"}, {DBGTESEEKDLL, "MJ", ""},     {DBGTESEEKDLL, "MB", "MIKE"},
        {DBLTESEEKDLL, "Z", "MIKE"}, {DBLTESEEKDLL, "AZ", ""},    {DBLTESEEKDLL, "MB", "MA"},
        // A short text beyond an end continues with the whole range key.
        {DBLTESEEKDLL, "N", "MIKE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_EQ(c.seek(env, c.key), 0);
        EXPECT_EQ(name(), c.found);
        EXPECT_EQ(DBEOFDLL(env) != 0, *c.found == 0);
    }
}

TEST_F(RangeTest, WorkBufferRangeWithTrimmedKeys) {
    // The work buffer's NAME "M" followed by blanks.
    ASSERT_EQ(DBWRKBLANKDLL(env), 0);
    char *w = DBWRKADLL(env, 0);
    ASSERT_NE(w, nullptr);
    w[0] = 'M';
    ASSERT_EQ(DBSETDLL(env, VDB_SET_TRIM_SEARCH_KEYS, 1), 1);  // trim search keys (on by default)
    ASSERT_EQ(DBWRKSETRANGEDLL(env), 0);
    int16_t length = 0;
    EXPECT_EQ(range(&length).first, "M");
    EXPECT_EQ(length, 1);
    EXPECT_EQ(names(), (Names{"MA", "MIKE", "MZ"}));
    // Without trimming the whole key counts: only "M     " itself, none here.
    DBSETDLL(env, VDB_SET_TRIM_SEARCH_KEYS, 0);
    ASSERT_EQ(DBWRKSETRANGEDLL(env), 0);
    range(&length);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(names(), Names{});
    // A blank key with trimming removes the range.
    DBSETDLL(env, VDB_SET_TRIM_SEARCH_KEYS, 1);
    w[0] = ' ';
    ASSERT_EQ(DBWRKSETRANGEDLL(env), 0);
    range(&length);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(names().size(), 7u);
}

TEST_F(RangeTest, WithoutControllingIndexNothingHappens) {
    ASSERT_EQ(DBSETORDERDLL(env, -1), 0);
    ASSERT_EQ(DBSETRANGEDLL(env, "B", "B", 1), 0);
    int16_t length = 0;
    range(&length);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(walk().size(), 7u);
    ASSERT_EQ(DBWRKSETRANGEDLL(env), 0);
    // The range belongs to the index entry: set under the index, it is
    // back when the index controls again.
    ASSERT_EQ(DBSETORDERDLL(env, 0), -1);
    ASSERT_EQ(DBSETRANGEDLL(env, "B", "B", 1), 0);
    ASSERT_EQ(DBSETORDERDLL(env, -1), 0);
    EXPECT_EQ(walk().size(), 7u);
    ASSERT_EQ(DBSETORDERDLL(env, 0), -1);
    EXPECT_EQ(names(), (Names{"BOB"}));
}

// ---- Relations ---------------------------------------------------------------------------

class RelationTest : public FilterTest {
protected:
    // Area 0: customers (indexed by number); area 1: orders with the
    // customer number, indexed by it; area 2: items with an order number.
    void SetUp() override {
        FilterTest::SetUp();
        make_table("cust", "CNO C 3 NAME C 8", {"CNO"},
                   {{"001", "ANN"}, {"002", "BOB"}, {"003", "CAROL"}});
        select(1);
        make_table("orders", "ONO C 3 CNO C 3", {"CNO"},
                   {{"101", "002"}, {"102", "001"}, {"103", "002"}, {"104", "009"}});
        select(2);
        make_table("items", "ONO C 3 WHAT C 8", {}, {{"103", "NUTS"}, {"101", "BOLTS"}});
        select(0);
    }
    std::string in(int16_t area, int f = 0) {
        int16_t was = DBSELECTDLL(env, area);
        std::string s = DBEOFDLL(env) ? "<end>" : field(f);
        DBSELECTDLL(env, was);
        return s;
    }
    std::vector<std::string> child_walk(int16_t area) {
        int16_t was = DBSELECTDLL(env, area);
        std::vector<std::string> out;
        // Walk from where the relation put the child, as a host would.
        while (!DBEOFDLL(env) && out.size() < 100) {
            out.push_back(field(0));
            if (DBSKIPDLL(env, 1)) break;
        }
        DBSELECTDLL(env, was);
        return out;
    }
};

TEST_F(RelationTest, ByKeyLimitsTheChildToTheParentsKey) {
    ASSERT_EQ(DBRELATIONDLL(env, "CNO", 1), 0);
    // Setting positions the child at once (the parent is on ANN, 001).
    EXPECT_EQ(in(1), "102");
    ASSERT_EQ(DBSKIPDLL(env, 1), 0);  // BOB, 002
    EXPECT_EQ(child_walk(1), (Names{"101", "103"}));
    ASSERT_EQ(DBSKIPDLL(env, 1), 0);  // CAROL, 003: no orders
    EXPECT_EQ(in(1), "<end>");
    // The parent's end position relates a blank record: the child ends.
    ASSERT_EQ(DBSKIPDLL(env, 1), 0);
    EXPECT_TRUE(DBEOFDLL(env));
    EXPECT_EQ(in(1), "<end>");
    // A seek in the parent positions the child too.
    ASSERT_EQ(DBSEEKDLL(env, "002"), 0);
    EXPECT_EQ(in(1), "101");
    // The child is limited only while related.
    ASSERT_EQ(DBRELATIONDLL(env, "", 1), 0);
    select(1);
    EXPECT_EQ(walk().size(), 4u);
}

TEST_F(RelationTest, ByRecordNumberAndTheFlagIsKept) {
    // Area 2 has no index: the value is a record number.
    ASSERT_EQ(DBRELATIONDLL(env, "VAL(CNO)", 2), 0);
    EXPECT_EQ(in(2), "103");
    ASSERT_EQ(DBSKIPDLL(env, 1), 0);
    EXPECT_EQ(in(2), "101");
    ASSERT_EQ(DBSKIPDLL(env, 1), 0);  // 3: beyond the two items
    select(2);
    EXPECT_TRUE(DBEOFDLL(env));
    EXPECT_TRUE(DBBOFDLL(env));
    // An index opened on the child later does not turn the relation into
    // a keyed one, nor remove it (the child had no index list to close).
    ASSERT_EQ(DBINDEXDLL(env, path("items1").c_str(), "ONO"), 0);
    select(0);
    ASSERT_EQ(DBGOTODLL(env, 1), 0);
    EXPECT_EQ(in(2), "103") << "record 1, not the key '001'";
    ASSERT_EQ(DBRELATIONDLL(env, "2", 2), 0);  // same node, new expression
    EXPECT_EQ(in(2), "101");
    // The same when the order is switched on only later.
    select(2);
    ASSERT_EQ(DBSETORDERDLL(env, -1), 0);
    select(0);
    ASSERT_EQ(DBRELATIONDLL(env, "VAL(CNO)", 2), 0);
    select(2);
    ASSERT_EQ(DBSETORDERDLL(env, 0), -1);
    select(0);
    ASSERT_EQ(DBGOTODLL(env, 2), 0);
    EXPECT_EQ(in(2), "101");
}

TEST_F(RelationTest, CyclesSelfAndFreeAreas) {
    ASSERT_EQ(DBRELATIONDLL(env, "CNO", 1), 0);
    select(1);
    EXPECT_EQ(DBRELATIONDLL(env, "CNO", 0), VDB_ERR_CYCLIC_RELATION);
    ASSERT_EQ(DBRELATIONDLL(env, "VAL(ONO) - 100", 2), 0);
    select(2);
    EXPECT_EQ(DBRELATIONDLL(env, "ONO", 0), VDB_ERR_CYCLIC_RELATION) << "through a chain";
    EXPECT_EQ(DBAREADLL(env), 2) << "the parent stays current";
    select(0);
    EXPECT_EQ(DBRELATIONDLL(env, "CNO", 0), VDB_ERR_SELF_RELATION);
    EXPECT_EQ(DBRELATIONDLL(env, "CNO", 3), VDB_ERR_NO_TABLE);
    EXPECT_EQ(DBAREADLL(env), 0);
    EXPECT_EQ(DBRELATIONDLL(env, "CNO", 40), VDB_ERR_AREA_RANGE);
    EXPECT_NE(DBRELATIONDLL(env, "CNO +", 1), 0) << "does not compile";
    std::string too_long = "CNO";
    while (too_long.size() < 1000) too_long += " + ''";
    EXPECT_NE(DBRELATIONDLL(env, too_long.c_str(), 1), 0) << "more code than a relation holds";
    // The relation set before still works.
    ASSERT_EQ(DBGOTODLL(env, 2), 0);
    EXPECT_EQ(in(1), "101");
}

TEST_F(RelationTest, ChainsCascade) {
    ASSERT_EQ(DBRELATIONDLL(env, "CNO", 1), 0);
    select(1);
    ASSERT_EQ(DBRELATIONDLL(env, "VAL(ONO) - 100", 2), 0);  // order 101 -> item 1
    select(0);
    ASSERT_EQ(DBSEEKDLL(env, "002"), 0);  // BOB: orders 101, 103
    EXPECT_EQ(in(1), "101");
    EXPECT_EQ(in(2), "103");  // item record 1
    ASSERT_EQ(DBSEEKDLL(env, "001"), 0);  // ANN: order 102 -> item record 2
    EXPECT_EQ(in(2), "101");
    ASSERT_EQ(DBSEEKDLL(env, "003"), 0);  // CAROL: no order; the blank order relates record 0
    EXPECT_EQ(in(1), "<end>");
    EXPECT_EQ(in(2), "<end>");
}

TEST_F(RelationTest, ChildTakenFromAnotherParent) {
    ASSERT_EQ(DBRELATIONDLL(env, "CNO", 1), 0);
    select(2);
    ASSERT_EQ(DBRELATIONDLL(env, "'002'", 1), 0);
    select(1);
    EXPECT_EQ(child_walk(1), (Names{"101", "103"}));
    // Area 0 no longer drives area 1.
    select(0);
    ASSERT_EQ(DBSEEKDLL(env, "001"), 0);
    EXPECT_EQ(in(1), "<end>") << "still where the walk left it";
    // DBCLEARRELATIONDLL of area 2 frees the child of its range.
    select(2);
    ASSERT_EQ(DBCLEARRELATIONDLL(env), 0);
    select(1);
    EXPECT_EQ(walk().size(), 4u);
}

TEST_F(RelationTest, ClosingTheChildsIndexesRemovesTheRelation) {
    ASSERT_EQ(DBRELATIONDLL(env, "CNO", 1), 0);
    ASSERT_EQ(DBSEEKDLL(env, "001"), 0);
    EXPECT_EQ(in(1), "102");
    select(1);
    ASSERT_EQ(DBUSEINDEXDLL(env, nullptr), 0);
    EXPECT_EQ(walk().size(), 4u) << "no range left";
    ASSERT_EQ(DBGOTODLL(env, 4), 0);
    select(0);
    ASSERT_EQ(DBSEEKDLL(env, "002"), 0);
    EXPECT_EQ(in(1), "104") << "the child no longer moves";
    // Closing the parent's table frees its child: another area may take
    // it without touching the closed one.
    ASSERT_EQ(DBRELATIONDLL(env, "VAL(CNO)", 2), 0);
    ASSERT_EQ(DBUSEDLL(env, nullptr), 0);
    select(1);
    ASSERT_EQ(DBRELATIONDLL(env, "VAL(ONO) - 100", 2), 0);
    ASSERT_EQ(DBGOTODLL(env, 2), 0);  // order 102 -> item 2
    EXPECT_EQ(in(2), "101");
    // Closing the child's table removes the relation from its parent, also
    // for a child without indexes: a table opened there later stays put.
    select(2);
    ASSERT_EQ(DBUSEDLL(env, nullptr), 0);
    ASSERT_EQ(DBUSEDLL(env, path("items").c_str()), 0);
    ASSERT_EQ(DBGOTODLL(env, 1), 0);
    select(1);
    ASSERT_EQ(DBGOTODLL(env, 2), 0);
    EXPECT_EQ(in(2), "103");
}

TEST_F(RelationTest, UpdateRelationRepositionsTheChildren) {
    ASSERT_EQ(DBRELATIONDLL(env, "CNO", 1), 0);
    select(1);
    ASSERT_EQ(DBSKIPDLL(env, 5), 0);
    EXPECT_TRUE(DBEOFDLL(env));
    select(0);
    EXPECT_EQ(DBUPDATERELATIONDLL(env), 0);
    EXPECT_EQ(in(1), "102");
    select(3);
    EXPECT_EQ(DBUPDATERELATIONDLL(env), VDB_ERR_NO_TABLE);
}

}  // namespace
}  // namespace vdbtest

namespace vdbtest {
namespace {

// The index build positions the children for every record, so a key may
// read the related area's fields.
TEST_F(RelationTest, IndexBuildKeysOnTheRelatedRecord) {
    select(1);  // orders, related to the customers by number
    ASSERT_EQ(DBRELATIONDLL(env, "CNO", 0), 0);
    ASSERT_EQ(DBINDEXDLL(env, path("byname").c_str(), "CUST->NAME + ONO"), 0);
    std::vector<std::string> order;
    ASSERT_EQ(DBTOPDLL(env), 0);
    while (!DBEOFDLL(env) && order.size() < 10) {
        order.push_back(field(0));
        ASSERT_EQ(DBSKIPDLL(env, 1), 0);
    }
    // 104 has no customer (blank name first), then ANN's 102, BOB's 101 and 103.
    EXPECT_EQ(order, (Names{"104", "102", "101", "103"}));
}

}  // namespace
}  // namespace vdbtest
