// Memo fields in expressions: references, loading, assignment and the
// parser environment's memo export.
#include <cstring>

#include "memo_support.h"

namespace {

using namespace memotest;

struct Result {
    int16_t rc = -1;
    char type = 0;
    std::string bytes;
};

class MemoExprTest : public MemoTest {
protected:
    void SetUp() override {
        MemoTest::SetUp();
        handle_ = DBPARSERALLOCENVDLL(env_, 32, 0, nullptr, nullptr);
        penv_ = DBPARSERLOCKENV(handle_);
        ASSERT_NE(penv_, nullptr);
    }
    void TearDown() override {
        DBPARSERRESET(handle_);
        DBPARSERUNLOCKENV(handle_);
        DBPARSERFREEENV(handle_);
        MemoTest::TearDown();
    }
    Result eval(const std::string &text) {
        std::vector<uint8_t> code(8192, 0);
        const char *src = text.c_str();
        Result r;
        r.rc = DBPARSERCOMPILE(penv_, &src, code.data(), static_cast<int16_t>(code.size()), "memo");
        if (r.rc) return r;
        std::vector<char> out(65001, 0);
        r.rc = DBPARSEREXECUTE(penv_, code.data(), nullptr, 0, out.data(), 65000);
        if (r.rc) {
            DBPARSERRESET(handle_);
            return r;
        }
        r.type = DBPARSERRESULTTYPE(penv_);
        r.bytes.assign(out.data(), std::min<size_t>(DBPARSERRESULTLENGTH(penv_), 65000));
        return r;
    }
    VDBHANDLE handle_ = 0;
    VDBPARSERENV *penv_ = nullptr;
};

TEST_F(MemoExprTest, ReadAndAssign) {
    append_memo(text_of(3000));
    Result r = eval("NOTE");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.type, 'M');
    EXPECT_TRUE(r.bytes == text_of(3000));
    EXPECT_EQ(eval("'bcd' $ NOTE").bytes, "F");
    EXPECT_EQ(eval("'ahov' $ NOTE").bytes, "T");
    EXPECT_EQ(eval("LEN(NOTE)").rc, 0);
    // Assignment writes the memo; the assignment's value is the target.
    r = eval("NOTE := 'short text'");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(memo(), "short text");
    EXPECT_EQ(block(), 1u);  // fewer blocks: in place
    // Concatenation takes character values only; a longer text moves to
    // the end.
    EXPECT_EQ(eval("NOTE + 'x'").rc, VDB_ERR_TYPE_MISMATCH);
    EXPECT_EQ(eval("NOTE := 'short text' + ' and more' + SPACE(600)").rc, 0);
    EXPECT_EQ(block(), 7u);  // after the 3000-byte text's six blocks
    EXPECT_EQ(eval("NOTE := 'short text' + ' and more'").rc, 0);
    EXPECT_EQ(memo(), "short text and more");
    // A memo copied into a variable becomes a character value.
    r = eval("X := NOTE");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(eval("X").type, 'C');
    EXPECT_EQ(eval("X").bytes, "short text and more");
    // A character field takes a memo value, cut to its width.
    EXPECT_EQ(eval("ID := NOTE").rc, 0);
    EXPECT_EQ(field(0), "shor");
    // An empty text empties the memo.
    EXPECT_EQ(eval("NOTE := ''").rc, 0);
    EXPECT_EQ(raw_field(), std::string(10, ' '));
    EXPECT_EQ(eval("NOTE").bytes, "");
}

TEST_F(MemoExprTest, ParserGetMemoLoadsTheReferenceInPlace) {
    append_memo("loaded text");
    // A field reference as the interpreter pushes it: area 0, field 1.
    DBPARSERPUSHITEM(penv_, 'M', DBADLL(env_, 1), 11, 0, 0, 1, 0, 0);
    VDBSTACKITEM item{};
    DBPARSERPOP(penv_, &item);
    // The item is packed: its fields are read by value.
    int16_t source = item.source;
    EXPECT_EQ(source, 0);
    DBPARSERGETMEMO(penv_, &item);
    char type = item.type;
    source = item.source;
    uint32_t length = item.length;
    char *data = item.data;
    EXPECT_EQ(type, 'M');
    EXPECT_LT(source, 0);
    ASSERT_EQ(length, 11u);
    EXPECT_EQ(std::string(data, 11), "loaded text");
    DBPARSERFREETEMP(penv_, &item);
    // Other items are left alone.
    VDBSTACKITEM text{};
    text.source = -2;
    text.type = 'C';
    DBPARSERGETMEMO(penv_, &text);
    source = text.source;
    EXPECT_EQ(source, -2);
}

// DBPARSEREXECUTE2 delivers a memo longer than the output buffer in a new
// block of its own.
TEST_F(MemoExprTest, LongMemoDeliveredInABlock) {
    append_memo(text_of(100000));
    std::vector<uint8_t> code(512, 0);
    const char *src = "NOTE";
    ASSERT_EQ(DBPARSERCOMPILE(penv_, &src, code.data(), 512, "memo"), 0);
    char out[64];
    VDBHANDLE block = 0;
    void *pointer = nullptr;
    ASSERT_EQ(DBPARSEREXECUTE2(penv_, code.data(), nullptr, 0, out, sizeof out, &block, &pointer), 0);
    ASSERT_NE(block, 0u);
    ASSERT_EQ(DBPARSERRESULTLENGTH(penv_), 100000u);
    EXPECT_TRUE(std::string(static_cast<const char *>(pointer), 100000) == text_of(100000));
    VDBGLOBALUNLOCK(block);
    VDBGLOBALFREE(block);
}

}  // namespace
