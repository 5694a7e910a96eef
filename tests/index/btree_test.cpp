// The B-tree over NTX files: layout of a fresh file, long random insert and
// delete sequences checked against a model with a full structural check of
// the file, walks, errors, damaged files and shared mode.
#include <gtest/gtest.h>

#include "platform/lock_wait.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/environment.h"
#include "index/btree.h"
#include "index/index_record.h"
#include "index/ntx_format.h"
#include "index/page_internal.h"
#include "index/ntx_checker.h"

using namespace vdb;
using namespace vdb::index;
using namespace vdbtest;

namespace fs = std::filesystem;

namespace {

// One index file in a fresh directory, with an environment of its own.
class Tree : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.ok());
        dir = scratch.path();
        path = (dir / "t.ntx").string();
    }
    void TearDown() override {
        for (VDBHANDLE h : handles)
            if (IndexRecord *ix = index_record_of(h)) {
                btree::close_file(env, *ix);
                free_index_record(h);
            }
        free_page_cache(env_state(env));
    }
    IndexRecord *make(uint16_t key_size, int16_t cache_slots = 8, const char *expr = "KEY") {
        env.page_cache_size = cache_slots;
        IndexRecord *ix = nullptr;
        handles.push_back(new_index_record(&ix));
        init_header(ix->header, key_size, 0, expr);
        std::snprintf(ix->index_file_name, sizeof ix->index_file_name, "%s", path.c_str());
        ix->index_open_mode = kShareExclusive | kOpenReadWrite;
        EXPECT_EQ(btree::create_file(env, *ix), 0);
        EXPECT_EQ(btree::open_file(env, *ix), 0);
        return ix;
    }
    // A second record on the same file (for shared mode).
    IndexRecord *open_again(uint16_t mode) {
        IndexRecord *ix = nullptr;
        handles.push_back(new_index_record(&ix));
        std::snprintf(ix->index_file_name, sizeof ix->index_file_name, "%s", path.c_str());
        ix->index_open_mode = mode;
        EXPECT_EQ(btree::open_file(env, *ix), 0);
        return ix;
    }
    std::string key_of(IndexRecord &ix, const std::string &text) {
        std::string k = text;
        k.resize(ix.header.key_size, ' ');
        return k;
    }
    const uint8_t *bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }
    // Flushes the index, then checks the file and compares with the model.
    void check(IndexRecord &ix, const Model &model) {
        ASSERT_EQ(btree::release(env, ix), 0);
        Checker c(path);
        ASSERT_TRUE(c.run()) << c.problem;
        std::vector<Pair> want(model.begin(), model.end());
        ASSERT_EQ(c.keys, want);
        // Walks in both directions agree with the model.
        std::vector<Pair> fwd, back;
        std::string k(ix.header.key_size, 0);
        uint8_t *kp = reinterpret_cast<uint8_t *>(k.data());
        for (uint32_t r = btree::first(env, ix, kp); r; r = btree::next(env, ix, kp)) fwd.push_back({k, r});
        for (uint32_t r = btree::last(env, ix, kp); r; r = btree::previous(env, ix, kp)) back.push_back({k, r});
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(fwd, want);
        EXPECT_EQ(back, want);
    }
    Environment env;
    vdb::test::ScratchDir scratch{"vdb_btree"};  // removed with the fixture
    fs::path dir;
    std::string path;
    std::vector<VDBHANDLE> handles;
};

TEST(NtxLayout, PageGeometryFromKeySize) {
    // An item is the key plus 8 bytes, 4 for the child page and 4 for the record number. With a
    // 10-byte key the items start at 2 * 48 + 4 = 100, and 49 items of 18 bytes end at 982, inside
    // the 1024-byte page.
    struct Case { uint16_t key, max, half; } cases[] = {{10, 48, 24}, {8, 54, 27}, {256, 2, 1}, {1, 90, 45}, {20, 32, 16}};
    for (const Case &c : cases) {
        NtxHeader h;
        init_header(h, c.key, 0, "X");
        EXPECT_EQ(h.max_keys, c.max) << c.key;
        EXPECT_EQ(h.half_page, c.half) << c.key;
        EXPECT_EQ(h.item_size, c.key + 8);
        EXPECT_TRUE(header_sizes_valid(h));
    }
}

