// Equal keys whose record numbers are out of order, as other programs leave
// them (a changed key goes after the equal keys already there): locating,
// deleting and changing any such pair must still find it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "index/ntx_checker.h"
#include "engine/environment.h"
#include "fixture.h"
#include "index/btree.h"
#include "index/index_record.h"
#include "index/ntx_format.h"

namespace fs = std::filesystem;
using namespace vdb;
using namespace vdb::index;

namespace vdbtest {
namespace {

const uint8_t *bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// Gives the pairs of `key` the record numbers they hold in another order,
// anywhere in the tree (the file must hold no free pages).
void scramble_ties(const std::string &path, const std::string &key, unsigned seed) {
    std::vector<uint8_t> file = read_bytes(path);
    NtxHeader h;
    decode_header(file.data(), h);
    std::vector<uint8_t *> where;
    for (size_t off = kPageSize; off + kPageSize <= file.size(); off += kPageSize) {
        PageView v{file.data() + off, h.max_keys, h.item_size};
        for (int i = 0; i < v.count(); ++i)
            if (std::memcmp(v.key(i), key.data(), h.key_size) == 0) where.push_back(v.item(i) + 4);
    }
    std::vector<uint32_t> recnos;
    for (uint8_t *p : where) recnos.push_back(get32(p));
    std::mt19937 rng(seed);
    do std::shuffle(recnos.begin(), recnos.end(), rng);
    while (std::is_sorted(recnos.begin(), recnos.end()));
    for (size_t i = 0; i < where.size(); ++i) put32(where[i], recnos[i]);
    write_file(path, file);
}

class Ties : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.ok());
        dir = scratch.path();
        path = (dir / "t.ntx").string();
        env.page_cache_size = 8;
    }
    void TearDown() override {
        close();
        free_page_cache(env_state(env));
    }
    IndexRecord *open(bool create) {
        ix = nullptr;
        handle = new_index_record(&ix);
        std::snprintf(ix->index_file_name, sizeof ix->index_file_name, "%s", path.c_str());
        ix->index_open_mode = kShareExclusive | kOpenReadWrite;
        if (create) {
            init_header(ix->header, 4, 0, "KEY");
            EXPECT_EQ(btree::create_file(env, *ix), 0);
        }
        EXPECT_EQ(btree::open_file(env, *ix), 0);
        return ix;
    }
    void close() {
        if (!handle) return;
        btree::close_file(env, *ix);
        free_index_record(handle);
        handle = 0;
    }
    Environment env;
    vdb::test::ScratchDir scratch{"vdb_ties"};  // removed with the fixture
    fs::path dir;
    std::string path;
    VDBHANDLE handle = 0;
    IndexRecord *ix = nullptr;
};

