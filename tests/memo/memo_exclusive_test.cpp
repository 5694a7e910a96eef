// A memo file held exclusively keeps its header's next free block in
// memory and writes it at commit and close, and reads text memos through a
// read-ahead window. The files must come out as a shared open (which reads
// and writes the header for every memo and reads without the window)
// makes them; a process that ends at any write leaves memos that read back
// whole and a file whose next memos never land on them.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "memo_support.h"
#include "support/fault_injection.h"

namespace {

using namespace memotest;
using vdb::test::FaultInjection;
using vdb::test::Op;

int16_t quiet_box(void *, uint16_t, const char *, const char *, uint16_t) { return VDB_IDOK; }

// The texts of a session: sizes around the block and window edges.
const size_t kSizes[] = {100, 600, 5000, 511, 512, 70000, 1200, 300000, 1};

std::string text_for(size_t i) { return text_of(kSizes[i], static_cast<char>('a' + i % 26)); }

class MemoExclusiveTest : public MemoTest {
protected:
    void TearDown() override {
        VDBSETUI(nullptr);
        MemoTest::TearDown();
    }
    // A session on the open table: the texts appended, a rewrite in place,
    // one that grows (and moves), one that shrinks, then reads of every
    // memo, forward and back.
    static void session(VDBHANDLE e) {
        auto set = [&](const std::string &t) {
            return DBSETMEMFIELDDLL(e, 1, t.data(), static_cast<uint32_t>(t.size()));
        };
        for (size_t i = 0; i < std::size(kSizes); ++i) {
            if (DBAPPENDDLL(e) != 0 || set(text_for(i)) != 0) return;
        }
        auto rewrite = [&](int record, const std::string &t) {
            DBGOTODLL(e, record);
            DBLOCKDLL(e);
            set(t);
            DBUNLOCKDLL(e);
        };
        rewrite(2, rewritten(2));  // fits its two blocks: in place
        rewrite(1, rewritten(1));  // grows: to the end
        rewrite(6, rewritten(6));  // shrinks: in place
        DBGOTODLL(e, 3);
    }
    static std::string rewritten(int record) {
        return record == 2 ? text_of(300, 'r') : record == 1 ? text_of(3000, 'g') : text_of(10, 's');
    }
    // Reads every record's memo in the order given (length first, as a host
    // sizing its buffer does, then the text).
    std::vector<std::string> read_all(const std::vector<int> &order) {
        std::vector<std::string> out(order.size());
        for (size_t k = 0; k < order.size(); ++k) {
            EXPECT_EQ(DBGOTODLL(env_, order[k]), 0);
            out[k] = memo();
        }
        return out;
    }
};

// The same session opened exclusively and shared gives the same files,
// byte for byte, and the same memos read back in any order.
TEST_F(MemoExclusiveTest, FilesAndReadsAreThoseOfASharedOpen) {
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    const std::vector<uint8_t> table0 = read_bytes(dbf()), memo0 = read_bytes(dbt());
    std::vector<int> order;
    for (int r = 1; r <= static_cast<int>(std::size(kSizes)); ++r) order.push_back(r);
    for (int r = static_cast<int>(std::size(kSizes)); r >= 1; --r) order.push_back(r);
    for (int r : {5, 8, 1, 9, 4, 4, 6}) order.push_back(r);

    struct Result {
        std::vector<uint8_t> table, memo;
        std::vector<std::string> reads;
    } results[3];
    // Exclusive, shared, and exclusive with the files in memory.
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        const bool shared = mode == 1;
        write_file(dbf(), table0);
        write_file(dbt(), memo0);
        VDBHANDLE e = vdbtest::make_env({0, static_cast<int16_t>(!shared), static_cast<int16_t>(shared), 0});
        std::swap(e, env_);
        ASSERT_EQ(DBUSEDLL(env_, ((mode == 2 ? "@" : "") + dbf()).c_str()), 0);
        session(env_);
        results[mode].reads = read_all(order);
        ASSERT_EQ(DBCLOSEDLL(env_), 0);
        results[mode].table = read_bytes(dbf());
        results[mode].memo = read_bytes(dbt());
        std::swap(e, env_);
        DBTHEENDDLL(&e);
    }
    for (int mode = 1; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        EXPECT_TRUE(results[0].memo == results[mode].memo);
        EXPECT_TRUE(results[0].table == results[mode].table);
        EXPECT_TRUE(results[0].reads == results[mode].reads);
    }
    for (size_t k = 0; k < order.size(); ++k) {
        int r = order[k];
        std::string want = r == 1 || r == 2 || r == 6 ? rewritten(r) : text_for(static_cast<size_t>(r - 1));
        EXPECT_TRUE(results[0].reads[k] == want) << "record " << r;
    }
}