// The expression field takes bytes 22 to 277 of the header page. 300 characters fill it
// completely, leaving no room for a terminator inside it.
TEST(NtxLayout, LongExpressionIsCutWithoutNul) {
    std::string expr(300, 'A');
    NtxHeader h;
    init_header(h, 10, 0, expr.c_str());
    // Left uninitialised, so the zero expected just behind the field has to be written by
    // encode_header.
    uint8_t page[kPageSize];
    encode_header(h, page);
    EXPECT_EQ(page[22 + 255], 'A');
    EXPECT_EQ(page[22 + 256], 0);
    NtxHeader back;
    decode_header(page, back);
    EXPECT_EQ(std::string(back.key_expression), expr.substr(0, 256));
}

TEST_F(Tree, FreshFileIsHeaderAndEmptyRoot) {
    IndexRecord *ix = make(10, 8, "UPPER(NAME)");
    ASSERT_EQ(btree::release(env, *ix), 0);
    std::vector<uint8_t> f = read_bytes(path);
    ASSERT_EQ(f.size(), 2048u);
    EXPECT_EQ(get16(&f[0]), 6);
    EXPECT_EQ(get16(&f[2]), 1);
    EXPECT_EQ(get32(&f[4]), 1024u);
    EXPECT_EQ(get32(&f[8]), 0u);
    EXPECT_EQ(get16(&f[12]), 18);
    EXPECT_EQ(get16(&f[14]), 10);
    EXPECT_EQ(get16(&f[18]), 48);
    EXPECT_EQ(get16(&f[20]), 24);
    EXPECT_STREQ(reinterpret_cast<const char *>(&f[22]), "UPPER(NAME)");
    EXPECT_TRUE(std::all_of(f.begin() + 278, f.begin() + 1024, [](uint8_t b) { return b == 0; }));
    const uint8_t *root = &f[1024];
    EXPECT_EQ(get16(root), 0);
    for (int i = 0; i <= 48; ++i) EXPECT_EQ(get16(root + 2 + 2 * i), 2 * 48 + 4 + i * 18);
    EXPECT_EQ(get32(root + 2 * 48 + 4), 0u);  // item 0: no child
    uint8_t k[10];
    EXPECT_EQ(btree::first(env, *ix, k), 0u);
    EXPECT_EQ(btree::last(env, *ix, k), 0u);
    EXPECT_EQ(btree::next(env, *ix, k), 0u);
    EXPECT_EQ(btree::previous(env, *ix, k), 0u);
}

