// Text memos through DBGETFIELDDLL / DBSETMEMFIELDDLL: the block
// arithmetic, rewrites in place and at the end, empty memos, short buffers,
// damaged files and the errors of a failed write.
#include <cerrno>
#include <cstring>

#include "memo_support.h"
#include "engine/environment.h"
#include "engine/error.h"
#include "memo/dbt_file.h"
#include "support/fault_injection.h"

namespace {

using namespace memotest;

TEST_F(MemoTest, NewFileAndBlockArithmetic) {
    std::vector<uint8_t> fresh = read_bytes(dbt());
    ASSERT_EQ(fresh.size(), 513u);
    EXPECT_EQ(le32(fresh, 0), 1u);
    EXPECT_EQ(fresh[512], 0x1A);
    for (size_t i = 4; i < 512; ++i) ASSERT_EQ(fresh[i], 0) << i;

    // Each text goes at the end: {length, first block, next free after it}.
    struct Case {
        size_t length;
        uint32_t block, next;
    } cases[] = {{511, 1, 2}, {512, 2, 4}, {513, 4, 6}, {1, 6, 7}, {1023, 7, 9}, {1024, 9, 12}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        append_memo(text_of(c.length));
        EXPECT_EQ(block(), c.block);
        EXPECT_EQ(next_free(), c.next);
        EXPECT_EQ(memo(), text_of(c.length));
    }
    // The record kept its field as right-aligned digits.
    EXPECT_EQ(raw_field(), "         9");
    std::vector<uint8_t> bytes = read_bytes(dbt());
    EXPECT_EQ(bytes[512 + 511], 0x1A);           // 511 bytes fill block 1 with the terminator
    EXPECT_EQ(bytes[2 * 512 + 512], 0x1A);       // a 512-byte text spills it into the next block
}

TEST_F(MemoTest, RewritesInPlaceOrAtTheEnd) {
    append_memo(text_of(700));  // blocks 1-2
    append_memo("second");      // block 3
    ASSERT_EQ(DBGOTODLL(env_, 1), 0);
    // The same number of blocks, or fewer, than the memo now holds: the
    // memo stays where it is.
    for (size_t n : {1023u, 600u, 10u}) {
        SCOPED_TRACE(n);
        ASSERT_EQ(set_memo(text_of(n, 'k')), 0);
        EXPECT_EQ(block(), 1u);
        EXPECT_EQ(memo(), text_of(n, 'k'));
    }
    EXPECT_EQ(next_free(), 4u);
    // The 10-byte text counts one block: 600 bytes need two and go to the
    // end; the old blocks are not reused.
    ASSERT_EQ(set_memo(text_of(600, 'q')), 0);
    EXPECT_EQ(block(), 4u);
    EXPECT_EQ(next_free(), 6u);
    append_memo("third");
    EXPECT_EQ(block(), 6u);
    // The neighbour was never touched.
    ASSERT_EQ(DBGOTODLL(env_, 2), 0);
    EXPECT_EQ(memo(), "second");
    ASSERT_EQ(DBGOTODLL(env_, 1), 0);
    EXPECT_EQ(memo(), text_of(600, 'q'));
    // The changes reached the table: they read back after reopening.
    ASSERT_EQ(DBUSEDLL(env_, dbf().c_str()), 0);
    EXPECT_EQ(memo(), text_of(600, 'q'));
}

TEST_F(MemoTest, EmptyTextIsBlockZeroAndLeavesTheOldBlocks) {
    append_memo("something");
    std::vector<uint8_t> before = read_bytes(dbt());
    ASSERT_EQ(set_memo(""), 0);
    EXPECT_EQ(raw_field(), std::string(10, ' '));
    EXPECT_EQ(memo(), "");
    EXPECT_EQ(DBGETFIELDDLL(env_, 1, nullptr, 0), 0);
    EXPECT_EQ(DBSETMEMFIELDDLL(env_, 1, nullptr, 5), 0);
    EXPECT_EQ(DBSETFIELDDLL(env_, 1, ""), 0);
    EXPECT_EQ(read_bytes(dbt()), before);
    // DBSETFIELDDLL reaches the memo write with the text's length.
    ASSERT_EQ(DBSETFIELDDLL(env_, 1, "via set field"), 0);
    EXPECT_EQ(memo(), "via set field");
}

TEST_F(MemoTest, ShortBuffersAndTheFullLength) {
    append_memo(text_of(1500));
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(DBGETFIELDDLL(env_, 1, buffer, 10), 9);
    EXPECT_EQ(std::string(buffer, 9), text_of(9));
    EXPECT_EQ(buffer[9], 0);
    EXPECT_EQ(buffer[10], '#');  // nothing past the size given
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(DBGETFIELDDLL(env_, 1, buffer, 1), 0);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], '#');
    EXPECT_EQ(DBGETFIELDDLL(env_, 1, nullptr, 0), 1500);
    EXPECT_EQ(DBGETFIELDDLL(env_, 1, nullptr, 10), 1500);
    std::string exact(1501, '#');
    EXPECT_EQ(DBGETFIELDDLL(env_, 1, exact.data(), 1501), 1500);
    EXPECT_EQ(exact.substr(0, 1500), text_of(1500));
}

