// The veldadb tool's memo command: packmemo.
#include <sys/wait.h>

#include <filesystem>
#include <functional>

#include "memo_support.h"

namespace {

using namespace memotest;

const std::string kTool = std::string(VDB_BINARY_DIR) + "/veldadb";

// The check for the tool comes first because GTEST_SKIP returns from SetUp, so no table is created
// when there is nothing to run.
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

// The 100 characters take block 1, and their 2000-character rewrite needs four new blocks. Packing
// drops the abandoned block, so the file shrinks and the first record's memo moves to block 1.
TEST_F(MemoToolTest, PackMemo) {
    append_memo(text_of(100));
    ASSERT_EQ(set_memo(text_of(2000)), 0);  // the first blocks are abandoned
    append_memo("second");
    // The table is closed before the tool opens it as another process; the memo header is also
    // written by then.
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    size_t before = read_bytes(dbt()).size();
    int code = -1;
    std::string out = tool("packmemo " + dbf(), &code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("bytes before"), std::string::npos) << out;
    EXPECT_LT(read_bytes(dbt()).size(), before);
    ASSERT_EQ(DBUSEDLL(env_, dbf().c_str()), 0);
    EXPECT_EQ(block(), 1u);
    EXPECT_TRUE(memo() == text_of(2000));
    ASSERT_EQ(DBCLOSEDLL(env_), 0);

    // A table without a memo field gives exit code 1, a missing argument 2.
    ASSERT_EQ(DBCREATEDLL(env_, path("plain").c_str(), "A C 3"), 0);
    tool("packmemo " + path("plain"), &code);
    EXPECT_EQ(code, 1);
    tool("packmemo", &code);
    EXPECT_EQ(code, 2);
}

TEST_F(MemoToolTest, ListInfoAndCheck) {
    append_memo("short");          // block 1
    append_memo(text_of(100, 'q'));  // block 2
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    int code = -1;
    std::string info = tool("info " + dbf(), &code);
    EXPECT_EQ(code, 0) << info;
    // The count includes the header block: block 0 and two memos of one block each.
    EXPECT_NE(info.find("Memo blocks:   3 (next free block 3)"), std::string::npos) << info;
    // The aligned view cuts a memo to its column; CSV has it whole.
    std::string aligned = tool("list " + dbf(), &code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(aligned.find(text_of(100, 'q').substr(0, 30)), std::string::npos) << aligned;
    EXPECT_EQ(aligned.find(text_of(100, 'q')), std::string::npos);
    std::string csv = tool("list --csv " + dbf(), &code);
    EXPECT_NE(csv.find(text_of(100, 'q')), std::string::npos) << csv;
    std::string ok = tool("check " + dbf(), &code);
    EXPECT_EQ(code, 0) << ok;

    // The first bad pointer is reported.
    std::vector<uint8_t> table = read_bytes(dbf()), memo_file = read_bytes(dbt());
    // Each case damages one thing in the good files saved above and names the text the check must
    // print.
    struct Case {
        const char *what;
        std::function<void()> damage;
        const char *report;
    } cases[] = {
        {"beyond the end",
         [&] {
             ASSERT_EQ(DBUSEDLL(env_, dbf().c_str()), 0);
             ASSERT_EQ(DBGOTODLL(env_, 2), 0);
             // Replacing the memo field directly stores a raw ten-character block number without
             // writing a memo.
             ASSERT_EQ(DBREPLACEDLL(env_, 1, "       999"), 0);
             ASSERT_EQ(DBCLOSEDLL(env_), 0);
         },
         "record 2 field NOTE: memo block 999 lies beyond the end of the memo file"},
        {"not a number",
         [&] {
             ASSERT_EQ(DBUSEDLL(env_, dbf().c_str()), 0);
             ASSERT_EQ(DBREPLACEDLL(env_, 1, "  12ab"), 0);
             ASSERT_EQ(DBCLOSEDLL(env_), 0);
         },
         "record 1 field NOTE: memo pointer"},
        {"no terminator",
         [&] {
             std::vector<uint8_t> cut = memo_file;
             // Block 2 starts at byte 1024 and its text is 100 characters long, so the cut keeps
             // the text and removes just the terminator at byte 1124.
             cut.resize(1024 + 100);
             write_file(dbt(), cut);
         },
         "record 2 field NOTE: memo at block 2 has no end"},
        {"next free block 0",
         [&] {
             std::vector<uint8_t> bad = memo_file;
             // The next free block is 3, stored low byte first, so clearing this byte makes the
             // whole number 0.
             bad[0] = 0;
             write_file(dbt(), bad);
         },
         "next free block 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are restored before each case, so damage from one doesn't reach the next.
        write_file(dbf(), table);
        write_file(dbt(), memo_file);
        c.damage();
        std::string out = tool("check " + dbf(), &code);
        EXPECT_EQ(code, 1) << out;
        EXPECT_NE(out.find(c.report), std::string::npos) << out;
    }
}

}  // namespace