// Long random sequences of inserts and deletes with many duplicate keys,
// down to the empty tree and up again, for several page geometries and
// cache sizes (one slot evicts on every page access).
TEST_F(Tree, RandomInsertDeleteKeepsTreeSound) {
    struct Case { uint16_t key_size; int16_t slots; int keys; int distinct; } cases[] = {
        {60, 1, 600, 40}, {60, 64, 600, 40}, {250, 3, 300, 20}, {4, 16, 3000, 50}, {20, 2, 1500, 1500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key_size << " slots " << c.slots);
        free_page_cache(env_state(env));
        IndexRecord *ix = make(c.key_size, c.slots);
        std::mt19937 rng(c.key_size * 31 + c.slots);
        Model model;
        auto random_pair = [&] {
            std::string k = key_of(*ix, "K" + std::to_string(rng() % c.distinct));
            return Pair(k, static_cast<uint32_t>(1 + rng() % 100000));
        };
        for (int round = 0; round < 2; ++round) {
            // Grow with mostly inserts.
            while (static_cast<int>(model.size()) < c.keys) {
                Pair p = random_pair();
                int16_t rc = btree::insert_key(env, *ix, bytes(p.first), p.second);
                EXPECT_EQ(rc, model.count(p) ? 2 : 0);
                model.insert(p);
                if (rng() % 4 == 0 && !model.empty()) {
                    auto it = model.begin();
                    std::advance(it, rng() % model.size());
                    ASSERT_EQ(btree::delete_key(env, *ix, bytes(it->first), it->second), 0);
                    model.erase(it);
                }
            }
            check(*ix, model);
            // Delete everything in random order.
            std::vector<Pair> all(model.begin(), model.end());
            std::shuffle(all.begin(), all.end(), rng);
            for (size_t i = 0; i < all.size(); ++i) {
                ASSERT_EQ(btree::delete_key(env, *ix, bytes(all[i].first), all[i].second), 0);
                model.erase(all[i]);
                if (i == all.size() / 2) check(*ix, model);
            }
            check(*ix, model);
            EXPECT_EQ(ix->header.root_page, 0u);
            Checker empty(path);
            ASSERT_TRUE(empty.run()) << empty.problem;
            EXPECT_EQ(empty.free_pages(), empty.seen.size() - 1);
            // Regrowth takes the freed pages before the file grows.
            const size_t empty_size = read_bytes(path).size();
            while (static_cast<int>(model.size()) < c.keys / 4) {
                Pair p = random_pair();
                if (model.insert(p).second) {
                    ASSERT_EQ(btree::insert_key(env, *ix, bytes(p.first), p.second), 0);
                }
            }
            check(*ix, model);
            EXPECT_EQ(read_bytes(path).size(), empty_size);
        }
        ASSERT_EQ(btree::close_file(env, *ix), 0);
    }
}

TEST_F(Tree, DuplicatesOrderAndErrors) {
    IndexRecord *ix = make(6);
    std::string k = key_of(*ix, "SAME");
    for (uint32_t r : {5u, 3u, 9u}) ASSERT_EQ(btree::insert_key(env, *ix, bytes(k), r), 0);
    EXPECT_EQ(btree::insert_key(env, *ix, bytes(k), 5), VDB_ERR_KEY_EXISTS);
    EXPECT_EQ(ix->fault, VDB_ERR_KEY_EXISTS);
    EXPECT_EQ(btree::delete_key(env, *ix, bytes(k), 4), VDB_ERR_OLD_KEY_NOT_FOUND);
    std::string other = key_of(*ix, "OTHER");
    EXPECT_EQ(btree::delete_key(env, *ix, bytes(other), 5), VDB_ERR_OLD_KEY_NOT_FOUND);
    check(*ix, Model{{k, 3}, {k, 5}, {k, 9}});
    // Record numbers compare as signed numbers.
    ASSERT_EQ(btree::insert_key(env, *ix, bytes(k), 0x80000000u), 0);
    uint8_t out[6];
    EXPECT_EQ(btree::first(env, *ix, out), 0x80000000u);
}

