// Eight programs in shared mode on one table with an index open in each,
// pinned to two processors so that they really wait for each other's locks:
// each appends 2,000 records and replaces the indexed field of random
// records under record locks. Afterwards the count is exact, every record
// is there once and the index holds exactly the records' keys in a sound
// tree.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "index/ntx_checker.h"

namespace vdbtest {
namespace {

constexpr int kProcesses = 8;
constexpr int kAppends = 2000;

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
    make_table("s", "ID C 8 VAL C 6", {}, {});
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
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    // The table: the exact count, every record once.
    ASSERT_EQ(DBUSEDLL(env, table.c_str()), 0);
    ASSERT_EQ(DBRECCOUNTDLL(env), kProcesses * kAppends);
    std::set<std::string> ids;
    std::multiset<Pair, PairLess> records;
    for (int32_t r = 1; r <= kProcesses * kAppends; ++r) {
        ASSERT_EQ(DBGOTODLL(env, r), 0);
        ids.insert(field(0));
        records.insert(Pair(field(1), static_cast<uint32_t>(r)));
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(kProcesses * kAppends));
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
