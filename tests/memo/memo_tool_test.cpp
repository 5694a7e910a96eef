// The veldadb tool's memo command: packmemo.
#include <sys/wait.h>

#include <filesystem>

#include "memo_support.h"

namespace {

using namespace memotest;

const std::string kTool = std::string(VDB_BINARY_DIR) + "/veldadb";

class MemoToolTest : public MemoTest {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kTool)) GTEST_SKIP() << "the tool is not built";
        MemoTest::SetUp();
    }
    // Runs the tool; the output and the exit code.
    std::string tool(const std::string &args, int *code) {
        int status = 0;
        std::string out = vdbtest::run(kTool + " " + args + " 2>&1", &status);
        *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return out;
    }
};

TEST_F(MemoToolTest, PackMemo) {
    append_memo(text_of(100));
    ASSERT_EQ(set_memo(text_of(2000)), 0);  // the first blocks are abandoned
    append_memo("second");
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    size_t before = read_file(dbt()).size();
    int code = -1;
    std::string out = tool("packmemo " + dbf(), &code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("bytes before"), std::string::npos) << out;
    EXPECT_LT(read_file(dbt()).size(), before);
    ASSERT_EQ(DBUSEDLL(env_, dbf().c_str()), 0);
    EXPECT_EQ(block(), 1u);
    EXPECT_TRUE(memo() == text_of(2000));
    ASSERT_EQ(DBCLOSEDLL(env_), 0);

    ASSERT_EQ(DBCREATEDLL(env_, path("plain").c_str(), "A C 3"), 0);
    tool("packmemo " + path("plain"), &code);
    EXPECT_EQ(code, 1);
    tool("packmemo", &code);
    EXPECT_EQ(code, 2);
}

}  // namespace