TEST_F(Tree, SearchByPrefixThenWalk) {
    IndexRecord *ix = make(8, 2);
    Model model;
    for (int i = 0; i < 400; ++i) {
        char t[16];
        // The letter follows i % 5, giving A000, B001, C002, D003, E004, A005 and so on up to
        // E399, with record i + 1. Keys therefore arrive in an order far from the sorted one.
        std::snprintf(t, sizeof t, "%c%03d", 'A' + i % 5, i);
        std::string k = key_of(*ix, t);
        ASSERT_EQ(btree::insert_key(env, *ix, bytes(k), static_cast<uint32_t>(i + 1)), 0);
        model.insert({k, i + 1});
    }
    uint8_t out[8];
    // Search finds the first key not below the target in the compared length. "B1" gives B101, the
    // lowest B number from 100 up; nothing reaches E999. "C0021" compared over 8 bytes is above
    // "C002" with its blanks, so the next C key, C007, is found. Length 0 compares nothing and
    // gives the first key.
    struct Case { const char *prefix; uint16_t length; const char *want; } cases[] = {
        {"C", 1, "C002"}, {"B1", 2, "B101"}, {"E999", 4, nullptr}, {"", 0, "A000"}, {"C0021", 8, "C007"},
    };
    for (const Case &c : cases) {
        std::string target = c.prefix;
        // Blanks make the target at least as long as the length passed to search, which would
        // otherwise read behind the string.
        target.resize(std::max<size_t>(target.size(), c.length), ' ');
        uint32_t r = btree::search(env, *ix, bytes(target), c.length, 0, out);
        if (!c.want) {
            EXPECT_EQ(r, 0u) << c.prefix;
            // A search without a result leaves no position behind.
            EXPECT_EQ(ix->path_depth, 0);
            continue;
        }
        ASSERT_NE(r, 0u) << c.prefix;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 4), c.want) << c.prefix;
        // next continues in key order from the found pair
        auto it = model.find({key_of(*ix, c.want), r});
        ASSERT_NE(it, model.end());
        // The iterator moves on before it is compared, because the found pair itself is not
        // returned again by next.
        for (int step = 0; step < 30 && ++it != model.end(); ++step)
            ASSERT_EQ(btree::next(env, *ix, out), it->second);
    }
    // locate finds an exact pair and leaves the path on it
    std::string k = key_of(*ix, "D003");
    EXPECT_EQ(btree::locate(env, *ix, bytes(k), 4), 4u);
    // D003 is the first D key, so the one before it is the last C key: 397 is the highest number
    // below 400 with remainder 2, and its record is 398.
    EXPECT_EQ(btree::previous(env, *ix, out), 398u);  // "C397"
}

TEST_F(Tree, AnySlotPermutationReadsTheSame) {
    IndexRecord *ix = make(10, 4);
    Model model;
    for (int i = 0; i < 300; ++i) {
        std::string k = key_of(*ix, std::to_string(i * 7919 % 1000));
        ASSERT_EQ(btree::insert_key(env, *ix, bytes(k), i + 1), 0);
        model.insert({k, i + 1});
    }
    ASSERT_EQ(btree::close_file(env, *ix), 0);
    std::vector<uint8_t> f = read_bytes(path);
    NtxHeader h;
    decode_header(f.data(), h);
    std::mt19937 rng(7);
    const uint16_t s = h.item_size, m = h.max_keys;
    for (size_t off = kPageSize; off < f.size(); off += kPageSize) {
        uint8_t *p = &f[off];
        std::vector<uint8_t> items(static_cast<size_t>(s) * (m + 1));
        PageView v{p, m, s};
        for (int i = 0; i <= m; ++i) std::memcpy(&items[static_cast<size_t>(i) * s], v.item(i), s);
        std::vector<int> perm(m + 1);
        for (int i = 0; i <= m; ++i) perm[i] = i;
        std::shuffle(perm.begin(), perm.end(), rng);
        for (int i = 0; i <= m; ++i) {
            uint16_t slot = static_cast<uint16_t>(2 * m + 4 + perm[i] * s);
            v.set_slot(i, slot);
            std::memcpy(p + slot, &items[static_cast<size_t>(i) * s], s);
        }
    }
    write_file(path, f);
    ASSERT_EQ(btree::open_file(env, *ix), 0);
    check(*ix, model);
    // and the shuffled tree keeps working
    std::string k = key_of(*ix, "new");
    ASSERT_EQ(btree::insert_key(env, *ix, bytes(k), 1000), 0);
    model.insert({k, 1000});
    check(*ix, model);
}

