// veldadb sql: a DBF table copied into SQLite and PostgreSQL and back, and a
// query listed, through the built tool.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/scratch_dir.h"

#ifdef VDB_TOOL_PATH
namespace {

// Runs the tool with args (a shell text); its standard output and exit code.
std::string tool(const std::string &args, int *code) {
    std::string cmd = std::string(VDB_TOOL_PATH) + " " + args + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    *code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

class ToolSql : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.ok());
        dir = scratch.path();
        if (GetParam()) {
            const char *pg = std::getenv("VDB_PG_DIR");
            if (!pg) GTEST_SKIP() << "no PostgreSQL cluster";
            target = std::string("--pg --server ") + pg + " --database vdbtest";
            int code;
            tool(target + " sql list 'SELECT 1'", &code);  // the cluster is there
        } else {
            target = "--sqlite " + dir + "/t.db";
        }
    }
    vdb::test::ScratchDir scratch{"vdbts"};  // removed with the fixture
    std::string dir, target;
};

TEST_P(ToolSql, CopyIntoSqlListAndCopyBack) {
    int code = 0;
    const std::string t = dir + "/people";
    ASSERT_EQ((tool("create " + t + " 'NAME C 20 AGE N 5 1 BORN D OK L'", &code), code), 0);
    {
        vdb::test::write_file(dir + "/p.csv", "NAME,AGE,BORN,OK\n\"O'Brien; \"\"q\"\"\",42.5,1980-02-29,T\nBob,,,F\n");
    }
    ASSERT_EQ((tool("append " + t + " " + dir + "/p.csv", &code), code), 0);
    std::string out = tool("sql copy-to " + target + " " + t + " people --key NAME", &code);
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(out.find("2 records copied"), std::string::npos) << out;
    out = tool("sql list " + target + " 'SELECT * FROM people' --after 'ORDER BY name' --csv", &code);
    ASSERT_EQ(code, 0) << out;
    // Column names as the server keeps them; NULL number and date as empty cells.
    std::string want = "Bob,,,F\n\"O'Brien; \"\"q\"\"\",42.5,1980-02-29,T\n";
    EXPECT_NE(out.find(want), std::string::npos) << out;
    out = tool("sql copy-from " + target + " people " + dir + "/back.dbf", &code);
    ASSERT_EQ(code, 0) << out;
    out = tool("list " + dir + "/back --csv --no-recno", &code);
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(out.find("\"O'Brien; \"\"q\"\"\",42.5,1980-02-29,T"), std::string::npos) << out;
    // Appending into the existing table; the same rows again break its key
    // and nothing of the second copy stays.
    out = tool("sql copy-to " + target + " " + t + " people --append", &code);
    EXPECT_EQ(code, 1) << out;
    out = tool("sql list " + target + " 'SELECT count(*) FROM people' --csv", &code);
    EXPECT_NE(out.find("\n2\n"), std::string::npos) << out;
    // A failing query: the server's text and exit code 1.
    out = tool("sql list " + target + " 'SELECT nosuch FROM people'", &code);
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("nosuch"), std::string::npos) << out;
    // A table name that is no plain name is refused before any SQL is written.
    out = tool("sql copy-to " + target + " " + t + " 'x; DROP TABLE people'", &code);
    EXPECT_EQ(code, 2) << out;
}

INSTANTIATE_TEST_SUITE_P(Servers, ToolSql, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Postgres" : "Sqlite"; });

}  // namespace
#endif
