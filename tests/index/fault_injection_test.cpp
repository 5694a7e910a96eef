// Failed and interrupted disk operations during an index build and a write
// back, through the test file system of tests/support/fault_injection.h.
#include <cerrno>

#include "fixture.h"
#include "support/fault_injection.h"
#include "support/scratch_dir.h"

namespace {

using vdb::test::FaultInjection;
using vdb::test::Op;
using vdbtest::IndexTest;

class FaultTest : public IndexTest {
protected:
    void fill() {
        make_table("t", "NAME C 8", {}, {{"delta"}, {"alpha"}, {"echo"}, {"bravo"}, {"charlie"}});
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (DBTOPDLL(env); !DBEOFDLL(env); DBSKIPDLL(env, 1)) out.push_back(name());
        return out;
    }
    const std::vector<std::string> sorted{"alpha", "bravo", "charlie", "delta", "echo"};
};

TEST_F(FaultTest, IndexBuildFailsCleanlyAtEveryWrite) {
    fill();
    const std::string ix = path("t.ntx");
    size_t writes = 0;
    {
        FaultInjection faults;
        ASSERT_EQ(DBINDEXDLL(env, ix.c_str(), "NAME"), 0);
        writes = faults.count(Op::write);
    }
    ASSERT_GT(writes, 0u);
    for (size_t k = 1; k <= writes; ++k) {
        SCOPED_TRACE("write " + std::to_string(k) + " of " + std::to_string(writes));
        {
            FaultInjection faults;
            faults.fail(Op::write, k, k % 2 ? ENOSPC : EIO);
            EXPECT_NE(DBINDEXDLL(env, ix.c_str(), "NAME"), 0);
            EXPECT_EQ(faults.failed(Op::write), 1u);
        }
        // With the disk healthy again the same build succeeds.
        ASSERT_EQ(DBINDEXDLL(env, ix.c_str(), "NAME"), 0);
        EXPECT_EQ(names(), sorted);
    }
}

TEST_F(FaultTest, FailedWriteBackKeepsTheChangePending) {
    fill();
    ASSERT_EQ(DBGOTODLL(env, 2), 0);
    ASSERT_EQ(DBREPLACEDLL(env, 0, "zulu"), 0);
    {
        FaultInjection faults;
        faults.fail(Op::write, 1, EIO);
        EXPECT_EQ(DBSKIPDLL(env, 1), VDB_ERR_WRITE);
        EXPECT_EQ(faults.failed(Op::write), 1u);
    }
    // The change was not lost: the next move writes it.
    ASSERT_EQ(DBSKIPDLL(env, 0), 0);
    ASSERT_EQ(DBUSEDLL(env, path("t").c_str()), 0);
    ASSERT_EQ(DBGOTODLL(env, 2), 0);
    EXPECT_EQ(name(), "zulu");
}

TEST_F(FaultTest, ProcessEndingAtTheWriteBackLeavesTheFileAsItWas) {
    fill();
    ASSERT_EQ(DBGOTODLL(env, 2), 0);
    ASSERT_EQ(DBREPLACEDLL(env, 0, "zulu"), 0);
    EXPECT_EXIT(
        {
            FaultInjection faults;
            faults.exit_at(Op::write, 1, 86);
            DBSKIPDLL(env, 1);
        },
        ::testing::ExitedWithCode(86), "");
    // This process still holds the change; the file never received it:
    // record 2 (one 8-byte field) starts after the 65-byte header and record 1.
    const std::string bytes = vdb::test::read_file(path("t.dbf"));
    ASSERT_GE(bytes.size(), 65u + 2 * 9);
    EXPECT_EQ(bytes.substr(65 + 9, 9), " alpha   ");
}

}  // namespace
