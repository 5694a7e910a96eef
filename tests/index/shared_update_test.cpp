// Key updates in shared mode: the pages a key update changes under the index
// lock reach the file once each when the lock ends, the files come out the
// same whatever the cache holds, a failed write is reported and the rest of
// the change still reaches the file, and another program never sees an
// update half done.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <random>

#include "fixture.h"
#include "index/ntx_checker.h"
#include "support/fault_injection.h"

namespace vdbtest {
namespace {

using vdb::test::FaultInjection;
using vdb::test::Op;

constexpr int kRows = 400;

std::string key_of(int i) {
    char b[8];
    std::snprintf(b, sizeof b, "%04d", i);
    return b;
}

// The (key, record number) pairs the table's records call for, from the
// bytes of the file: NAME C 4 is the first field.
std::multiset<Pair, PairLess> table_pairs(const std::string &dbf_path) {
    std::vector<uint8_t> dbf = read_bytes(dbf_path);
    const uint16_t header = vdb::get16(dbf.data() + 8), length = vdb::get16(dbf.data() + 10);
    const uint32_t count = vdb::get32(dbf.data() + 4);
    std::multiset<Pair, PairLess> pairs;
    for (uint32_t i = 0; i < count; ++i)
        pairs.insert({std::string(reinterpret_cast<const char *>(dbf.data() + header + i * length + 1), 4), i + 1});
    return pairs;
}

class SharedUpdate : public IndexTest {
protected:
    // t.dbf (NAME C 4) with t1.ntx on NAME and kRows rows 0000, 0002, ...
    // (even numbers: odd ones are free for new keys), made in exclusive
    // mode and saved as t.dbf.base / t1.ntx.base.
    void make_base() {
        init(0);
        std::vector<Row> rows;
        for (int i = 0; i < kRows; ++i) rows.push_back({key_of(2 * i)});
        make_table("t", "NAME C 4", {"NAME"}, rows);
        ASSERT_EQ(DBCLOSEDLL(env), 0);
        std::filesystem::copy_file(path("t.dbf"), path("t.dbf.base"));
        std::filesystem::copy_file(path("t1.ntx"), path("t1.ntx.base"));
    }
    // Puts the saved files back and opens them with a page cache of `slots`.
    void open_base(int16_t shared, int16_t slots) {
        if (env) DBTHEENDDLL(&env);
        std::filesystem::copy_file(path("t.dbf.base"), path("t.dbf"), std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(path("t1.ntx.base"), path("t1.ntx"), std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(DBINITDLL(4, 1, 0, shared ? 0 : 1, slots, shared, 0, &env), 0);
        ASSERT_EQ(DBUSEDLL(env, path("t").c_str()), 0);
        ASSERT_EQ(DBUSEINDEXDLL(env, path("t1").c_str()), 0);
    }
    // The host's update of one record: go to it, lock, replace the key, unlock.
    int16_t change_key(uint32_t recno, const std::string &key) {
        if (int16_t rc = DBGOTODLL(env, static_cast<int32_t>(recno))) return rc;
        if (int16_t rc = DBLOCKDLL(env)) return rc;
        const int16_t rc = DBREPLACEDLL(env, 0, key.c_str());
        const int16_t u = DBUNLOCKDLL(env);
        return rc ? rc : u;
    }
    // n updates of random records to random keys (the same for one seed):
    // leaves fill, split, rotate, borrow and merge on the way.
    void random_updates(int n, uint64_t seed) {
        std::mt19937_64 rng(seed);
        for (int k = 0; k < n; ++k) {
            const uint32_t recno = static_cast<uint32_t>(rng() % kRows) + 1;
            // Keys bunched in a quarter of the range grow some leaves and
            // empty others.
            const int key = static_cast<int>(rng() % 2 ? rng() % 200 : rng() % 800);
            ASSERT_EQ(change_key(recno, key_of(key)), 0) << k;
        }
    }
    // The index on disk holds every record under its key exactly once and
    // is a whole tree.
    void expect_index_matches_table() {
        Checker c(path("t1.ntx"));
        ASSERT_TRUE(c.run()) << c.problem;
        std::multiset<Pair, PairLess> in_index(c.keys.begin(), c.keys.end());
        EXPECT_TRUE(in_index == table_pairs(path("t.dbf")));
    }
};

// A key that stays in its leaf: the delete of the old key and the insert of
// the new one change the same page, which is written once (with the record
// and the header's changing part: three writes, not four).
TEST_F(SharedUpdate, AKeyThatStaysInItsLeafWritesTheLeafOnce) {
    init(1);
    make_table("t", "NAME C 4", {"NAME"}, {{"A"}, {"C"}, {"E"}, {"G"}});
    ASSERT_EQ(DBGOTODLL(env, 2), 0);
    ASSERT_EQ(DBLOCKDLL(env), 0);
    size_t writes = 0;
    {
        FaultInjection faults;
        ASSERT_EQ(DBREPLACEDLL(env, 0, "D"), 0);
        writes = faults.count(Op::write);
    }
    ASSERT_EQ(DBUNLOCKDLL(env), 0);
    EXPECT_EQ(writes, 3u);
    ASSERT_EQ(DBSEEKDLL(env, "D"), 0);
    EXPECT_EQ(DBRECNODLL(env), 2);
    ASSERT_EQ(DBCLOSEDLL(env), 0);
    expect_index_matches_table();
}

// The same updates give the same bytes in shared mode with a cache of one
// slot (every page goes out of the cache, and is written then, in the
// middle of a key update), with a large cache, and in exclusive mode.
TEST_F(SharedUpdate, FilesAreTheSameWhateverTheCacheAndTheMode) {
    make_base();
    std::map<std::string, std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> files;
    for (auto [shared, slots, name] : {std::tuple<int16_t, int16_t, const char *>{1, 1, "shared, 1 slot"},
                                       {1, 200, "shared, 200 slots"},
                                       {0, 200, "exclusive"}}) {
        SCOPED_TRACE(name);
        open_base(shared, slots);
        random_updates(600, 7);
        ASSERT_EQ(DBCLOSEDLL(env), 0);
        expect_index_matches_table();
        files[name] = {read_bytes(path("t.dbf")), read_bytes(path("t1.ntx"))};
    }
    EXPECT_TRUE(files["shared, 1 slot"] == files["shared, 200 slots"]);
    EXPECT_TRUE(files["shared, 200 slots"] == files["exclusive"]);
}

// A write that fails anywhere in a key update is reported; the pages held
// for the end of the lock are all tried, a page that failed stays in the
// cache to be written at the close, and the files end up in step.
TEST_F(SharedUpdate, AFailedWriteAtEachPointIsReportedAndTheCloseCompletesTheChange) {
    make_base();
    // Record 3 (0004) moves to another leaf, with the pages of that leaf's
    // neighbourhood: count the writes of the update first.
    open_base(1, 64);
    size_t writes = 0;
    {
        FaultInjection faults;
        ASSERT_EQ(change_key(3, "0701"), 0);
        writes = faults.count(Op::write);
    }
    ASSERT_GE(writes, 4u);  // record, two leaves, header part
    for (size_t k = 1; k <= writes; ++k) {
        SCOPED_TRACE(k);
        open_base(1, 64);
        {
            FaultInjection faults;
            faults.fail(Op::write, k, k % 2 ? EIO : ENOSPC);
            const int16_t rc = change_key(3, "0701");
            EXPECT_TRUE(rc == VDB_ERR_WRITE || rc == VDB_ERR_INDEX_WRITE) << rc;
            EXPECT_EQ(faults.failed(Op::write), 1u);
        }
        ASSERT_EQ(DBCLOSEDLL(env), 0);
        expect_index_matches_table();
    }
}

// Another program seeks keys that never change while this one updates
// other records' keys: under the index lock it never sees a tree in the
// middle of an update (a key between its delete and its insert, or a leaf
// changed without its parent), so every seek finds its record.
TEST_F(SharedUpdate, AnotherProgramSeesEveryUpdateWhole) {
    make_base();
    open_base(1, 64);
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(done[1]);
        fcntl(done[0], F_SETFL, O_NONBLOCK);
        VDBHANDLE h = 0;
        int status = 0;
        if (DBINITDLL(2, 0, 0, 0, 64, 1, 0, &h) || DBUSEDLL(h, path("t").c_str()) ||
            DBUSEINDEXDLL(h, path("t1").c_str()))
            _exit(101);
        // Records 1, 5, 9, ... keep their keys (the parent changes only the
        // others): each must be found under its key at every moment.
        for (int round = 0; status == 0; ++round) {
            for (int r = 1; r <= kRows && status == 0; r += 4) {
                const std::string key = key_of(2 * (r - 1));
                if (DBSEEKDLL(h, key.c_str()) != 0 || DBRECNODLL(h) != r) status = 102;
            }
            // Until the parent is done, then one round more.
            char c;
            if (read(done[0], &c, 1) == 0 && round > 0) break;
        }
        DBTHEENDDLL(&h);
        _exit(status);
    }
    close(done[0]);
    std::mt19937_64 rng(11);
    for (int k = 0; k < 1500; ++k) {
        uint32_t recno = static_cast<uint32_t>(rng() % kRows) + 1;
        if ((recno - 1) % 4 == 0) ++recno;
        // Odd keys: never one of the child's, which must stay the first of
        // their key.
        ASSERT_EQ(change_key(recno, key_of(2 * static_cast<int>(rng() % 400) + 1)), 0) << k;
    }
    close(done[1]);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(DBCLOSEDLL(env), 0);
    expect_index_matches_table();
}

}  // namespace
}  // namespace vdbtest
