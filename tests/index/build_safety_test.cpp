// Index builds work beside the index: a build or rebuild that fails or is
// killed leaves the old index as it was (or no index), never a file that
// opens as sound but holds part of the keys; temporary files of interrupted
// builds are removed by the next build in that directory.
#include <sys/file.h>
#include <sys/wait.h>
#include <utime.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "fixture.h"
#include "index/ntx_checker.h"
#include "support/fault_injection.h"

namespace vdbtest {
namespace {

using vdb::test::FaultInjection;
using vdb::test::Op;

class BuildSafety : public IndexTest {
protected:
    static constexpr int kRows = 300;
    void fill() {
        std::vector<Row> rows;
        for (int i = 0; i < kRows; ++i) rows.push_back({std::to_string((i * 7919) % 1000)});
        make_table("t", "NAME C 8", {}, rows);
    }
    // Rows of wide keys: an index of many more pages than one write takes.
    void fill_wide(int count) {
        std::vector<Row> rows;
        for (int i = 0; i < count; ++i)
            rows.push_back({std::to_string((i * 7919) % 10007) + std::string(50, 'x')});
        make_table("t", "NAME C 60", {}, rows);
    }
    size_t keys_of(const std::string &ntx) {
        if (!std::filesystem::exists(ntx) || std::filesystem::file_size(ntx) < 2048) {
            ADD_FAILURE() << ntx << " is gone or cut short";
            return 0;
        }
        Checker c(ntx);
        EXPECT_TRUE(c.run()) << c.problem;
        return c.keys.size();
    }
    std::vector<std::string> temporaries() {
        std::vector<std::string> out;
        for (const auto &e : std::filesystem::directory_iterator(dir))
            if (e.path().filename().string().rfind("$T", 0) == 0) out.push_back(e.path().filename());
        return out;
    }
};

TEST_F(BuildSafety, AFailedRebuildKeepsTheOldIndex) {
    fill();
    const std::string ix = path("t.ntx");
    ASSERT_EQ(DBINDEXDLL(env, ix.c_str(), "NAME"), 0);
    size_t writes = 0;
    {
        FaultInjection faults;
        ASSERT_EQ(DBREINDEXDLL(env), 0);
        writes = faults.count(Op::write);
    }
    for (size_t k : {size_t{1}, writes / 2, writes}) {
        SCOPED_TRACE("write " + std::to_string(k) + " of " + std::to_string(writes));
        ASSERT_EQ(DBUSEINDEXDLL(env, ix.c_str()), 0);
        {
            FaultInjection faults;
            faults.fail_from(Op::write, k, ENOSPC);
            EXPECT_NE(DBREINDEXDLL(env), 0);
        }
        DBUSEINDEXDLL(env, nullptr);
        EXPECT_EQ(keys_of(ix), static_cast<size_t>(kRows));
        EXPECT_TRUE(temporaries().empty());
    }
}

// Every write of a rebuild of a large index, the page writes gathered into
// large ones and the single pages written apart from them: whichever
// fails, the old index stays whole and no temporary file is left.
TEST_F(BuildSafety, AFailedLargeRebuildKeepsTheOldIndexAtEveryWrite) {
    constexpr int kWide = 16000;
    fill_wide(kWide);
    const std::string ix = path("t.ntx");
    ASSERT_EQ(DBINDEXDLL(env, ix.c_str(), "NAME"), 0);
    const std::string before = vdb::test::read_file(ix);
    ASSERT_GT(before.size(), 1000u * 1024u);
    size_t writes = 0;
    {
        FaultInjection faults;
        ASSERT_EQ(DBREINDEXDLL(env), 0);
        writes = faults.count(Op::write);
    }
    // Far fewer writes than pages.
    EXPECT_LT(writes, before.size() / 1024 / 10);
    for (size_t k = 1; k <= writes; ++k) {
        SCOPED_TRACE("write " + std::to_string(k) + " of " + std::to_string(writes));
        ASSERT_EQ(DBUSEINDEXDLL(env, ix.c_str()), 0);
        {
            FaultInjection faults;
            faults.fail(Op::write, k, k % 2 ? ENOSPC : EIO);
            EXPECT_NE(DBREINDEXDLL(env), 0);
            EXPECT_EQ(faults.failed(Op::write), 1u);
        }
        DBUSEINDEXDLL(env, nullptr);
        EXPECT_EQ(vdb::test::read_file(ix), before);
        EXPECT_TRUE(temporaries().empty());
    }
    ASSERT_EQ(DBUSEINDEXDLL(env, ix.c_str()), 0);
    ASSERT_EQ(DBREINDEXDLL(env), 0);
    DBUSEINDEXDLL(env, nullptr);
    EXPECT_EQ(vdb::test::read_file(ix), before);
    EXPECT_EQ(keys_of(ix), static_cast<size_t>(kWide));
}

TEST_F(BuildSafety, AKilledBuildLeavesTheOldIndexOrNone) {
    fill();
    const std::string ix = path("t.ntx"), fresh = path("new.ntx");
    ASSERT_EQ(DBINDEXDLL(env, ix.c_str(), "NAME"), 0);
    size_t writes = 0;
    {
        FaultInjection faults;
        ASSERT_EQ(DBINDEXDLL(env, ix.c_str(), "NAME"), 0);
        writes = faults.count(Op::write);
    }
    DBUSEINDEXDLL(env, nullptr);
    for (size_t k : {size_t{1}, size_t{2}, writes / 2, writes - 1, writes}) {
        SCOPED_TRACE("killed at write " + std::to_string(k) + " of " + std::to_string(writes));
        for (const std::string &target : {ix, fresh}) {
            pid_t child = fork();
            if (child == 0) {
                FaultInjection faults;
                faults.exit_at(Op::write, k, 9);
                DBINDEXDLL(env, target.c_str(), "NAME");
                _exit(0);
            }
            int status = 0;
            waitpid(child, &status, 0);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 9);
        }
        EXPECT_EQ(keys_of(ix), static_cast<size_t>(kRows));
        EXPECT_FALSE(std::filesystem::exists(fresh));
        EXPECT_EQ(DBUSEINDEXDLL(env, ix.c_str()), 0);
        DBUSEINDEXDLL(env, nullptr);
    }
    // What the killed builds left is held by no program: the next open of
    // an index in the directory removes it (once it is a few seconds old,
    // past the moment between a temporary's creation and its open), and so
    // does the next build. A temporary that a running program holds stays,
    // however old.
    auto age_temporaries = [&] {
        for (const std::string &t : temporaries()) {
            struct utimbuf old = {time(nullptr) - 3600, time(nullptr) - 3600};
            ASSERT_EQ(utime(path(t).c_str(), &old), 0);
        }
    };
    auto kill_a_build = [&] {
        pid_t child = fork();
        if (child == 0) {
            FaultInjection faults;
            faults.exit_at(Op::write, writes / 2, 9);
            DBINDEXDLL(env, fresh.c_str(), "NAME");
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
    };
    kill_a_build();
    ASSERT_FALSE(temporaries().empty());
    age_temporaries();
    const std::string held = path("$Tbusy01");
    int fd = ::open(held.c_str(), O_CREAT | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    struct utimbuf old = {time(nullptr) - 3600, time(nullptr) - 3600};
    ASSERT_EQ(utime(held.c_str(), &old), 0);
    DBCLOSEDLL(env);
    {
        VDBHANDLE other = 0;
        ASSERT_EQ(DBINITDLL(4, 0, 0, 1, 8, 0, 0, &other), 0);
        ASSERT_EQ(DBUSEDLL(other, path("t").c_str()), 0);
        ASSERT_EQ(DBUSEINDEXDLL(other, ix.c_str()), 0);
        DBTHEENDDLL(&other);
    }
    EXPECT_EQ(temporaries(), std::vector<std::string>{"$Tbusy01"});
    ASSERT_EQ(DBUSEDLL(env, path("t").c_str()), 0);
    kill_a_build();
    ASSERT_GT(temporaries().size(), 1u);
    age_temporaries();
    ASSERT_EQ(DBINDEXDLL(env, ix.c_str(), "NAME"), 0);
    EXPECT_EQ(temporaries(), std::vector<std::string>{"$Tbusy01"});
    ::close(fd);
}

}  // namespace
}  // namespace vdbtest