// Memo files as other programs (or damage) leave them.
TEST_F(MemoTest, DamagedAndForeignFiles) {
    append_memo("abc");
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    std::vector<uint8_t> good = read_bytes(dbt());
    std::vector<uint8_t> dbf_bytes = read_bytes(dbf());
    size_t field_at = dbf_bytes.size() - 10;  // the only record's memo field
    auto with_field = [&](const std::string &digits) {
        std::vector<uint8_t> t = dbf_bytes;
        std::memcpy(t.data() + field_at, digits.data(), 10);
        write_file(dbf(), t);
    };
    struct Case {
        const char *what;
        std::vector<uint8_t> dbt;
        std::string field;
        std::string text;
    };
    std::vector<uint8_t> no_end = good;
    no_end.resize(512 + 3);  // "abc" and no terminator
    std::vector<uint8_t> two_ends = good;
    two_ends.resize(512 + 3);
    two_ends.push_back(0x1A);
    two_ends.push_back(0x1A);
    std::vector<uint8_t> tiny(100, 0);
    tiny[0] = 1;
    Case cases[] = {
        {"terminator missing: read to the end", no_end, "         1", "abc"},
        {"ended with two 0x1A", two_ends, "         1", "abc"},
        {"pointer beyond the end", good, "       999", ""},
        {"pointer at the header", good, "         0", ""},
        {"field of non-digits", good, "   1x2    ", ""},
        {"left-aligned digits", good, "1         ", "abc"},
        {"leading zeros", good, "0000000001", "abc"},
        {"DBT shorter than a block", tiny, "         1", ""},
        {"pointer overflowing 32 bits", good, "9999999999", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dbt(), c.dbt);
        with_field(c.field);
        ASSERT_EQ(DBUSEDLL(env_, dbf().c_str()), 0);
        EXPECT_EQ(memo(), c.text);
        EXPECT_EQ(DBGETFIELDDLL(env_, 1, nullptr, 0), static_cast<int32_t>(c.text.size()));
        // A write never lands in the header block.
        ASSERT_EQ(set_memo("new text"), 0);
        EXPECT_GE(block(), 1u);
        EXPECT_EQ(memo(), "new text");
        std::vector<uint8_t> after = committed_dbt();
        ASSERT_GE(after.size(), 513u);
        EXPECT_GE(le32(after, 0), block() + 1);
        ASSERT_EQ(DBCLOSEDLL(env_), 0);
    }
}

