// A memo file whose header's next free block points into memos in use (or
// at the header itself) is not trusted: new memos go to the end of the
// file, the memos records point to stay whole, and the damage is reported
// once with the memo file's name.
#include <cstring>

#include "memo_support.h"

namespace {

using namespace memotest;

int g_boxes = 0;
std::string g_text;
int16_t record_box(void *, uint16_t, const char *text, const char *, uint16_t) {
    ++g_boxes;
    g_text = text;
    return VDB_IDOK;
}

class MemoHeaderDamage : public MemoTest {
protected:
    void TearDown() override {
        VDBSETUI(nullptr);
        MemoTest::TearDown();
    }
    // Five records with memos of 1 to 5 blocks, then the header's next
    // free block set to `next` with the table closed.
    void five_memos_then_header(uint32_t next) {
        for (int i = 0; i < 5; ++i) append_memo(text_of(300 + 500 * static_cast<size_t>(i), char('a' + i)));
        ASSERT_EQ(DBCLOSEDLL(env_), 0);
        std::vector<uint8_t> b = read_bytes(dbt());
        for (int k = 0; k < 4; ++k) b[static_cast<size_t>(k)] = static_cast<uint8_t>(next >> (8 * k));
        write_file(dbt(), b);
        header_ = std::vector<uint8_t>(b.begin(), b.begin() + 512);
        ASSERT_EQ(DBUSEDLL(env_, dbf().c_str()), 0);
        g_boxes = 0;
        g_text.clear();
        VDBUI ui{};
        ui.message_box = record_box;
        VDBSETUI(&ui);
    }
    std::vector<uint8_t> header_;
};

TEST_F(MemoHeaderDamage, NextFreeBlockInsideLiveMemosOrZero) {
    for (uint32_t next : {1u, 3u, 0u}) {
        SCOPED_TRACE(next);
        DBCLOSEDLL(env_);
        create_and_use("notes", "ID C 4 NOTE M");
        five_memos_then_header(next);
        for (int i = 0; i < 6; ++i) append_memo(text_of(700, char('k' + i)));
        // A rewrite that grows moves to the end as well.
        ASSERT_EQ(DBGOTODLL(env_, 7), 0);
        ASSERT_EQ(set_memo(text_of(2000, 'z')), 0);
        for (int r = 1; r <= 11; ++r) {
            ASSERT_EQ(DBGOTODLL(env_, r), 0);
            std::string want = r <= 5 ? text_of(300 + 500 * static_cast<size_t>(r - 1), char('a' + r - 1))
                               : r == 7 ? text_of(2000, 'z')
                                        : text_of(700, char('k' + r - 6));
            EXPECT_EQ(memo(), want) << "record " << r;
            EXPECT_GT(block(), 0u);
        }
        // The header block itself was never written over (its first four
        // bytes hold the next free block again).
        std::vector<uint8_t> b = read_bytes(dbt());
        EXPECT_TRUE(std::equal(header_.begin() + 4, header_.end(), b.begin() + 4));
        EXPECT_EQ(next_free() * 512 >= b.size() - 1, true);
        EXPECT_EQ(g_boxes, 1);
        EXPECT_NE(g_text.find("notes.dbt"), std::string::npos) << g_text;
        ASSERT_EQ(DBCLOSEDLL(env_), 0);
    }
}

// A new file (next free block 1, a lone 0x1A at offset 512) and a file
// whose last memo is followed by a second terminator are sound: no report.
TEST_F(MemoHeaderDamage, TrailingTerminatorsAreNotDamage) {
    VDBUI ui{};
    ui.message_box = record_box;
    VDBSETUI(&ui);
    g_boxes = 0;
    append_memo("first");
    EXPECT_EQ(block(), 1u);
    append_memo(text_of(511));   // fills its block; the header says 3 after it
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    std::vector<uint8_t> b = read_bytes(dbt());
    b.resize(3 * 512);
    b.push_back(0x1A);           // a second terminator one byte into block 3
    write_file(dbt(), b);
    ASSERT_EQ(DBUSEDLL(env_, dbf().c_str()), 0);
    append_memo("third");
    EXPECT_EQ(block(), 3u);
    EXPECT_EQ(g_boxes, 0);
}

}  // namespace

#include "engine/environment.h"
#include "memo/overlap.h"

namespace {

using namespace memotest;

// Records that point into the same blocks are found: the same first block,
// and a memo starting inside another one; memos side by side are not.
TEST_F(MemoTest, OverlappingMemosAreFound) {
    append_memo(text_of(1200));        // blocks 1-3
    append_memo("second");             // block 4
    append_memo(text_of(600, 'q'));    // blocks 5-6
    std::vector<uint32_t> blocks;
    for (int r = 1; r <= 3; ++r) {
        ASSERT_EQ(DBGOTODLL(env_, r), 0);
        blocks.push_back(block());
    }
    ASSERT_EQ(blocks, (std::vector<uint32_t>{1, 4, 5}));
    vdb::Environment &env = *vdb::environment_of(env_);
    vdb::WorkArea &a = *env.current();
    using vdb::memo::MemoRef;
    std::vector<vdb::memo::MemoOverlap> found;
    std::vector<MemoRef> sound = {{1, 1, 1, 'M'}, {2, 1, 4, 'M'}, {3, 1, 5, 'M'}, {4, 1, 0, 'M'}};
    ASSERT_EQ(vdb::memo::find_overlaps(env, a, sound, &found), 0);
    EXPECT_TRUE(found.empty());
    // Record 4 points at block 2 (inside record 1's memo), record 5 at the
    // same block as record 3.
    std::vector<MemoRef> bad = sound;
    bad.push_back({5, 1, 2, 'M'});
    bad.push_back({6, 1, 5, 'M'});
    ASSERT_EQ(vdb::memo::find_overlaps(env, a, bad, &found), 0);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].first.record, 1u);
    EXPECT_EQ(found[0].second.record, 5u);
    EXPECT_EQ(found[1].first.record, 3u);
    EXPECT_EQ(found[1].second.record, 6u);
}

}  // namespace
