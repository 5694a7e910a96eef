// Scripts: blocks, variables, loops, functions and assignments.
#include "runtime_support.h"

namespace {

struct Script {
    const char *text;
    char type;
    const char *bytes;  // C and L results
    double number;      // R results
};

// All cases share one parser, and variables outlive a run, so each script assigns its variables
// before reading them.
TEST(Scripts, Results) {
    rt::QuietUi quiet;
    rt::Parser p;
    // Some results worth tracing: CONTINUE on even i still lets ++i run, giving 1 + 3 + 5 = 9; n
    // goes 5, 3, 12, 4 through the compound assignments; b := a copies the array, so a[1] stays 1;
    // and 1 + x := 5 takes the assignment as its right operand, giving 6.
    const Script cases[] = {
        {"{x := 1; WHILE (x < 5) x := x + 1}", 'R', "", 5},
        {"WHILE (.F.) 1", 'C', "", 0},
        {"x := y := 7", 'R', "", 7},
        {"{FOR (i := 0, s := 0; i < 10; ++i) s += i; s}", 'R', "", 45},
        // BREAK leaves the loop with its own value; CONTINUE skips the rest
        // of the body.
        {"{i := 0; WHILE (.T.) { ++i; IF (i = 3) BREAK(i * 10); i }}", 'R', "", 30},
        {"{s := 0; FOR (i := 1; i <= 5; ++i) { IF (i % 2 = 0) CONTINUE; s += i }; s}", 'R', "", 9},
        {"{FUNCTION F(n) IF (n < 2) 1 ELSE n * F(n - 1); F(6)}", 'R', "", 720},
        {"{FUNCTION FIB(n) IF (n < 2) n ELSE FIB(n - 1) + FIB(n - 2); FIB(10)}", 'R', "", 55},
        {"{FUNCTION TWICE(s) s + s; TWICE('ab')}", 'C', "abab", 0},
        {"{FUNCTION EARLY(n) { IF (n > 0) RETURN('pos'); 'other' }; EARLY(1) + EARLY(0)}", 'C',
         "posother", 0},
        // A LOCAL shadows the outer variable until its block ends.
        {"{v := 'outer'; {LOCAL(v); v := 'inner'}; v}", 'C', "outer", 0},
        {"{v := 'outer'; {LOCAL(v); v := 'inner'; v}}", 'C', "inner", 0},
        {"{a := ARRAY(1, 2, 3); a[2] := 20; a[1] + a[2] + a[3]}", 'R', "", 24},
        {"{a := ARRAY(1, 2); b := a; b[1] := 9; a[1]}", 'R', "", 1},
        {"{n := 5; n -= 2; n *= 4; n /= 3}", 'R', "", 4},
        {"{n := 1.5; ++n; ++n}", 'R', "", 3.5},
        {"{n := 3; --n}", 'R', "", 2},
        {"{s := 'a'; s := s + 'bc'; LEN(s)}", 'R', "", 3},
        {"1 + x := 5", 'R', "", 6},
    };
    for (const Script &c : cases) {
        SCOPED_TRACE(c.text);
        rt::Value v = p.eval(c.text);
        ASSERT_EQ(v.rc, 0);
        EXPECT_EQ(v.type, c.type);
        if (c.type == 'R') EXPECT_DOUBLE_EQ(v.number(), c.number);
        else EXPECT_EQ(v.bytes, std::string(c.bytes));
        // A finished run must leave the value stack empty, or leftovers would pile up in the
        // shared parser.
        EXPECT_EQ(p.depth(), 0);
    }
}

TEST(Scripts, VariablesStayAfterTheRun) {
    rt::Parser p;
    ASSERT_EQ(p.eval("{total := 10; LOCAL_GONE := 1}").rc, 0);
    // The lookup gives an index, with -1 for a missing name, so 0 is a valid hit.
    EXPECT_GE(DBPARSERSEEKVAR(p.env, "total"), 0);
    EXPECT_EQ(p.eval("total + 1").number(), 11);
    // Variables declared in a block are deleted at its end.
    ASSERT_EQ(p.eval("{LOCAL(tmp); tmp := 1}").rc, 0);
    EXPECT_EQ(DBPARSERSEEKVAR(p.env, "TMP"), -1);
}

// The new variable starts with type C, so adding a number to it is a type mismatch. It stays in
// the table even though the run failed and eval reset the parser.
TEST(Scripts, CompoundOnMissingNameCreatesItThenFails) {
    rt::QuietUi quiet;
    rt::Parser p;
    EXPECT_EQ(p.eval("n += 1").rc, VDB_ERR_TYPE_MISMATCH);
    int16_t i = DBPARSERSEEKVAR(p.env, "N");
    ASSERT_GE(i, 0);
    EXPECT_EQ(DBPARSERGETVARTYPE(p.env, i), 'C');
}

TEST(Scripts, NoVariableTable) {
    rt::QuietUi quiet;
    // With room for zero variables the assignment reports a missing field, not a full table.
    rt::Parser p(0, 0);
    EXPECT_EQ(p.eval("x := 1").rc, VDB_ERR_NO_SUCH_FIELD);
}

TEST(Scripts, FullVariableTable) {
    rt::QuietUi quiet;
    rt::Parser p(0, 2);
    // Fills both places. a and b remain after this run, so the new name in the next one finds no
    // room.
    EXPECT_EQ(p.eval("{a := 1; b := 2}").rc, 0);
    EXPECT_EQ(p.eval("c := 3").rc, VDB_ERR_VARIABLES_FULL);
}

// Unbounded recursion ends with an error instead of exhausting the machine.
TEST(Scripts, RunawayRecursionIsAnError) {
    rt::QuietUi quiet;
    // The table is far larger than the default 64 because the error wanted is that of the stack,
    // not the VDB_ERR_VARIABLES_FULL a used-up table gives.
    rt::Parser p(0, 1375);
    // R has no condition that ends it, so only the interpreter's own limit can stop the calls.
    rt::Value v = p.eval("{FUNCTION R(n) R(n + 1); R(1)}");
    EXPECT_EQ(v.rc, VDB_ERR_STACK_FULL);
}

}  // namespace