// What was read ahead never hides a write: a rewrite in place is read
// back at once, and so is the neighbour it shares the window with; a text
// cut off by the end of the file reads up to the end.
TEST_F(MemoExclusiveTest, ReadsAfterRewritesSeeTheNewBytes) {
    for (int i = 0; i < 4; ++i) append_memo(text_of(200, static_cast<char>('a' + i)));
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        std::vector<std::string> before = read_all({1, 2, 3, 4});
        const std::string x = text_of(150 - 40 * static_cast<size_t>(pass), static_cast<char>('x' + pass));
        ASSERT_EQ(DBGOTODLL(env_, 3), 0);
        ASSERT_EQ(set_memo(x), 0);
        EXPECT_EQ(block(), 3u);
        EXPECT_EQ(memo(), x);
        before[2] = x;
        EXPECT_TRUE(read_all({1, 2, 3, 4}) == before);
        EXPECT_TRUE(read_all({4, 3, 2, 1}) == std::vector<std::string>(before.rbegin(), before.rend()));
    }
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    std::vector<uint8_t> b = read_bytes(dbt());
    ASSERT_EQ(b.size(), 4u * 512 + 202);
    b.resize(4 * 512 + 120);
    write_file(dbt(), b);
    ASSERT_EQ(DBUSEDLL(env_, dbf().c_str()), 0);
    EXPECT_EQ(read_all({1, 4, 4})[2], text_of(200, 'd').substr(0, 120));
    ASSERT_EQ(DBGETFIELDDLL(env_, 1, nullptr, 0), 120);
}

// The header a failed commit or close could not write stays behind; the
// next open does not trust it (the memos reach past it), so the memos
// written meanwhile stay whole and new ones go after them.
TEST_F(MemoExclusiveTest, AHeaderThatCouldNotBeWrittenIsNotTrusted) {
    VDBUI ui{};
    ui.message_box = quiet_box;
    VDBSETUI(&ui);
    for (int closing = 0; closing < 2; ++closing) {
        SCOPED_TRACE(closing ? "close" : "commit");
        ASSERT_EQ(DBCLOSEDLL(env_), 0);
        create_and_use("notes", "ID C 4 NOTE M");
        for (size_t i = 0; i < 4; ++i) append_memo(text_for(i));
        ASSERT_EQ(DBGOTODLL(env_, 1), 0);  // the records are written; the header is due
        {
            FaultInjection faults;
            faults.fail_from(Op::write, 1, EIO);
            EXPECT_EQ(closing ? DBCLOSEDLL(env_) : DBRESETDLL(env_), VDB_ERR_WRITE);
        }
        if (closing) {
            EXPECT_EQ(le32(read_bytes(dbt()), 0), 1u);  // the header of the new file
        } else {
            ASSERT_EQ(DBCLOSEDLL(env_), 0);  // the header is written now
            EXPECT_EQ(le32(read_bytes(dbt()), 0), 15u);
        }
        ASSERT_EQ(DBUSEDLL(env_, dbf().c_str()), 0);
        append_memo("after");
        const uint32_t after = block();
        for (int r = 1; r <= 4; ++r) {
            ASSERT_EQ(DBGOTODLL(env_, r), 0);
            EXPECT_TRUE(memo() == text_for(static_cast<size_t>(r - 1))) << r;
            EXPECT_LT(block(), after);
        }
        ASSERT_EQ(DBGOTODLL(env_, 5), 0);
        EXPECT_EQ(memo(), "after");
    }
}

// A process that ends at each write of a session in turn: every memo a
// record of the table names reads back whole (its first or its rewritten
// text), and memos written after the next open land after all of them.
TEST_F(MemoExclusiveTest, EndingAtEachWriteLeavesMemosWhole) {
    VDBUI ui{};
    ui.message_box = quiet_box;
    VDBSETUI(&ui);
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    const std::vector<uint8_t> table0 = read_bytes(dbf()), memo0 = read_bytes(dbt());
    size_t writes = 0;
    {
        ASSERT_EQ(DBUSEDLL(env_, dbf().c_str()), 0);
        FaultInjection count;
        session(env_);
        ASSERT_EQ(DBCLOSEDLL(env_), 0);
        writes = count.count(Op::write);
    }
    ASSERT_GT(writes, std::size(kSizes));
    for (size_t k = 1; k <= writes + 1; ++k) {
        SCOPED_TRACE(k);
        write_file(dbf(), table0);
        write_file(dbt(), memo0);
        pid_t child = fork();
        if (child == 0) {
            static FaultInjection *faults = new FaultInjection;  // lives until _exit
            faults->exit_at(Op::write, k, 9);
            VDBHANDLE e = vdbtest::make_env();
            if (DBUSEDLL(e, dbf().c_str()) != 0) _exit(2);
            session(e);
            _exit(DBCLOSEDLL(e) == 0 ? 0 : 3);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), k <= writes ? 9 : 0);

        ASSERT_EQ(DBUSEDLL(env_, dbf().c_str()), 0);
        const int records = static_cast<int>(DBRECCOUNTDLL(env_));
        auto check = [&](uint32_t limit) {
            for (int r = 1; r <= records; ++r) {
                ASSERT_EQ(DBGOTODLL(env_, r), 0);
                if (block() == 0) continue;  // its memo had not been stored yet
                const std::string got = memo();
                const bool first = got == text_for(static_cast<size_t>(r - 1));
                const bool second = (r == 1 || r == 2 || r == 6) && got == rewritten(r);
                EXPECT_TRUE(first || second) << "record " << r << ": " << got.size() << " bytes";
                EXPECT_LT(block(), limit) << "record " << r;
            }
        };
        check(UINT32_MAX);
        ASSERT_EQ(DBAPPENDDLL(env_), 0);
        ASSERT_EQ(set_memo(text_of(900, 'n')), 0);
        const uint32_t fresh = block();
        check(fresh);
        ASSERT_EQ(DBGOTODLL(env_, records + 1), 0);
        EXPECT_EQ(memo(), text_of(900, 'n'));
        ASSERT_EQ(DBCLOSEDLL(env_), 0);
    }
}

}  // namespace