// Damaged files end in error 36, never a crash, loop or write outside a page.
TEST_F(Tree, DamagedFilesFailCleanly) {
    enum Damage { ChildBeyondEnd, ChildToRoot, CountAboveMax, BadSlot, RootOutside };
    for (Damage d : {ChildBeyondEnd, ChildToRoot, CountAboveMax, BadSlot, RootOutside}) {
        SCOPED_TRACE(static_cast<int>(d));
        free_page_cache(env_state(env));
        IndexRecord *ix = make(40, 4);
        for (int i = 0; i < 200; ++i) {
            std::string k = key_of(*ix, std::to_string(i));
            ASSERT_EQ(btree::insert_key(env, *ix, bytes(k), i + 1), 0);
        }
        ASSERT_EQ(btree::close_file(env, *ix), 0);
        std::vector<uint8_t> f = read_bytes(path);
        NtxHeader h;
        decode_header(f.data(), h);
        uint8_t *root = &f[h.root_page];
        PageView v{root, h.max_keys, h.item_size};
        ASSERT_NE(v.child(0), 0u);
        switch (d) {
            case ChildBeyondEnd: v.set_child(0, static_cast<uint32_t>(f.size() + 8 * kPageSize)); break;
            case ChildToRoot: {
                uint8_t *leaf = &f[v.child(0)];
                PageView lv{leaf, h.max_keys, h.item_size};
                lv.set_child(0, h.root_page);  // a child pointing back up
                break;
            }
            case CountAboveMax: put16(root, static_cast<uint16_t>(h.max_keys + 5)); break;
            case BadSlot: put16(root + 2, 3); break;
            case RootOutside: put32(&f[4], static_cast<uint32_t>(f.size() * 4)); break;
        }
        write_file(path, f);
        int16_t open_rc = btree::open_file(env, *ix);
        if (d == RootOutside) {
            EXPECT_EQ(open_rc, VDB_ERR_READ);
            ix->index_file.handle = -1;
            continue;
        }
        ASSERT_EQ(open_rc, 0);
        uint8_t out[40];
        std::string k = key_of(*ix, "0");
        // Walk everything; the walk must end with an error, never loop.
        size_t steps = 0;
        for (uint32_t r = btree::first(env, *ix, out); r && steps < 1000; r = btree::next(env, *ix, out)) ++steps;
        EXPECT_LT(steps, 1000u);
        // Each operation says its own failure; at least one of them meets
        // the damage.
        int16_t seen = 0;
        btree::search(env, *ix, bytes(k), 40, 0, out);
        if (ix->fault) seen = ix->fault;
        btree::insert_key(env, *ix, bytes(k), 5000);
        if (ix->fault) seen = ix->fault;
        btree::last(env, *ix, out);
        if (ix->fault) seen = ix->fault;
        btree::delete_key(env, *ix, bytes(k), 1);
        if (ix->fault) seen = ix->fault;
        EXPECT_EQ(seen, VDB_ERR_READ);
        EXPECT_EQ(env.error_code, 0);  // internal calls never store the environment's result
        btree::close_file(env, *ix);
    }
}

// An "@" name keeps the index in memory from open to close; the disk file
// receives it at close.
TEST_F(Tree, InMemoryIndexIsWrittenAtClose) {
    path = "@" + (dir / "mem.ntx").string();
    IndexRecord *ix = make(8, 2);
    ASSERT_TRUE(ix->index_file.in_memory());
    Model model;
    for (int i = 0; i < 500; ++i) {
        std::string k = key_of(*ix, std::to_string(i % 37));
        ASSERT_EQ(btree::insert_key(env, *ix, bytes(k), i + 1), 0);
        model.insert({k, static_cast<uint32_t>(i + 1)});
    }
    const std::string disk = (dir / "mem.ntx").string();
    EXPECT_EQ(fs::file_size(disk), 2048u);  // nothing reached the disk yet
    ASSERT_EQ(btree::close_file(env, *ix), 0);
    Checker c(disk);
    ASSERT_TRUE(c.run()) << c.problem;
    EXPECT_EQ(c.keys, std::vector<Pair>(model.begin(), model.end()));
}

