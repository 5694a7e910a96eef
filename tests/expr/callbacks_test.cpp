// Host callbacks as a C host writes them: function resolver and handler,
// user reference and user assign.
#include "runtime_support.h"

namespace {

// The callback signatures have no slot for user data, so the callbacks record what they saw here.
// The defaults of -1 tell "not called" apart from a genuine 0.
struct HostState {
    int handler_calls = 0;
    int16_t last_number = -1;
    double assigned = 0;
    uint32_t assigned_reference = 0;
    std::string ref_alias, ref_name;
    int16_t ref_target = -1;
};
HostState g_host;

// Both name and argument count must match. The number returned is compiled into the code and
// handed to the handler at run time.
int16_t resolver(VDBPARSERENV *, const char *name, int16_t count) {
    if (std::strcmp(name, "MYFUNC") == 0 && count == 2) return 0;
    if (std::strcmp(name, "FAILS") == 0 && count == 0) return 1;
    if (std::strcmp(name, "GREEDY") == 0 && count == 0) return 2;
    return -1;
}

// Returning 0 means the result has been pushed; another value becomes the error code of the run.
int16_t handler(VDBPARSERENV *env, int16_t number) {
    ++g_host.handler_calls;
    g_host.last_number = number;
    VDBSTACKITEM a, b;
    switch (number) {
    case 0:
        // The last argument is on top, so b comes off before a: MYFUNC(1, 2) gives 1 * 10 + 2 =
        // 12.
        DBPARSERPOP(env, &b);
        DBPARSERPOP(env, &a);
        DBPARSERPUSHNUMBER(env, DBPARSERGETNUMBER(env, &a) * 10 + DBPARSERGETNUMBER(env, &b), 0);
        DBPARSERFREETEMP(env, &a);
        DBPARSERFREETEMP(env, &b);
        return 0;
    case 1:
        return 600;
    default:
        DBPARSERPOP(env, &a);  // nothing was passed: raises 506 through this frame
        return 0;
    }
}

int16_t user_ref(VDBPARSERENV *env, const char *alias, const char *name, int16_t target) {
    // Returning 0 declines the name and leaves it to the engine, so nothing may have been pushed
    // by then.
    if (std::strcmp(alias, "HOST") != 0) return 0;
    g_host.ref_alias = alias;
    g_host.ref_name = name;
    g_host.ref_target = target;
    DBPARSERPUSHNUMBER(env, 42, 0);
    // The reference is attached to the item just pushed, so the push has to come first; the engine
    // passes it back to user_assign.
    if (target) DBPARSERSETUSERVAR(env, 0xABCD1234u);
    return 1;
}

void user_assign(VDBPARSERENV *env, VDBSTACKITEM *target, VDBSTACKITEM *value, uint32_t ref) {
    g_host.assigned = DBPARSERGETNUMBER(env, value);
    g_host.assigned_reference = ref;
    // The target is released here, but the value is not, since it goes back on the stack as the
    // result.
    DBPARSERFREETEMP(env, target);
    // The assignment's value: the callback pushes it itself.
    DBPARSERPUSHITEM(env, value->type, value->data, value->length, value->decimals, value->source,
                     value->index, value->handle, value->container);
}

TEST(Callbacks, HostFunctionCompilesToHostCallAndRuns) {
    g_host = HostState{};
    rt::Parser p(0, 16, resolver, handler);
    std::vector<uint8_t> code;
    ASSERT_EQ(p.compile("MYFUNC(1, 2)", code), 0);
    // two number constants, then 18 and the number 0
    ASSERT_EQ(code[0], 15);
    ASSERT_EQ(code[12], 15);
    // Each number constant takes 12 bytes, so the call starts at 24. Bytes 25 and 26 hold the
    // function number and 27 ends the code.
    EXPECT_EQ(code[24], 18);
    EXPECT_EQ(code[25], 0);
    EXPECT_EQ(code[26], 0);
    EXPECT_EQ(code[27], 0);
    rt::Value v = p.execute(code.data());
    ASSERT_EQ(v.rc, 0);
    EXPECT_EQ(v.number(), 12);
    EXPECT_EQ(g_host.handler_calls, 1);
    EXPECT_EQ(g_host.last_number, 0);
}

TEST(Callbacks, HandlerErrorsAbandonTheRun) {
    rt::QuietUi quiet;
    rt::Parser p(0, 16, resolver, handler);
    EXPECT_EQ(p.eval("1 + FAILS()").rc, 600);
    DBPARSERRESET(p.handle);
    EXPECT_EQ(p.eval("GREEDY()").rc, VDB_ERR_STACK_EMPTY);
    EXPECT_EQ(p.eval("MYFUNC(3, 4)").number(), 34);
}

TEST(Callbacks, UserReferenceAndAssign) {
    g_host = HostState{};
    rt::QuietUi quiet;
    rt::Parser p;
    EXPECT_EQ(DBPARSERSETUSERREF(p.handle, user_ref), nullptr);
    EXPECT_EQ(DBPARSERGETUSERREF(p.handle), user_ref);
    EXPECT_EQ(DBPARSERSETUSERASSIGN(p.handle, user_assign), nullptr);

    rt::Value read = p.eval("HOST->PRICE + 1");
    ASSERT_EQ(read.rc, 0);
    EXPECT_EQ(read.number(), 43);
    EXPECT_EQ(g_host.ref_alias, "HOST");
    EXPECT_EQ(g_host.ref_name, "PRICE");
    EXPECT_EQ(g_host.ref_target, 0);

    rt::Value write = p.eval("HOST->PRICE := 7");
    ASSERT_EQ(write.rc, 0);
    EXPECT_EQ(write.number(), 7);
    EXPECT_EQ(g_host.ref_target, 1);
    EXPECT_EQ(g_host.assigned, 7);
    EXPECT_EQ(g_host.assigned_reference, 0xABCD1234u);

    // Not handled by the host: the engine looks the alias up itself.
    EXPECT_EQ(p.eval("OTHER->PRICE").rc, VDB_ERR_ALIAS);
    EXPECT_EQ(DBPARSERSETUSERREF(p.handle, nullptr), user_ref);
}

}  // namespace
