// Locks the system refuses (ENOLCK, as on a file system without byte-range
// locks) during shared-mode writes: an append with its key, a key change
// and a delete, each run once for every lock it takes with that lock
// refused. The write reports an error, and afterwards the index holds
// exactly the keys of the records the header counts.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "pack_fixture.h"
#include "support/fault_injection.h"
#include "support/scratch_dir.h"
#include "veldadb.h"

namespace {

using vdb::test::FaultInjection;
using vdb::test::Op;

struct SharedWrite {
    const char *name;
    // The calls of the write; the first code that is not 0, else 0.
    std::function<int16_t(VDBHANDLE)> run;
};

int16_t first_failure(std::initializer_list<std::function<int16_t()>> calls) {
    for (const auto &call : calls)
        if (int16_t rc = call()) return rc;
    return 0;
}

class LockFaults : public ::testing::TestWithParam<SharedWrite> {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.ok());
        VDBHANDLE env = vdbtest::make_env();
        ASSERT_EQ(DBCREATEDLL(env, path("t").c_str(), "NAME C 6 CODE C 3"), 0);
        ASSERT_EQ(DBUSEDLL(env, path("t.dbf").c_str()), 0);
        for (int i = 1; i <= 6; ++i) {
            ASSERT_EQ(DBAPPENDDLL(env), 0);
            DBREPLACEDLL(env, 0, ("n" + std::to_string(i * 5 % 7)).c_str());
        }
        ASSERT_EQ(DBINDEXDLL(env, path("t.ntx").c_str(), "NAME"), 0);
        DBTHEENDDLL(&env);
        table_ = vdbtest::read_bytes(path("t.dbf"));
        index_ = vdbtest::read_bytes(path("t.ntx"));
    }
    std::string path(const std::string &n) const { return scratch_.path() + "/" + n; }
    void restore() {
        vdbtest::write_file(path("t.dbf"), table_);
        vdbtest::write_file(path("t.ntx"), index_);
    }
    // Runs the write in a shared environment, with the k-th lock refused
    // (k = 0: none); the number of locks it took, and its result.
    size_t run(size_t k, int16_t *rc) {
        VDBHANDLE env = vdbtest::make_env({0, 0, 1, 0});
        EXPECT_EQ(DBUSEDLL(env, path("t.dbf").c_str()), 0);
        EXPECT_EQ(DBUSEINDEXDLL(env, path("t.ntx").c_str()), 0);
        size_t locks = 0;
        {
            FaultInjection faults;
            if (k) faults.fail(Op::lock, k, ENOLCK);
            *rc = GetParam().run(env);
            locks = faults.count(Op::lock);
        }
        DBTHEENDDLL(&env);
        return locks;
    }

    vdb::test::ScratchDir scratch_{"vdb_lock_faults"};
    std::vector<uint8_t> table_, index_;
};

TEST_P(LockFaults, EveryLockRefusedInTurn) {
    int16_t rc = 0;
    const size_t n = run(0, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_GT(n, 0u);
    for (size_t k = 1; k <= n; ++k) {
        SCOPED_TRACE("lock " + std::to_string(k) + " of " + std::to_string(n));
        restore();
        run(k, &rc);
        EXPECT_NE(rc, 0);
        vdbtest::expect_index_matches(path("t.ntx"), path("t.dbf"), "NAME");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writes, LockFaults,
    ::testing::Values(
        SharedWrite{"append", [](VDBHANDLE e) {
                        return first_failure({[&] { return DBAPPENDDLL(e); },
                                              [&] { return DBREPLACEDLL(e, 0, "new"); },
                                              [&] { return DBUNLOCKDLL(e); }});
                    }},
        SharedWrite{"key_change", [](VDBHANDLE e) {
                        return first_failure({[&] { return DBGOTODLL(e, 3); }, [&] { return DBLOCKDLL(e); },
                                              [&] { return DBREPLACEDLL(e, 0, "zz"); },
                                              [&] { return DBUNLOCKDLL(e); }});
                    }},
        SharedWrite{"delete", [](VDBHANDLE e) {
                        return first_failure({[&] { return DBGOTODLL(e, 2); }, [&] { return DBLOCKDLL(e); },
                                              [&] { return DBDELETEDLL(e, 1); },
                                              [&] { return DBUNLOCKDLL(e); }});
                    }}),
    [](const ::testing::TestParamInfo<SharedWrite> &info) { return std::string(info.param.name); });

}  // namespace
