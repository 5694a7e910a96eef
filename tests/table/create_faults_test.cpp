// A create that fails leaves no file (and an old table of that name as it
// was); an index build without a file name refuses with the bad-name code
// and makes no hidden ".ntx".
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <filesystem>

#include "support/fault_injection.h"
#include "table_fixture.h"

using namespace vdbtest;
using vdb::test::FaultInjection;
using vdb::test::Op;

namespace {

class CreateFaults : public TableTest {
protected:
    std::vector<std::string> files() {
        std::vector<std::string> out;
        for (const auto &e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(CreateFaults, AFailedCreateLeavesNoFile) {
    for (const char *fields : {"NAME C 10", "NAME C 10 NOTE M"}) {
        SCOPED_TRACE(fields);
        FaultInjection faults;
        faults.fail_from(Op::write, 1, ENOSPC);
        EXPECT_EQ(DBCREATEDLL(env_, path("t").c_str(), fields), VDB_ERR_CREATE);
        EXPECT_EQ(files(), std::vector<std::string>{});
    }
    // An existing table of that name stays as it was.
    create_and_use("t.dbf", "NAME C 10");
    append({"kept"});
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    const auto before = std::filesystem::file_size(path("t.dbf"));
    {
        FaultInjection faults;
        faults.fail_from(Op::write, 1, ENOSPC);
        EXPECT_EQ(DBCREATEDLL(env_, path("t").c_str(), "OTHER N 5"), VDB_ERR_CREATE);
    }
    EXPECT_EQ(files(), std::vector<std::string>{"t.dbf"});
    EXPECT_EQ(std::filesystem::file_size(path("t.dbf")), before);
    ASSERT_EQ(DBUSEDLL(env_, path("t").c_str()), 0);
    EXPECT_EQ(field(0), "kept      ");
    // A table created for real can be shared like any other file.
    ASSERT_EQ(DBCREATEDLL(env_, path("u").c_str(), "NAME C 10"), 0);
    const auto perms = std::filesystem::status(path("u.dbf")).permissions();
    EXPECT_NE(perms & std::filesystem::perms::owner_read, std::filesystem::perms::none);
    const mode_t mask = umask(0);
    umask(mask);
    if (!(mask & 0044)) {
        EXPECT_NE(perms & std::filesystem::perms::group_read, std::filesystem::perms::none);
    }
}

TEST_F(CreateFaults, AnIndexWithoutANameIsRefused) {
    create_and_use("t.dbf", "NAME C 10");
    append({"a"});
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    EXPECT_EQ(DBINDEXDLL(env_, nullptr, "NAME"), VDB_ERR_INDEX_CREATE);
    EXPECT_EQ(DBINDEXDLL(env_, "", "NAME"), VDB_ERR_INDEX_CREATE);
    EXPECT_FALSE(std::filesystem::exists(path(".ntx")));
    EXPECT_EQ(chdir(cwd), 0);
}

}  // namespace