TEST_F(MemoTest, NextFreeBlockZeroOrBeyondTheFile) {
    append_memo(text_of(600));  // blocks 1-2, next 3
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    std::vector<uint8_t> good = read_bytes(dbt());
    for (uint32_t bad : {0u, 1000000u}) {
        SCOPED_TRACE(bad);
        std::vector<uint8_t> t = good;
        t[0] = static_cast<uint8_t>(bad);
        t[1] = static_cast<uint8_t>(bad >> 8);
        t[2] = static_cast<uint8_t>(bad >> 16);
        t[3] = 0;
        write_file(dbt(), t);
        ASSERT_EQ(DBUSEDLL(env_, dbf().c_str()), 0);
        ASSERT_EQ(DBAPPENDDLL(env_), 0);
        ASSERT_EQ(set_memo("after"), 0);
        EXPECT_EQ(block(), 3u);  // the first block after the file's last byte
        EXPECT_EQ(next_free(), 4u);
        ASSERT_EQ(DBGOTODLL(env_, 1), 0);
        EXPECT_EQ(memo(), text_of(600));
        ASSERT_EQ(DBCLOSEDLL(env_), 0);
        write_file(dbf(), read_bytes(dbf()));
    }
}

// A write that fails (full disk, I/O error) at each of its writes in turn:
// 39 with the table's name, the field keeps its block, the header and every
// stored memo stay as they were.
TEST_F(MemoTest, FailedWritesKeepTheOldMemo) {
    append_memo(text_of(900, 'o'));  // blocks 1-2
    append_memo("neighbour");        // block 3
    ASSERT_EQ(DBGOTODLL(env_, 1), 0);
    struct Case {
        const char *what;
        std::string text;
    } cases[] = {{"in place", text_of(300, 'n')}, {"at the end", text_of(70000, 'e')}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Fail the first write, then the second, ... until the memo write
        // gets through with all of its writes.
        for (size_t k = 1;; ++k) {
            SCOPED_TRACE(k);
            ASSERT_LT(k, 20u);
            std::vector<uint8_t> before = read_bytes(dbt());
            std::string field_before = raw_field();
            std::string memo_before = memo();
            int16_t rc;
            {
                vdb::test::FaultInjection faults;
                faults.fail(vdb::test::Op::write, k, ENOSPC);
                rc = set_memo(c.text);
            }
            if (rc == 0) {
                EXPECT_TRUE(memo() == c.text);
                break;
            }
            EXPECT_EQ(rc, VDB_ERR_MEMO_WRITE);
            EXPECT_EQ(DBGETRESULTDLL(env_), VDB_ERR_MEMO_WRITE);
            EXPECT_EQ(std::string(vdb::error_context().file_name), dbf());
            EXPECT_EQ(raw_field(), field_before);
            EXPECT_TRUE(memo() == memo_before);
            std::vector<uint8_t> after = read_bytes(dbt());
            EXPECT_EQ(le32(after, 0), le32(before, 0));
            // Stored memos are intact (the file may have grown by the blocks
            // written so far).
            ASSERT_GE(after.size(), before.size());
            EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
            ASSERT_EQ(DBGOTODLL(env_, 2), 0);
            EXPECT_EQ(memo(), "neighbour");
            ASSERT_EQ(DBGOTODLL(env_, 1), 0);
        }
    }
}

// 208 names the memo file that cannot be opened, 206 the one that cannot
// be created.
TEST_F(MemoTest, OpenAndCreateErrorsNameTheMemoFile) {
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    std::string moved = path("elsewhere.dbt");
    ASSERT_EQ(std::rename(dbt().c_str(), moved.c_str()), 0);
    EXPECT_EQ(DBUSEDLL(env_, dbf().c_str()), VDB_ERR_MEMO_OPEN);
    EXPECT_EQ(std::string(vdb::error_context().file_name), dbt());
    ASSERT_EQ(std::rename(moved.c_str(), dbt().c_str()), 0);
    ASSERT_EQ(DBUSEDLL(env_, dbf().c_str()), 0);
    vdb::Environment *env = vdb::environment_of(env_);
    std::string missing = path("no/such/dir/x.dbt");
    EXPECT_EQ(vdb::memo::create_file(*env, missing.c_str()), VDB_ERR_MEMO_CREATE);
    EXPECT_EQ(std::string(vdb::error_context().file_name), missing);
}

}  // namespace
