// A free list that reaches a page of the tree: the root on it is refused at
// open as a damaged file, and a page on the way of an insertion is never
// handed out again (36) instead of silently losing the keys it holds.
#include "fixture.h"
#include "index/ntx_checker.h"
#include "index/ntx_format.h"

namespace vdbtest {
namespace {

class FreeList : public IndexTest {
protected:
    void fill(int rows) {
        std::vector<Row> r;
        for (int i = 0; i < rows; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "K%05d", i * 2);
            r.push_back({name});
        }
        make_table("t", "NAME C 8", {}, r);
        ASSERT_EQ(DBINDEXDLL(env, path("t").c_str(), "NAME"), 0);
        DBUSEINDEXDLL(env, nullptr);
    }
    // Points the header's free list at page `offset` (0: the root).
    uint32_t point_free_list_at(uint32_t offset) {
        std::vector<uint8_t> file = read_bytes(path("t.ntx"));
        vdb::index::NtxHeader h;
        vdb::index::decode_header(file.data(), h);
        if (!offset) offset = h.root_page;
        h.free_list = offset;
        vdb::index::encode_header(h, file.data());
        write_file(path("t.ntx"), file);
        return offset;
    }
};

TEST_F(FreeList, TheRootOnTheFreeListIsADamagedFile) {
    fill(3000);
    point_free_list_at(0);
    EXPECT_EQ(DBUSEINDEXDLL(env, path("t").c_str()), VDB_ERR_READ);
}

TEST_F(FreeList, APageOnTheWayOfAnInsertionIsNotTakenAgain) {
    fill(3000);
    // The last leaf: where keys above all others go.
    uint32_t leaf = 0;
    {
        std::vector<uint8_t> file = read_bytes(path("t.ntx"));
        vdb::index::NtxHeader h;
        vdb::index::decode_header(file.data(), h);
        uint32_t off = h.root_page;
        for (;;) {
            vdb::index::PageView v{file.data() + off, h.max_keys, h.item_size};
            uint32_t child = v.child(v.count());
            if (!child) break;
            off = child;
        }
        leaf = off;
    }
    point_free_list_at(leaf);
    ASSERT_EQ(DBUSEINDEXDLL(env, path("t").c_str()), 0);
    int16_t rc = 0;
    int added = 0;
    for (int i = 0; i < 200 && rc == 0; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "Z%05d", i);
        rc = DBAPPENDDLL(env);
        if (!rc) rc = DBREPLACEDLL(env, 0, name);
        if (!rc) ++added;
    }
    EXPECT_EQ(rc, VDB_ERR_READ);  // the split that needed a page
    // Every key that went in is still found.
    EXPECT_EQ(DBSEEKDLL(env, "K00000"), 0);
    EXPECT_EQ(DBSEEKDLL(env, "Z00000"), 0);
    char last[16];
    std::snprintf(last, sizeof last, "Z%05d", added - 1);
    EXPECT_EQ(DBSEEKDLL(env, last), 0);
}

}  // namespace
}  // namespace vdbtest
