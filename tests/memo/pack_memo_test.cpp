// DBPACKMEMODLL: the packed file, the renumbered fields, the sharing rule,
// and what every failed or interrupted step leaves.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "memo_support.h"
#include "support/fault_injection.h"

namespace {

using namespace memotest;
using vdb::test::FaultInjection;
using vdb::test::Op;
namespace fs = std::filesystem;

// The memo record i ends with, or "" for none: sizes around the block
// boundaries, some records without a memo.
std::string final_text(int i) {
    if (i % 5 == 3) return "";
    static const size_t sizes[] = {1, 511, 512, 513, 700, 1100, 3000, 40};
    return text_of(sizes[i % 8] + static_cast<size_t>(i), static_cast<char>('a' + i % 20));
}

class PackTest : public MemoTest {
protected:
    // Records whose memos were rewritten longer (leaving abandoned blocks),
    // emptied, and one deleted record; every record's memo is final_text.
    void fill(int records, const char *password = nullptr) {
        if (password) {
            ASSERT_EQ(DBCLOSEDLL(env_), 0);
            DBSETPASSWORDDLL(env_, password);
            ASSERT_EQ(DBUSEDLL(env_, dbf().c_str()), 0);
        }
        for (int i = 0; i < records; ++i) {
            ASSERT_EQ(DBAPPENDDLL(env_), 0);
            ASSERT_EQ(DBSETFIELDDLL(env_, 0, std::to_string(i).c_str()), 0);
            ASSERT_EQ(set_memo(text_of(100, 'z')), 0);
            ASSERT_EQ(set_memo(text_of(600, 'y')), 0);
            ASSERT_EQ(set_memo(final_text(i)), 0);
            if (i == 2) {
                ASSERT_EQ(DBDELETEDLL(env_, 1), 0);
            }
        }
        ASSERT_EQ(DBRESETDLL(env_), 0);
    }
    // Every record holds its final text (the table opened again first when
    // reopen, which completes or undoes an interrupted pack).
    void expect_texts(int records, bool reopen = true) {
        if (reopen) {
            ASSERT_EQ(DBUSEDLL(env_, dbf().c_str()), 0);
        }
        ASSERT_EQ(DBRECCOUNTDLL(env_), static_cast<uint32_t>(records));
        for (int i = 0; i < records; ++i) {
            ASSERT_EQ(DBGOTODLL(env_, static_cast<uint32_t>(i + 1)), 0);
            ASSERT_TRUE(memo() == final_text(i)) << "record " << i + 1;
        }
    }
    // The memos of the records lie one after another from block 1.
    void expect_packed(int records) {
        uint32_t next = 1;
        for (int i = 0; i < records; ++i) {
            ASSERT_EQ(DBGOTODLL(env_, static_cast<uint32_t>(i + 1)), 0);
            std::string t = final_text(i);
            if (t.empty()) {
                EXPECT_EQ(raw_field(), std::string(10, ' '));
                continue;
            }
            EXPECT_EQ(block(), next) << "record " << i + 1;
            next += static_cast<uint32_t>((t.size() + 1 + 511) / 512);
        }
        EXPECT_EQ(next_free(), next);
        size_t size = read_bytes(dbt()).size();
        EXPECT_GT(size, size_t{next - 1} * 512);
        EXPECT_LE(size, size_t{next} * 512);
    }
    void expect_no_leftovers() {
        EXPECT_FALSE(fs::exists(path("notes.$$$")));
        EXPECT_FALSE(fs::exists(path("notes.$mj")));
    }
    int16_t pack() { return DBPACKMEMODLL(env_); }
};

TEST_F(PackTest, KeepsOnlyTheMemosRecordsPointTo) {
    fill(24);
    size_t before = read_bytes(dbt()).size();
    ASSERT_EQ(DBGOTODLL(env_, 7), 0);
    ASSERT_EQ(pack(), 0);
    EXPECT_LT(read_bytes(dbt()).size(), before);
    // The current record's buffer has its new number, so changing it later
    // cannot write the old one back.
    uint32_t current = block();
    ASSERT_EQ(DBSETFIELDDLL(env_, 0, "x"), 0);
    ASSERT_EQ(DBGOTODLL(env_, 1), 0);
    ASSERT_EQ(DBGOTODLL(env_, 7), 0);
    EXPECT_EQ(block(), current);
    expect_texts(24, false);
    expect_packed(24);
    expect_texts(24);
    expect_no_leftovers();
    EXPECT_EQ(DBDELETEDDLL(env_), 0);
    ASSERT_EQ(DBGOTODLL(env_, 3), 0);
    EXPECT_EQ(DBDELETEDDLL(env_), 1);  // deleted records keep their memos
    // Packing a packed file changes nothing.
    std::vector<uint8_t> packed = read_bytes(dbt());
    ASSERT_EQ(pack(), 0);
    EXPECT_EQ(read_bytes(dbt()), packed);
}

struct Progress {
    std::string message, second;
    int32_t total = 0;
    int paints = 0, destroyed = 0;
};
Progress g_progress;
int g_token;

TEST_F(PackTest, DrivesTheProgressWindow) {
    fill(30);
    VDBUI ui{};
    ui.progress_create = [](void *, uint16_t, const char *, const char *, const char *second, const char *message,
                            int32_t total, int16_t) -> void * {
        g_progress.message = message ? message : "";
        g_progress.second = second ? second : "";
        g_progress.total = total;
        return &g_token;
    };
    ui.progress_paint = [](void *, void *, int32_t, int32_t) { ++g_progress.paints; };
    ui.progress_destroy = [](void *, void *) { ++g_progress.destroyed; };
    g_progress = {};
    DBSETDLL(env_, VDB_SET_PROGRESS_STEP, 1);
    VDBSETUI(&ui);
    EXPECT_EQ(pack(), 0);
    VDBSETUI(nullptr);
    EXPECT_EQ(g_progress.message, "Packing Memo File...");
    EXPECT_EQ(g_progress.second, path("notes.$$$"));
    EXPECT_EQ(g_progress.total, 30);
    EXPECT_GT(g_progress.paints, 0);
    EXPECT_EQ(g_progress.destroyed, 1);
}

TEST_F(PackTest, TwoRecordsSharingABlockGetACopyEach) {
    append_memo("shared text");
    std::string digits = raw_field();
    ASSERT_EQ(DBAPPENDDLL(env_), 0);
    ASSERT_EQ(DBREPLACEDLL(env_, 1, digits.c_str()), 0);
    ASSERT_EQ(pack(), 0);
    ASSERT_EQ(DBGOTODLL(env_, 1), 0);
    EXPECT_EQ(block(), 1u);
    ASSERT_EQ(DBGOTODLL(env_, 2), 0);
    EXPECT_EQ(block(), 2u);
    EXPECT_EQ(memo(), "shared text");
    EXPECT_EQ(next_free(), 3u);
}

TEST_F(PackTest, NoRecordsGiveAFreshFile) {
    ASSERT_EQ(set_memo("x"), VDB_ERR_NO_RECORD);  // no record
    std::vector<uint8_t> junk = read_bytes(dbt());
    junk.resize(5000, 'j');
    write_file(dbt(), junk);
    ASSERT_EQ(pack(), 0);
    std::vector<uint8_t> fresh = read_bytes(dbt());
    ASSERT_EQ(fresh.size(), 513u);
    EXPECT_EQ(le32(fresh, 0), 1u);
    EXPECT_EQ(fresh[512], 0x1A);
}

// A table opened in memory ("@" name) is packed in memory; the files on
// disk change when it is closed.
TEST_F(PackTest, InMemoryTable) {
    fill(8);
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    ASSERT_EQ(DBUSEDLL(env_, ("@" + dbf()).c_str()), 0);
    // Memo writes in memory: one longer (to the end), then the old text.
    ASSERT_EQ(DBGOTODLL(env_, 2), 0);
    ASSERT_EQ(set_memo(text_of(5000)), 0);
    ASSERT_EQ(set_memo(final_text(1)), 0);
    ASSERT_EQ(pack(), 0);
    expect_texts(8, false);
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    expect_texts(8);
    expect_packed(8);
    expect_no_leftovers();
}

TEST_F(PackTest, EncipheredTable) {
    fill(6, "secret");
    ASSERT_EQ(pack(), 0);
    expect_texts(6);
    expect_packed(6);
}

TEST_F(PackTest, DamagedPointersBecomeEmptyMemos) {
    fill(4);
    // Record 2 points past the end of the file.
    ASSERT_EQ(DBGOTODLL(env_, 2), 0);
    ASSERT_EQ(DBREPLACEDLL(env_, 1, "99999"), 0);
    ASSERT_EQ(pack(), 0);
    EXPECT_EQ(raw_field(), std::string(10, ' '));
    ASSERT_EQ(DBGOTODLL(env_, 3), 0);
    EXPECT_TRUE(memo() == final_text(2));
}

TEST_F(PackTest, SharedTableOpenElsewhereGives204) {
    fill(3);
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    DBTHEENDDLL(&env_);
    vdbtest::EnvOptions shared;
    shared.exclusive = 0;
    shared.shared = 1;
    env_ = vdbtest::make_env(shared);
    ASSERT_EQ(DBUSEDLL(env_, dbf().c_str()), 0);
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    if (child == 0) {
        VDBHANDLE e = vdbtest::make_env(shared);
        int rc = DBUSEDLL(e, dbf().c_str());
        (void)!write(ready[1], "x", 1);
        char c;
        (void)!read(done[0], &c, 1);
        DBTHEENDDLL(&e);
        _exit(rc);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    std::vector<uint8_t> before = read_bytes(dbt());
    EXPECT_EQ(pack(), VDB_ERR_NEEDS_EXCLUSIVE);
    EXPECT_EQ(read_bytes(dbt()), before);
    expect_texts(3, false);  // the memo file is in use again
    (void)!write(done[1], "x", 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Alone with the table, the pack goes through in shared mode too.
    EXPECT_EQ(pack(), 0);
    expect_texts(3);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

// Every read, write, flush, rename and remove of a pack made to fail in
// turn: the pack reports the error (or, for the last removal, succeeds) and
// the table then holds exactly its memos, in the old pair or the new one.
TEST_F(PackTest, EachFailedStepLeavesAConsistentPair) {
    fill(12);
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    const std::vector<uint8_t> table0 = read_bytes(dbf()), memo0 = read_bytes(dbt());
    auto restore = [&] {
        ASSERT_EQ(DBCLOSEDLL(env_), 0);
        write_file(dbf(), table0);
        write_file(dbt(), memo0);
        ASSERT_EQ(DBUSEDLL(env_, dbf().c_str()), 0);
    };
    ASSERT_EQ(DBUSEDLL(env_, dbf().c_str()), 0);
    size_t counts[static_cast<int>(Op::kCount)];
    {
        FaultInjection count;
        ASSERT_EQ(pack(), 0);
        for (int op = 0; op < static_cast<int>(Op::kCount); ++op) counts[op] = count.count(static_cast<Op>(op));
    }
    const std::vector<uint8_t> memo_packed = read_bytes(dbt());
    for (Op op : {Op::read, Op::write, Op::flush, Op::rename, Op::remove}) {
        for (size_t k = 1; k <= counts[static_cast<int>(op)]; ++k) {
            SCOPED_TRACE(testing::Message() << "op " << static_cast<int>(op) << " #" << k);
            restore();
            int16_t rc;
            {
                FaultInjection faults;
                faults.fail(op, k, op == Op::write ? ENOSPC : EIO);
                rc = pack();
            }
            std::vector<uint8_t> after = read_bytes(dbt());
            if (rc != 0) {
                // A failure leaves the old pair exactly as it was.
                EXPECT_EQ(after, memo0);
                EXPECT_EQ(read_bytes(dbf()), table0);
            }
            expect_texts(12, false);
            expect_texts(12);
            expect_no_leftovers();
            std::vector<uint8_t> now = read_bytes(dbt());
            EXPECT_TRUE(now == memo0 || now == memo_packed);
        }
    }
}

// The process ends at each write, flush, rename and remove of a pack in
// turn, and at random moments: the next open finds the old pair or the new.
class PackCrashTest : public PackTest {
protected:
    // Runs the pack in a child that ends at the given moment.
    void crash(const std::function<void()> &arm) {
        pid_t child = fork();
        if (child == 0) {
            VDBHANDLE e = vdbtest::make_env();
            if (DBUSEDLL(e, dbf().c_str()) != 0) _exit(2);
            arm();
            int rc = DBPACKMEMODLL(e);
            _exit(rc == 0 ? 0 : 3);
        }
        int status = 0;
        waitpid(child, &status, 0);
    }
};

TEST_F(PackCrashTest, EndingAtEachStep) {
    fill(10);
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    const std::vector<uint8_t> table0 = read_bytes(dbf()), memo0 = read_bytes(dbt());
    size_t counts[static_cast<int>(Op::kCount)];
    {
        ASSERT_EQ(DBUSEDLL(env_, dbf().c_str()), 0);
        FaultInjection count;
        ASSERT_EQ(pack(), 0);
        for (int op = 0; op < static_cast<int>(Op::kCount); ++op) counts[op] = count.count(static_cast<Op>(op));
        ASSERT_EQ(DBCLOSEDLL(env_), 0);
    }
    for (Op op : {Op::write, Op::flush, Op::rename, Op::remove}) {
        for (size_t k = 1; k <= counts[static_cast<int>(op)]; ++k) {
            SCOPED_TRACE(testing::Message() << "op " << static_cast<int>(op) << " #" << k);
            write_file(dbf(), table0);
            write_file(dbt(), memo0);
            crash([op, k] {
                static FaultInjection *faults = new FaultInjection;  // lives until _exit
                faults->exit_at(op, k, 9);
            });
            expect_texts(10);
            expect_no_leftovers();
            ASSERT_EQ(DBCLOSEDLL(env_), 0);
        }
    }
}

TEST_F(PackCrashTest, KilledAtRandomMoments) {
    fill(300);
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    const std::vector<uint8_t> table0 = read_bytes(dbf()), memo0 = read_bytes(dbt());
    auto start = std::chrono::steady_clock::now();
    crash([] {});
    auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    std::mt19937 random(20261225);
    for (int run = 0; run < 25; ++run) {
        SCOPED_TRACE(run);
        write_file(dbf(), table0);
        write_file(dbt(), memo0);
        auto delay = std::chrono::microseconds(random() % (whole.count() + 1));
        pid_t child = fork();
        if (child == 0) {
            VDBHANDLE e = vdbtest::make_env();
            if (DBUSEDLL(e, dbf().c_str()) != 0) _exit(2);
            _exit(DBPACKMEMODLL(e) == 0 ? 0 : 3);
        }
        std::this_thread::sleep_for(delay);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        expect_texts(300);
        expect_no_leftovers();
        ASSERT_EQ(DBCLOSEDLL(env_), 0);
    }
}

}  // namespace