TEST_F(Ties, EveryPairAmongScrambledTiesIsLocatedAndDeleted) {
    // 600 equal keys over several levels between keys below and above them.
    const int n = 600;
    open(true);
    for (int r = 1; r <= 100; ++r) ASSERT_EQ(btree::insert_key(env, *ix, bytes("AAAA"), 1000 + r), 0);
    for (int r = 1; r <= n; ++r) ASSERT_EQ(btree::insert_key(env, *ix, bytes("KKKK"), r), 0);
    for (int r = 1; r <= 100; ++r) ASSERT_EQ(btree::insert_key(env, *ix, bytes("ZZZZ"), 2000 + r), 0);
    close();
    scramble_ties(path, "KKKK", 7);
    {
        Checker c(path);
        c.ties_any_order = true;
        ASSERT_TRUE(c.run()) << c.problem;
    }
    open(false);
    std::vector<uint32_t> order(n);
    for (int r = 1; r <= n; ++r) order[r - 1] = static_cast<uint32_t>(r);
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    for (uint32_t r : order) ASSERT_EQ(btree::locate(env, *ix, bytes("KKKK"), r), r);
    // Seeks that name no record still land before / after all of the ties.
    uint8_t key[4];
    EXPECT_NE(btree::search(env, *ix, bytes("KKKK"), 4, 0, key), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(key), 4), "KKKK");
    EXPECT_GT(btree::previous(env, *ix, key), 1000u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(key), 4), "AAAA");
    EXPECT_GT(btree::search(env, *ix, bytes("KKKK"), 4, 0x7FFFFFFF, key), 2000u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(key), 4), "ZZZZ");
    // A pair that is not there is not found, and the delete says 4.
    EXPECT_NE(btree::locate(env, *ix, bytes("KKKK"), n + 1), static_cast<uint32_t>(n + 1));
    EXPECT_EQ(btree::delete_key(env, *ix, bytes("KKKK"), n + 1), VDB_ERR_OLD_KEY_NOT_FOUND);
    for (size_t i = 0; i < order.size(); ++i) {
        ASSERT_EQ(btree::delete_key(env, *ix, bytes("KKKK"), order[i]), 0) << i;
        if (i % 97 == 0) {
            ASSERT_EQ(btree::release(env, *ix), 0);
            Checker c(path);
            c.ties_any_order = true;
            ASSERT_TRUE(c.run()) << c.problem;
        }
    }
    ASSERT_EQ(btree::release(env, *ix), 0);
    Checker c(path);
    ASSERT_TRUE(c.run()) << c.problem;  // only the ordered keys are left
    EXPECT_EQ(c.keys.size(), 200u);
}

// The case as it happens: keys B A B; another program changes record 2 to B
// and puts it after the other Bs (order 1 3 2); we go to record 2 and change
// its key.
TEST_F(IndexTest, ARecordAmongTiesOutOfOrderIsReachedAndItsKeyChanged) {
    make_table("t", "NAME C 1", {"NAME"}, {{"B"}, {"A"}, {"B"}});
    DBCLOSEDLL(env);
    {
        // The other program's write: record 2 holds B, its key follows 3.
        std::string table = path("t.dbf");
        std::vector<uint8_t> dbf = read_bytes(table);
        const uint16_t header = get16(dbf.data() + 8), length = get16(dbf.data() + 10);
        dbf[header + length * 1 + 1] = 'B';
        write_file(table, dbf);
        std::string ntx = path("t1.ntx");
        std::vector<uint8_t> file = read_bytes(ntx);
        NtxHeader h;
        decode_header(file.data(), h);
        PageView v{file.data() + h.root_page, h.max_keys, h.item_size};
        ASSERT_EQ(v.count(), 3);
        const uint32_t order[3] = {1, 3, 2};
        for (int i = 0; i < 3; ++i) {
            v.item(i)[8] = 'B';
            put32(v.item(i) + 4, order[i]);
        }
        write_file(ntx, file);
    }
    ASSERT_EQ(DBUSEDLL(env, path("t").c_str()), 0);
    ASSERT_EQ(DBUSEINDEXDLL(env, path("t1").c_str()), 0);
    EXPECT_EQ(walk(), (std::vector<uint32_t>{1, 3, 2}));
    ASSERT_EQ(DBGOTODLL(env, 2), 0);
    ASSERT_EQ(DBREPLACEDLL(env, 0, "C"), 0);
    ASSERT_EQ(DBGOTODLL(env, 1), 0);
    EXPECT_EQ(walk(), (std::vector<uint32_t>{1, 3, 2}));
    ASSERT_EQ(DBSEEKDLL(env, "C"), 0);
    EXPECT_EQ(DBRECNODLL(env), 2);
    ASSERT_EQ(DBGOTODLL(env, 3), 0);
    ASSERT_EQ(DBREPLACEDLL(env, 0, "A"), 0);
    EXPECT_EQ(walk(), (std::vector<uint32_t>{3, 1, 2}));
    DBCLOSEDLL(env);
    Checker c(path("t1.ntx"));
    EXPECT_TRUE(c.run()) << c.problem;
}

}  // namespace
}  // namespace vdbtest