// The LRU clock wraps: stamps are renumbered from 1 in their old order, the
// never-used slot keeps 0 until it is stamped, and the eviction order holds.
TEST_F(Tree, ClockWrapRenumbersStamps) {
    env.page_cache_size = 4;
    ASSERT_EQ(btree::ensure_cache(env), 0);
    EnvIndexState &st = env_state(env);
    // The clock stands at the highest 16-bit value, so the next stamp forces the renumbering. In
    // old order slot 3 (100) gets 1, slot 1 (65530) gets 2 and slot 2 (65535) gets 3; slot 2 is
    // then stamped with 4. Slot 0 was never used and keeps 0.
    const uint16_t before[] = {0, 65530, 65535, 100};
    for (int i = 0; i < 4; ++i) st.page_cache[i].use_stamp = before[i];
    st.page_cache_clock = 65535;
    stamp_slot(st, st.page_cache[2]);
    EXPECT_EQ(st.page_cache[0].use_stamp, 0);
    EXPECT_EQ(st.page_cache[3].use_stamp, 1);
    EXPECT_EQ(st.page_cache[1].use_stamp, 2);
    EXPECT_EQ(st.page_cache[2].use_stamp, 4);
    EXPECT_EQ(st.page_cache_clock, 4);
    EXPECT_EQ(lru_slot(st), &st.page_cache[0]);
    // Slot 0 now has the newest stamp, which leaves slot 3 with stamp 1 as the oldest.
    stamp_slot(st, st.page_cache[0]);
    EXPECT_EQ(lru_slot(st), &st.page_cache[3]);
}

// A large cache orders its slots by counting their stamps: the renumbered
// stamps and the eviction order are those of a sort by stamp (the later slot
// first on ties), with never-used slots first and keeping 0.
TEST_F(Tree, ClockWrapInALargeCacheKeepsTheOrder) {
    env.page_cache_size = 3000;
    ASSERT_EQ(btree::ensure_cache(env), 0);
    EnvIndexState &st = env_state(env);
    std::mt19937 rng(11);
    // About one slot in five is left never used.
    for (uint16_t i = 0; i < 3000; ++i)
        st.page_cache[i].use_stamp = rng() % 5 == 0 ? 0 : static_cast<uint16_t>(1 + rng() % 65535);
    // Slot 7 holds the current clock value, as the slot used last would.
    st.page_cache[7].use_stamp = 65535;
    std::vector<uint16_t> order(3000);
    for (uint16_t i = 0; i < 3000; ++i) order[i] = i;
    // The expected order is worked out before the stamps change. Slot numbers settle ties, so no
    // two slots compare equal and the result is unique.
    std::sort(order.begin(), order.end(), [&](uint16_t x, uint16_t y) {
        const uint16_t sx = st.page_cache[x].use_stamp, sy = st.page_cache[y].use_stamp;
        return sx != sy ? sx < sy : x > y;
    });
    std::vector<uint16_t> want(3000, 0);
    uint16_t n = 1;
    for (uint16_t i : order)
        if (st.page_cache[i].use_stamp) want[i] = n++;
    st.page_cache_clock = 65535;
    stamp_slot(st, st.page_cache[7]);
    // Slot 7 has already used up a number in the loop, so that number stays unused, as 3 does for
    // slot 2 in the test above.
    want[7] = n;  // renumbered with the others, then stamped with the next
    for (uint16_t i = 0; i < 3000; ++i) ASSERT_EQ(st.page_cache[i].use_stamp, want[i]) << i;
    EXPECT_EQ(st.page_cache_clock, n);
    // Evicting everything in turn follows the sorted order, slot 7 last.
    order.erase(std::find(order.begin(), order.end(), uint16_t{7}));
    order.push_back(7);
    for (uint16_t i : order) {
        PageSlot *victim = lru_slot(st);
        ASSERT_EQ(victim, &st.page_cache[i]);
        // Stamping the victim makes it the newest, so the next call yields the next slot in order.
        // The clock stays near 6000 at most and does not wrap again.
        stamp_slot(st, *victim);
    }
}

