// Memo writes of several real processes sharing one table, and the memo
// header lock held by another program.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <set>

#include "engine/error.h"
#include "memo_support.h"
#include "platform/lock_wait.h"

namespace {

using namespace memotest;
using vdbtest::EnvOptions;
using vdbtest::make_env;

// The fixture and the forked children both use these options, so parent and children open the
// table in the same sharing mode.
EnvOptions shared_options() {
    EnvOptions o;
    o.exclusive = 0;
    o.shared = 1;
    return o;
}

// The text a process writes for its record i, version v: it names itself,
// so a memo overwritten by another one is seen at once.
std::string memo_text(int process, int i, int version) {
    // The text depends on the three numbers alone, so the parent can rebuild what a child wrote
    // without passing data between them. Lengths run from 40 to 1939 bytes, which is one to four
    // blocks with the terminator. For process 0, record 0, version 0 the seed is 0 and n is 40:
    // the 13-byte prefix "P0 I0 V0 L40 " is padded with 27 letters.
    unsigned seed = static_cast<unsigned>(process * 7919 + i * 131 + version * 17);
    size_t n = 40 + (seed * 2654435761u) % 1900;
    std::string s = "P" + std::to_string(process) + " I" + std::to_string(i) + " V" +
                    std::to_string(version) + " L" + std::to_string(n) + " ";
    while (s.size() < n) s.push_back(static_cast<char>('a' + (s.size() * 31 + seed) % 26));
    return s;
}

class SharedMemoTest : public vdbtest::TableTest {
protected:
    vdbtest::EnvOptions options() const override { return shared_options(); }
    void SetUp() override {
        vdbtest::TableTest::SetUp();
        create_and_use("shared", "ID C 8 NOTE M");
    }
};

// Each child appends and rewrites through an environment of its own. The parent reads the table
// only after all of them have exited, then checks every memo's text and that no two block ranges
// overlap.
TEST_F(SharedMemoTest, ProcessesWritingAtOnceNeverShareBlocks) {
    constexpr int kProcesses = 4;
    constexpr int kRecords = 120;
    std::string table = path("shared.dbf");
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            VDBHANDLE e = make_env(shared_options());
            int rc = DBUSEDLL(e, table.c_str());
            std::vector<int32_t> mine;
            for (int i = 0; rc == 0 && i < kRecords; ++i) {
                rc = DBAPPENDDLL(e);
                char id[9];
                std::snprintf(id, sizeof id, "%d-%d", p, i);
                if (!rc) rc = DBREPLACEDLL(e, 0, id);
                std::string t = memo_text(p, i, 0);
                if (!rc) rc = DBSETMEMFIELDDLL(e, 1, t.data(), static_cast<uint32_t>(t.size()));
                // The other processes append in between, so a record's number can't be worked out
                // from i and has to be remembered.
                if (!rc) mine.push_back(DBRECNODLL(e));
                // Now and then rewrite an earlier record of ours, shorter or
                // longer, under its record lock.
                if (!rc && i % 3 == 2) {
                    int j = (i * 7) % i;
                    // Rewrites happen at i = 2, 5, 8 and so on, so their versions start at 3 and
                    // can't be mistaken for the first text's version 0.
                    int version = 1 + i;
                    rc = DBGOTODLL(e, mine[static_cast<size_t>(j)]);
                    if (!rc) rc = DBLOCKDLL(e);
                    std::string u = memo_text(p, j, version);
                    if (!rc) rc = DBSETMEMFIELDDLL(e, 1, u.data(), static_cast<uint32_t>(u.size()));
                    if (!rc) rc = DBUNLOCKDLL(e);
                }
            }
            DBTHEENDDLL(&e);
            // _exit keeps the child from returning into the test runner or running the exit
            // handlers it inherited. The first failing call stops the loop above, and its code
            // becomes the exit status.
            _exit(rc);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    ASSERT_EQ(DBUSEDLL(env_, table.c_str()), 0);
    ASSERT_EQ(DBRECCOUNTDLL(env_), static_cast<uint32_t>(kProcesses * kRecords));
    std::set<std::string> seen;
    std::map<uint32_t, uint32_t> extents;  // first block -> blocks
    ASSERT_EQ(DBTOPDLL(env_), 0);
    for (; !DBEOFDLL(env_); DBSKIPDLL(env_, 1)) {
        char id[16] = {};
        DBGETFIELDDLL(env_, 0, id, sizeof id);
        int p = -1, i = -1;
        ASSERT_EQ(std::sscanf(id, "%d-%d", &p, &i), 2) << id;
        EXPECT_TRUE(seen.insert(id).second) << id;
        // The call without a buffer gives the memo's length. One byte more is allocated for the
        // second call, whose result then trims the string.
        int32_t n = DBGETFIELDDLL(env_, 1, nullptr, 0);
        std::string text(static_cast<size_t>(n) + 1, '\0');
        text.resize(static_cast<size_t>(DBGETFIELDDLL(env_, 1, text.data(), static_cast<uint32_t>(text.size()))));
        int tp = -1, ti = -1, tv = -1;
        ASSERT_EQ(std::sscanf(text.c_str(), "P%d I%d V%d", &tp, &ti, &tv), 3) << id;
        EXPECT_EQ(tp, p);
        EXPECT_EQ(ti, i);
        // The text names its own version, so this shows that the memo is whole and belongs to this
        // record, whichever version it holds.
        EXPECT_TRUE(text == memo_text(p, i, tv)) << id;
        const char *digits = DBADLL(env_, 1);
        uint32_t block = static_cast<uint32_t>(std::strtoul(std::string(digits, 10).c_str(), nullptr, 10));
        // The 1 is the terminator and 511 rounds up: 511 characters fill one block, 512 need two.
        // The emplace fails if two records name the same first block.
        EXPECT_TRUE(extents.emplace(block, static_cast<uint32_t>((text.size() + 1 + 511) / 512)).second)
            << "block " << block << " named twice";
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kProcesses * kRecords));
    // Block 0 is the header, so memos start at 1. The map is sorted by first block, so comparing
    // neighbours is enough: a memo at block 3 with 2 blocks sets end to 5, and the next must start
    // there or later. Gaps are allowed, since a rewrite may abandon blocks.
    uint32_t end = 1;
    for (auto [first, blocks] : extents) {
        EXPECT_GE(first, end) << "memo at block " << first << " overlaps the one before it";
        end = first + blocks;
    }
    // The header's first four bytes hold the next free block, which must not lie inside the last
    // memo.
    EXPECT_LE(end, le32(read_bytes(path("shared.dbt")), 0));
}

