// Walks over an index whose leaves lie in file order (as the build writes
// them), with a page cache large enough for the walk to read the following
// pages ahead: the walk sees every key in order, including the keys changed
// in the cache and not yet written to the file.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fixture.h"
#include "index/area_state.h"
#include "index/btree.h"
#include "index/use.h"

namespace vdbtest {
namespace {

class WalkAheadTest : public IndexTest {
protected:
    std::vector<std::string> keys;  // the table's keys, by record

    // A table of n records with random keys and the index built on it, in
    // an environment with a cache of `slots` pages (shared or exclusive).
    void build(int n, int16_t slots, int16_t shared) {
        if (env) DBTHEENDDLL(&env);
        ASSERT_EQ(DBINITDLL(4, 1, 0, shared ? 0 : 1, slots, shared, 0, &env), 0);
        ASSERT_EQ(DBCREATEDLL(env, path("w").c_str(), "KEY C 6"), 0);
        ASSERT_EQ(DBUSEDLL(env, path("w").c_str()), 0);
        std::mt19937 rng(5);
        keys.clear();
        for (int i = 0; i < n; ++i) {
            char k[8];
            std::snprintf(k, sizeof k, "%06u", static_cast<unsigned>(rng() % 1000000));
            keys.emplace_back(k);
            ASSERT_EQ(DBAPPENDDLL(env), 0);
            ASSERT_EQ(DBREPLACEDLL(env, 0, k), 0);
        }
        ASSERT_EQ(DBINDEXDLL(env, path("w1").c_str(), "KEY"), 0);
    }
    std::string key() {
        char text[8] = {};
        DBGETFIELDDLL(env, 0, text, sizeof text);
        return text;
    }
    // The keys in index order, forward from the top or back from the bottom.
    std::vector<std::string> walk(bool forward) {
        std::vector<std::string> seen;
        EXPECT_EQ(forward ? DBTOPDLL(env) : DBBOTTOMDLL(env), 0);
        while (!(forward ? DBEOFDLL(env) : DBBOFDLL(env)) && seen.size() <= keys.size()) {
            seen.push_back(key());
            EXPECT_EQ(DBSKIPDLL(env, forward ? 1 : -1), 0);
        }
        if (!forward) std::reverse(seen.begin(), seen.end());
        return seen;
    }
    std::vector<std::string> sorted() {
        std::vector<std::string> s = keys;
        std::sort(s.begin(), s.end());
        return s;
    }
};

TEST_F(WalkAheadTest, WalksSeeEveryKeyInOrderWithChangesStillInTheCache) {
    for (int16_t shared : {0, 1}) {
        SCOPED_TRACE(shared ? "shared" : "exclusive");
        build(6000, 64, shared);
        EXPECT_EQ(walk(true), sorted());
        EXPECT_EQ(walk(false), sorted());
        // Keys changed all over the index: the pages they touch are changed
        // in the cache (exclusive: not yet written), new pages are appended
        // to the file and the leaves are no longer all in file order.
        std::mt19937 rng(9);
        for (int i = 0; i < 400; ++i) {
            const uint32_t r = rng() % keys.size();
            char k[8];
            std::snprintf(k, sizeof k, "%06u", static_cast<unsigned>(rng() % 1000000));
            ASSERT_EQ(DBGOTODLL(env, static_cast<int32_t>(r + 1)), 0);
            ASSERT_EQ(DBREPLACEDLL(env, 0, k), 0);
            keys[r] = k;
            if (i % 50 == 49) {
                const bool forward = i % 100 == 49;
                EXPECT_EQ(walk(forward), sorted()) << (forward ? "forward" : "backward") << " after " << i << " changes";
            }
        }
        EXPECT_EQ(walk(false), sorted());
        EXPECT_EQ(walk(true), sorted());
        ASSERT_EQ(DBCLOSEDLL(env), 0);
    }
}

// The record numbers of the pairs ahead of the walk within its leaf are
// those the next skips land on.
TEST_F(WalkAheadTest, UpcomingRecordsAreThoseTheNextSkipsReach) {
    build(300, 16, 0);
    ASSERT_EQ(DBTOPDLL(env), 0);
    vdb::index::IndexRecord &ix = *vdb::index::record_of(*vdb::index::state(area()).controlling());
    int checked = 0;
    while (!DBEOFDLL(env)) {
        const uint32_t one = vdb::index::btree::upcoming(environment(), ix, 1);
        const uint32_t two = vdb::index::btree::upcoming(environment(), ix, 2);
        EXPECT_EQ(vdb::index::btree::upcoming(environment(), ix, 0), 0u);
        ASSERT_EQ(DBSKIPDLL(env, 1), 0);
        if (one) {
            ++checked;
            EXPECT_EQ(one, static_cast<uint32_t>(DBRECNODLL(env)));
        }
        if (two && !DBEOFDLL(env)) {
            ASSERT_EQ(DBSKIPDLL(env, 1), 0);
            EXPECT_EQ(two, static_cast<uint32_t>(DBRECNODLL(env)));
            ASSERT_EQ(DBSKIPDLL(env, -1), 0);
        }
    }
    EXPECT_GT(checked, 200);  // the last pair of each leaf has none ahead
}

}  // namespace
}  // namespace vdbtest