// A chain of pages deeper than the index path holds is refused, not walked
// past the path's end.
TEST_F(Tree, TreeDeeperThanThePathFails) {
    IndexRecord *ix = make(250, 4);
    ASSERT_EQ(btree::close_file(env, *ix), 0);
    NtxHeader h = ix->header;
    const int levels = kPathLevels + 1;
    std::vector<uint8_t> f(kPageSize * (levels + 1), 0);
    h.root_page = kPageSize;
    encode_header(h, f.data());
    for (int lv = 0; lv < levels; ++lv) {
        uint8_t *p = &f[kPageSize * (lv + 1)];
        init_page(p, h.max_keys, h.item_size);
        PageView v{p, h.max_keys, h.item_size};
        v.set_count(1);
        std::memset(v.item(0) + 8, 'A' + lv % 26, h.key_size);
        put32(v.item(0) + 4, static_cast<uint32_t>(lv + 1));
        const uint32_t child = lv + 1 < levels ? kPageSize * (lv + 2) : 0;
        v.set_child(0, child);
        v.set_child(1, child);
    }
    write_file(path, f);
    ASSERT_EQ(btree::open_file(env, *ix), 0);
    std::string k(250, 'Z');
    uint8_t out[250];
    struct Op { const char *name; std::function<void()> run; } ops[] = {
        {"first", [&] { btree::first(env, *ix, out); }},
        {"last", [&] { btree::last(env, *ix, out); }},
        {"search", [&] { btree::search(env, *ix, bytes(k), 250, 0, out); }},
        {"insert", [&] { btree::insert_key(env, *ix, bytes(k), 99); }},
        {"delete", [&] { btree::delete_key(env, *ix, bytes(k), 99); }},
    };
    for (const Op &op : ops) {
        op.run();
        EXPECT_EQ(ix->fault, VDB_ERR_READ) << op.name;
        EXPECT_LE(ix->path_depth, kPathLevels) << op.name;
    }
}

// Two opens of one file in shared mode: the lock, the staleness test and
// pages written through.
TEST_F(Tree, SharedModeSeesOtherWriterAndLocks) {
    IndexRecord *a = make(10, 8);
    ASSERT_EQ(btree::close_file(env, *a), 0);
    env.shared = 1;
    a->index_open_mode = kShareDenyNone | kOpenReadWrite;
    ASSERT_EQ(btree::open_file(env, *a), 0);
    IndexRecord *b = open_again(kShareDenyNone | kOpenReadWrite);
    uint8_t out[10];
    std::string k1 = key_of(*a, "ONE"), k2 = key_of(*a, "TWO");
    ASSERT_EQ(btree::insert_key(env, *a, bytes(k1), 1), 0);
    EXPECT_EQ(btree::first(env, *b, out), 1u);
    // b's path is stale after a's change once b rereads the header
    ASSERT_EQ(btree::insert_key(env, *a, bytes(k2), 2), 0);
    ASSERT_EQ(btree::refresh(env, *b), 0);
    EXPECT_TRUE(btree::path_stale(*b));
    EXPECT_EQ(btree::last(env, *b, out), 2u);
    // nothing stays dirty in shared mode: the file alone has both keys
    for (uint16_t i = 0; i < env_state(env).slot_count; ++i) EXPECT_EQ(env_state(env).page_cache[i].dirty, 0);
    ASSERT_EQ(btree::lock_index(env, *a), 0);
    uint32_t limit = vdb::os::set_lock_wait_limit_ms(50);
    EXPECT_EQ(btree::insert_key(env, *b, bytes(k1), 3), VDB_ERR_HEADER_LOCK);
    vdb::os::set_lock_wait_limit_ms(limit);
    btree::unlock_index(env, *a);
    EXPECT_EQ(btree::insert_key(env, *b, bytes(k1), 3), 0);
    EXPECT_EQ(btree::first(env, *a, out), 1u);
    EXPECT_EQ(btree::next(env, *a, out), 3u);
    env.shared = 0;
}

}  // namespace