int16_t g_boxes = 0;
// Other boxes get the same answer but aren't counted.
int16_t count_box(void *, uint16_t, const char *text, const char *, uint16_t) {
    if (std::strstr(text, "Infinity lock on file\n")) ++g_boxes;
    return VDB_IDOK;
}

// The memo header lock is two bytes: ours at 1,000,000,000 and byte 0 of
// the memo file, which other xBase engines lock while they allocate memo
// blocks (with a classic POSIX lock). Another program holding either one
// makes a memo write wait and end in 998, writing nothing.
TEST_F(SharedMemoTest, HeaderLockHeldByAnotherProgramGives998) {
    ASSERT_EQ(DBAPPENDDLL(env_), 0);
    ASSERT_EQ(DBSETMEMFIELDDLL(env_, 1, "first", 5), 0);
    struct Holder {
        off_t byte;
        int command;
    } holders[] = {{1000000000, F_OFD_SETLK}, {0, F_SETLK}};
    for (const Holder &holder : holders) {
        SCOPED_TRACE(holder.byte);
        std::vector<uint8_t> before = read_bytes(path("shared.dbt"));
        std::string field_before(DBADLL(env_, 1), 10);
        // The child reports on ready once it holds the lock, and keeps it until a byte arrives on
        // done.
        int ready[2], done[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(done), 0);
        pid_t child = fork();
        if (child == 0) {
            // The child opens the file itself because an F_OFD_SETLK lock belongs to the open file
            // description; one inherited through fork would be shared with the parent and would
            // not conflict.
            int fd = open(path("shared.dbt").c_str(), O_RDWR);
            // The empty braces also zero l_pid, which F_OFD_SETLK requires.
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = holder.byte;
            fl.l_len = 1;
            if (fcntl(fd, holder.command, &fl) != 0) _exit(1);
            (void)!write(ready[1], "x", 1);
            char c;
            (void)!read(done[0], &c, 1);
            _exit(0);
        }
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        g_boxes = 0;
        VDBUI ui{};
        ui.message_box = count_box;
        VDBSETUI(&ui);
        // The setter returns the previous limit, which is put back after the write so that later
        // tests keep theirs.
        uint32_t limit = vdb::os::set_lock_wait_limit_ms(1500);
        auto start = std::chrono::steady_clock::now();
        std::string text(2000, 'x');
        EXPECT_EQ(DBSETMEMFIELDDLL(env_, 1, text.data(), 2000), VDB_ERR_MEMO_HEADER_LOCK);
        auto waited = std::chrono::steady_clock::now() - start;
        vdb::os::set_lock_wait_limit_ms(limit);
        VDBSETUI(nullptr);
        (void)!write(done[1], "x", 1);
        // The child's exit releases its lock, so it must be reaped before the write is tried again
        // below.
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(g_boxes, 1);
        // The error names the table, although the lock is on the memo file.
        EXPECT_EQ(std::string(vdb::error_context().file_name), path("shared.dbf"));
        // The wait paces its attempts instead of giving up within milliseconds.
        EXPECT_GE(waited, std::chrono::seconds(1));
        // Neither the field's block number nor a byte of the memo file may have changed, so the
        // failed write took no blocks.
        EXPECT_EQ(std::string(DBADLL(env_, 1), 10), field_before);
        EXPECT_EQ(read_bytes(path("shared.dbt")), before);
        // Once the other program lets go, the write goes through.
        EXPECT_EQ(DBSETMEMFIELDDLL(env_, 1, text.data(), 2000), 0);
        for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
    }
}

}  // namespace
