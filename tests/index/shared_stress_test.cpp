// Eight programs in shared mode on one table with an index open in each,
// pinned to two processors so that they really wait for each other's locks:
// each appends 2,000 records and replaces the indexed field of random
// records under record locks. Beside them four programs rewrite the memos
// (1 to 20 KB, each time shorter or longer) of records of their own.
// Afterwards the count is exact, every record is there once, the index
// holds exactly the records' keys in a sound tree, no two memos share a
// block and every memo holds what its writer wrote last.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/environment.h"
#include "fixture.h"
#include "index/ntx_checker.h"
#include "memo/overlap.h"

namespace vdbtest {
namespace {

constexpr int kProcesses = 8;
constexpr int kAppends = 2000;
constexpr int kMemoWriters = 4;
constexpr int kMemoRecords = 24;   // of each memo writer
constexpr int kMemoRounds = 30;

// The first two processors this process may run on.
void pin_to_two_processors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    cpu_set_t two;
    CPU_ZERO(&two);
    int taken = 0;
    for (int c = 0; c < CPU_SETSIZE && taken < 2; ++c)
        if (CPU_ISSET(c, &allowed)) {
            CPU_SET(c, &two);
            ++taken;
        }
    sched_setaffinity(0, sizeof two, &two);
}

// A record lock that another program holds is waited for briefly.
int16_t lock_current(VDBHANDLE env) {
    for (int attempt = 0;; ++attempt) {
        int16_t rc = DBLOCKDLL(env);
        if (rc != 42 || attempt > 20000) return rc;
        usleep(100 + attempt % 7 * 50);
    }
}

std::string value_text(std::mt19937 &rng) {
    char v[8];
    std::snprintf(v, sizeof v, "V%04u", static_cast<unsigned>(rng() % 5000));
    return v;
}

// The memo a memo writer gives its record k in round v (v = 0: the first):
// 1 to 20 KB, naming its writer, record, round and length.
std::string memo_text(int writer, int k, int v) {
    const unsigned seed = static_cast<unsigned>(writer * 7919 + k * 131 + v * 17 + 5);
    const size_t n = 1024 + (seed * 2654435761u) % (19 * 1024);
    std::string s = "W" + std::to_string(writer) + " R" + std::to_string(k) + " V" + std::to_string(v) + " L" +
                    std::to_string(n) + " ";
    while (s.size() < n) s.push_back(static_cast<char>('a' + (s.size() * 31 + seed) % 26));
    return s;
}

std::string memo_id(int writer, int k) {
    char id[16];
    std::snprintf(id, sizeof id, "M%d-%03d", writer, k);
    return id;
}

std::string memo_of(VDBHANDLE env) {
    const int32_t n = DBGETFIELDDLL(env, 2, nullptr, 0);
    std::string s(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
    const int32_t got = DBGETFIELDDLL(env, 2, s.data(), static_cast<uint32_t>(s.size()));
    s.resize(static_cast<size_t>(got > 0 ? got : 0));
    return s;
}

// A memo writer: appends its records, then rewrites their memos round
// after round under record locks, checking each time that the memo is
// still the one it wrote before (no other program's memo went over it).
int memo_worker(const std::string &table, const std::string &index, int writer) {
    pin_to_two_processors();
    VDBHANDLE env = 0;
    if (DBINITDLL(4, 0, 0, 0, 16, 1, 0, &env) != 0) return 1;
    auto fail = [&](const char *step, int rc) {
        std::fprintf(stderr, "memo writer %d: %s gave %d\n", writer, step, rc);
        DBTHEENDDLL(&env);
        return 2;
    };
    if (int rc = DBUSEDLL(env, table.c_str())) return fail("open", rc);
    if (int rc = DBUSEINDEXDLL(env, index.c_str())) return fail("index", rc);
    DBSETORDERSTOPDLL(env, -1);
    std::vector<int32_t> recno(kMemoRecords);
    for (int k = 0; k < kMemoRecords; ++k) {
        const std::string text = memo_text(writer, k, 0);
        if (int rc = DBAPPENDDLL(env)) return fail("append", rc);
        if (int rc = lock_current(env)) return fail("lock new", rc);
        if (int rc = DBREPLACEDLL(env, 0, memo_id(writer, k).c_str())) return fail("replace id", rc);
        if (int rc = DBSETMEMFIELDDLL(env, 2, text.data(), static_cast<uint32_t>(text.size())))
            return fail("first memo", rc);
        recno[static_cast<size_t>(k)] = DBRECNODLL(env);
        if (int rc = DBUNLOCKDLL(env)) return fail("unlock new", rc);
    }
    for (int v = 1; v < kMemoRounds; ++v) {
        for (int k = 0; k < kMemoRecords; ++k) {
            if (int rc = DBGOTODLL(env, recno[static_cast<size_t>(k)])) return fail("goto", rc);
            if (int rc = lock_current(env)) return fail("lock", rc);
            if (memo_of(env) != memo_text(writer, k, v - 1)) return fail("memo overwritten", v);
            const std::string text = memo_text(writer, k, v);
            if (int rc = DBSETMEMFIELDDLL(env, 2, text.data(), static_cast<uint32_t>(text.size())))
                return fail("memo", rc);
            if (int rc = DBUNLOCKDLL(env)) return fail("unlock", rc);
        }
    }
    if (int rc = DBCLOSEDLL(env)) return fail("close", rc);
    DBTHEENDDLL(&env);
    return 0;
}

// One program's work; returns 0, or the step and the error code.
int worker(const std::string &table, const std::string &index, int number) {
    pin_to_two_processors();
    VDBHANDLE env = 0;
    if (DBINITDLL(4, 0, 0, 0, 16, 1, 0, &env) != 0) return 1;
    auto fail = [&](const char *step, int rc) {
        std::fprintf(stderr, "worker %d: %s gave %d\n", number, step, rc);
        DBTHEENDDLL(&env);
        return 2;
    };
    if (int rc = DBUSEDLL(env, table.c_str())) return fail("open", rc);
    if (int rc = DBUSEINDEXDLL(env, index.c_str())) return fail("index", rc);
    DBSETORDERSTOPDLL(env, -1);  // natural order; the index is kept up to date
    std::mt19937 rng(static_cast<unsigned>(number * 7919 + 1));
    for (int i = 0; i < kAppends; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "%d-%05d", number, i);
        if (int rc = DBAPPENDDLL(env)) return fail("append", rc);
        if (int rc = lock_current(env)) return fail("lock new", rc);
        if (int rc = DBREPLACEDLL(env, 0, id)) return fail("replace id", rc);
        if (int rc = DBREPLACEDLL(env, 1, value_text(rng).c_str())) return fail("replace new", rc);
        if (int rc = DBUNLOCKDLL(env)) return fail("unlock new", rc);
        // A random record of any program gets a new indexed value.
        const int32_t count = DBRECCOUNTDLL(env);
        if (count <= 0) return fail("count", count);
        if (int rc = DBGOTODLL(env, static_cast<int32_t>(rng() % static_cast<uint32_t>(count)) + 1))
            return fail("goto", rc);
        if (int rc = lock_current(env)) return fail("lock", rc);
        if (int rc = DBREPLACEDLL(env, 1, value_text(rng).c_str())) return fail("replace", rc);
        if (int rc = DBUNLOCKDLL(env)) return fail("unlock", rc);
    }
    if (int rc = DBCLOSEDLL(env)) return fail("close", rc);
    DBTHEENDDLL(&env);
    return 0;
}

TEST_F(IndexTest, EightSharedWritersKeepTableAndIndexInStep) {
    make_table("s", "ID C 8 VAL C 6 NOTE M", {}, {});
    ASSERT_EQ(DBINDEXDLL(env, path("s").c_str(), "VAL"), 0);
    DBCLOSEDLL(env);
    const std::string table = path("s.dbf"), index = path("s.ntx");
    std::vector<pid_t> children;
    for (int n = 0; n < kProcesses; ++n) {
        pid_t pid = fork();
        if (pid == 0) _exit(worker(table, index, n));
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    for (int w = 0; w < kMemoWriters; ++w) {
        pid_t pid = fork();
        if (pid == 0) _exit(memo_worker(table, index, w));
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    // The table: the exact count, every record once; each memo as its
    // writer left it, and no two memos in the same blocks.
    const int32_t total = kProcesses * kAppends + kMemoWriters * kMemoRecords;
    ASSERT_EQ(DBUSEDLL(env, table.c_str()), 0);
    ASSERT_EQ(DBRECCOUNTDLL(env), total);
    std::set<std::string> ids;
    std::multiset<Pair, PairLess> records;
    std::vector<vdb::memo::MemoRef> memos;
    int memo_records = 0;
    for (int32_t r = 1; r <= total; ++r) {
        ASSERT_EQ(DBGOTODLL(env, r), 0);
        const std::string id = field(0);
        ids.insert(id);
        records.insert(Pair(field(1), static_cast<uint32_t>(r)));
        const std::string digits(static_cast<const char *>(DBADLL(env, 2)), 10);
        const uint32_t block = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 10));
        if (id[0] == 'M') {
            int w = -1, k = -1;
            ASSERT_EQ(std::sscanf(id.c_str(), "M%d-%d", &w, &k), 2) << id;
            EXPECT_EQ(memo_of(env), memo_text(w, k, kMemoRounds - 1)) << id;
            memos.push_back({static_cast<uint32_t>(r), 2, block, 'M'});
            ++memo_records;
        } else {
            EXPECT_EQ(block, 0u) << "record " << r;
        }
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(total));
    EXPECT_EQ(memo_records, kMemoWriters * kMemoRecords);
    {
        vdb::Environment &e = *vdb::environment_of(env);
        std::vector<vdb::memo::MemoOverlap> overlaps;
        ASSERT_EQ(vdb::memo::find_overlaps(e, *e.current(), memos, &overlaps), 0);
        EXPECT_TRUE(overlaps.empty()) << overlaps.size() << " memos overlap, the first records "
                                      << (overlaps.empty() ? 0 : overlaps[0].first.record) << " and "
                                      << (overlaps.empty() ? 0 : overlaps[0].second.record);
    }
    DBCLOSEDLL(env);
    // The index: a sound tree with exactly the records' keys.
    Checker c(index);
    ASSERT_TRUE(c.run()) << c.problem;
    std::multiset<Pair, PairLess> keys(c.keys.begin(), c.keys.end());
    EXPECT_EQ(keys.size(), records.size());
    EXPECT_TRUE(keys == records);
}

}  // namespace
}  // namespace vdbtest
