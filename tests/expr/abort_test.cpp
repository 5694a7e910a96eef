// Abort points: errors reach the engine environment and its reporter, the
// host's catch point, and nested executes inside host callbacks.
#include "runtime_support.h"

#include <csetjmp>

namespace {

int16_t answer_no(void *, uint16_t, const char *, const char *, uint16_t) { return VDB_IDNO; }

TEST(Abort, ErrorIsStoredInTheEngineEnvironment) {
    rt::QuietUi quiet;
    VDBHANDLE engine = 0;
    ASSERT_EQ(DBINITDLL(2, 0, 0, 1, 0, 0, 1, &engine), 0);
    {
        rt::Parser p(engine);
        EXPECT_EQ(p.eval("'a' * 2").rc, VDB_ERR_TYPE_MISMATCH);
        EXPECT_EQ(DBGETRESULTDLL(engine), VDB_ERR_TYPE_MISMATCH);
        EXPECT_EQ(rt::QuietUi::messages, 1);
        DBSETDLL(engine, VDB_SET_SHOW_ERRORS, 0);
        EXPECT_EQ(p.eval("NOSUCH").rc, VDB_ERR_NO_SUCH_VARIABLE);
        EXPECT_EQ(rt::QuietUi::messages, 1);
    }
    DBTHEENDDLL(&engine);
}

// The user answers No: control goes to the host's catch point with the code,
// after the engine has left its own frames.
TEST(Abort, AnswerNoTransfersToTheCatchPoint) {
    VDBUI ui;
    std::memset(&ui, 0, sizeof ui);
    ui.message_box = answer_no;
    VDBSETUI(&ui);
    VDBHANDLE engine = 0;
    ASSERT_EQ(DBINITDLL(2, 0, 0, 1, 0, 0, 1, &engine), 0);
    VDBHANDLE block = VDBGLOBALALLOC(sizeof(jmp_buf));
    jmp_buf *target = static_cast<jmp_buf *>(VDBGLOBALLOCK(block));
    DBSETCATCHDLL(engine, block);
    VDBHANDLE h = DBPARSERALLOCENVDLL(engine, 8, 0, nullptr, nullptr);
    VDBPARSERENV *env = DBPARSERLOCKENV(h);
    std::vector<uint8_t> code(256);
    const char *src = "1 + .T.";
    ASSERT_EQ(DBPARSERCOMPILE(env, &src, code.data(), 256, "t"), 0);
    volatile int reached = 0;
    int caught = setjmp(*target);
    if (caught == 0) {
        DBPARSEREXECUTE(env, code.data(), nullptr, 0, nullptr, 0);
        reached = 1;
    }
    EXPECT_EQ(caught, VDB_ERR_TYPE_MISMATCH);
    EXPECT_EQ(reached, 0);
    DBPARSERRESET(h);
    // The environment is usable afterwards.
    src = "2 + 3";
    ASSERT_EQ(DBPARSERCOMPILE(env, &src, code.data(), 256, "t"), 0);
    char out[8];
    EXPECT_EQ(DBPARSEREXECUTE(env, code.data(), nullptr, 0, out, sizeof out), 0);
    DBPARSERUNLOCKENV(h);
    DBPARSERFREEENV(h);
    DBSETCATCHDLL(engine, 0);
    VDBGLOBALFREE(block);
    DBTHEENDDLL(&engine);
    VDBSETUI(nullptr);
}

// A host function that runs other code through DBPARSEREXECUTE while the
// outer execute is in progress; the outer values stay intact.
std::vector<uint8_t> g_inner;

int16_t resolve_inner(VDBPARSERENV *, const char *name, int16_t count) {
    if (std::strcmp(name, "INNER") == 0 && count == 0) return 0;
    if (std::strcmp(name, "RUNNER") == 0 && count == 0) return 1;
    return -1;
}

int16_t run_inner(VDBPARSERENV *env, int16_t number) {
    if (number == 1) {
        // The value the code leaves on the stack is this function's result.
        DBPARSERRUN(env, g_inner.data());
        return 0;
    }
    char out[64] = {};
    int16_t rc = DBPARSEREXECUTE(env, g_inner.data(), nullptr, 0, out, sizeof out);
    if (rc) return rc;
    DBPARSERPUSHTEMP(env, 'C', out, DBPARSERRESULTLENGTH(env), 0);
    return 0;
}

TEST(Abort, NestedExecuteInsideAHostFunction) {
    rt::QuietUi quiet;
    rt::Parser p(0, 16, resolve_inner, run_inner);
    ASSERT_EQ(p.compile("'in' + 'ner'", g_inner), 0);
    rt::Value v = p.eval("('out' + 'er') + '-' + INNER()");
    ASSERT_EQ(v.rc, 0);
    EXPECT_EQ(v.bytes, "outer-inner");
    EXPECT_EQ(p.eval("'[' + RUNNER() + ']'").bytes, "[inner]");
    // An error inside the nested execute is its own; the host function
    // passes the code on and the outer run fails with it.
    ASSERT_EQ(p.compile("1 + 'x'", g_inner), 0);
    EXPECT_EQ(p.eval("'a' + INNER()").rc, VDB_ERR_TYPE_MISMATCH);
    EXPECT_EQ(rt::QuietUi::messages, 2);
}

// A table export that fails inside a host function of a running execute,
// and the user answers No: the long jump to the host's catch point waits
// until the execute has unwound, so the parser environment is left with no
// abort point active and later errors are reported, not raised.
VDBHANDLE g_engine = 0;

int16_t resolve_skip(VDBPARSERENV *, const char *name, int16_t count) {
    return std::strcmp(name, "SKIPNOW") == 0 && count == 0 ? 0 : -1;
}

int16_t call_skip(VDBPARSERENV *env, int16_t) {
    DBSKIPDLL(g_engine, 1);   // no table in the area: 64
    DBPARSERPUSHLOGICAL(env, 1);
    return 0;
}

TEST(Abort, TransferFromAnExportInsideAHostFunction) {
    VDBUI ui;
    std::memset(&ui, 0, sizeof ui);
    ui.message_box = answer_no;
    VDBSETUI(&ui);
    ASSERT_EQ(DBINITDLL(2, 0, 0, 1, 0, 0, 1, &g_engine), 0);
    VDBHANDLE block = VDBGLOBALALLOC(sizeof(jmp_buf));
    jmp_buf *target = static_cast<jmp_buf *>(VDBGLOBALLOCK(block));
    DBSETCATCHDLL(g_engine, block);
    {
        rt::Parser p(g_engine, 8, resolve_skip, call_skip);
        std::vector<uint8_t> code;
        ASSERT_EQ(p.compile("'a' + 'b' = SKIPNOW()", code), 0);
        volatile int reached = 0;
        int caught = setjmp(*target);
        if (caught == 0) {
            DBPARSEREXECUTE(p.env, code.data(), nullptr, 0, nullptr, 0);
            reached = 1;
        }
        EXPECT_EQ(caught, VDB_ERR_NO_TABLE);
        EXPECT_EQ(reached, 0);
        EXPECT_EQ(p.abort_depth(), 0);
        // With no abort point active a stack export reports its error, which
        // again ends at the catch point.
        VDBSTACKITEM item;
        DBPARSERRESET(p.handle);
        caught = setjmp(*target);
        if (caught == 0) DBPARSERPOP(p.env, &item);
        EXPECT_EQ(caught, VDB_ERR_STACK_EMPTY);
        DBSETCATCHDLL(g_engine, 0);
    }
    VDBGLOBALFREE(block);
    DBTHEENDDLL(&g_engine);
    VDBSETUI(nullptr);
}

}  // namespace
