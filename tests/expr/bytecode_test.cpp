// Emitted bytecode for sources covering every form of the language.
#include "compile_support.h"

#include "engine/error.h"

using namespace compiler_test;

namespace {

struct Golden {
    const char *source;
    const char *expected;
};

// Stops at the first source that fails to compile, but goes on after a mismatch in the bytes. The
// ASSERT returns from this helper alone, so the calling test continues after it.
void check_all(Compiling &c, const Golden *cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const Golden &g = cases[i];
        ASSERT_EQ(c.compile(g.source), 0) << g.source;
        Bytes want = assemble(g.expected);
        EXPECT_EQ(hex(c.code), hex(want)) << g.source;
    }
}

}  // namespace

TEST(Bytecode, ConstantsNamesAndOperators) {
    const Golden cases[] = {
        {"", "0"},
        {"  /* only a comment */ ", "0"},
        {",abc", "0"},
        {"1", "N1/0 0"},
        {"1.50", "N1.5/2 0"},
        {"'abc'", "S'abc' 0"},
        {"\"x\"", "S'x' 0"},
        {"\xAB" "a'b" "\xBB", "S'a'b' 0"},
        {"''", "S'' 0"},
        {".T.", "LT 0"},
        {"FALSE", "LF 0"},
        {"a", "33 n: n:A 0"},
        {"M->x", "22 n:X 0"},
        {"m.x", "22 n:X 0"},
        {"Z->x", "33 n:Z n:X 0"},
        {"1 + 2 * 3", "N1/0 N2/0 N3/0 4 1 0"},
        {"1 - 2 - 3", "N1/0 N2/0 2 N3/0 2 0"},
        {"(1 + 2) * 3", "N1/0 N2/0 1 N3/0 4 0"},
        {"2 ** 3 ** 2", "N2/0 N3/0 7 0"},
        {"-2 ** 2", "N2/0 3 N2/0 7 0"},
        {"1 | 2 ^ 3 & 4 > 5 << 6 + 7 * 8 ** 9",
         "N1/0 N2/0 N3/0 N4/0 N5/0 N6/0 N7/0 N8/0 N9/0 7 4 1 37 10 1 34 36 35 0"},
        {"1 OR 2 AND 3", "N1/0 N2/0 N3/0 12 13 0"},
        {"1 .AND. (x) .OR. 2", "N1/0 33 n: n:X 12 N2/0 13 0"},
        {"1 .AND. x .OR. 2", "N1/0 33 n: n:X 12 N2/0 13 0"},
        {"1 % 2 / 3", "N1/0 N2/0 6 N3/0 5 0"},
        {"1 $ 2", "N1/0 N2/0 11 0"},
        {"1 >> 2", "N1/0 N2/0 38 0"},
        {"~1", "N1/0 39 0"},
        {"!a", "33 n: n:A 9 0"},
        {"NOT a", "33 n: n:A 9 0"},
        {".NOT. a", "33 n: n:A 9 0"},
        {"++a", "33 n: n:A 26 0"},
        {"--a", "33 n: n:A 27 0"},
        // a dotted operator after a name stays an operator; other
        // text after the '.' makes an alias of the name
        {"A .AND. B", "33 n: n:A 33 n: n:B 12 0"},
        {"A .B", "33 n:A n:B 0"},
        {"1 #INCLUDEX", "N1/0 33 n: n:INCLUDEX 10 5 0"},
    };
    Compiling c;
    check_all(c, cases, std::size(cases));
}

// The relation byte after opcode 10 combines 1 for greater, 2 for equal and 4 for less: >= is 1 +
// 2 = 3, <> is 1 + 4 = 5 and <= is 2 + 4 = 6.
TEST(Bytecode, ComparisonRelations) {
    struct Case {
        const char *op;
        int relation;
    };
    const Case cases[] = {{">", 1}, {"=", 2}, {"==", 2}, {">=", 3}, {"<", 4},
                          {"<>", 5}, {"!=", 5}, {"#", 5}, {"<=", 6}};
    Compiling c;
    for (const Case &k : cases) {
        // The trailing "< 3" checks that comparisons chain from the left: its constant and
        // relation 4 follow the complete first comparison.
        std::string src = std::string("1 ") + k.op + " 2 < 3";
        ASSERT_EQ(c.compile(src.c_str()), 0) << src;
        EXPECT_EQ(hex(c.code), hex(assemble("N1/0 N2/0 10 " + std::to_string(k.relation) +
                                            " N3/0 10 4 0")))
            << src;
    }
}

// A plain name on the left is emitted with 32 in place of the reading form 33, and M-> with 16 in
// place of 22; the value follows, then 8. Compound forms end in 40 and the arithmetic opcode.
// Within a larger expression the assignment takes just the name before it: 1 + x := 5 stores 5 in
// x and then adds 1.
TEST(Bytecode, Assignments) {
    const Golden cases[] = {
        {"a := b := 1", "32 n: n:A 32 n: n:B N1/0 8 8 0"},
        {"M->a := 1", "16 n:A N1/0 8 0"},
        {"Z->a := 1", "32 n:Z n:A N1/0 8 0"},
        {"a += 2", "32 n: n:A N2/0 40 1 0"},
        {"a -= 2", "32 n: n:A N2/0 40 2 0"},
        {"a *= 2", "32 n: n:A N2/0 40 4 0"},
        {"a /= 2", "32 n: n:A N2/0 40 5 0"},
        {"x[2] := 5", "33 n: n:X N2/0 21 N5/0 8 0"},
        {"x[1][2]", "33 n: n:X N1/0 21 N2/0 21 0"},
        {"1 + x := 5", "N1/0 33 n: n:X N5/0 8 1 0"},
        {"1 + x += 5 + 1", "N1/0 33 n: n:X N5/0 N1/0 1 40 1 1 0"},
    };
    Compiling c;
    check_all(c, cases, std::size(cases));
}

// Arguments are pushed first, then 17 and the function's number. Names are matched without case.
// ARRAY takes a varying number of arguments, so the compiler pushes the count as one more
// constant: 3 for ARRAY(1, 2, 3) and 0 for ARRAY().
TEST(Bytecode, Calls) {
    const Golden cases[] = {
        {"LEN('a')", "S'a' 17 w:0 0"},
        {"len ( 'a' )", "S'a' 17 w:0 0"},
        {"SUBS('abc', 2)", "S'abc' N2/0 17 w:15 0"},
        {"SUBSTR('abc', 2, 1)", "S'abc' N2/0 N1/0 17 w:16 0"},
        {"ARRAY(1, 2, 3)", "N1/0 N2/0 N3/0 N3/0 17 w:48 0"},
        {"ARRAY()", "N0/0 17 w:48 0"},
        {"DATE()", "17 w:35 0"},
        {"TIME(1)", "N1/0 17 w:37 0"},
        {"NTOS(1, 2)", "N1/0 N2/0 17 w:5 0"},
        {"TRIM(a)", "33 n: n:A 17 w:21 0"},
        {"RTRIM(a)", "33 n: n:A 17 w:25 0"},
        {"OLEGETDATA(1, 2)", "N1/0 N2/0 17 w:168 0"},
        {"LEN(LEN('a'))", "S'a' 17 w:0 17 w:0 0"},
    };
    Compiling c;
    check_all(c, cases, std::size(cases));
}

// Jump distances for 23, 24 and 25 count from the first byte of their word. In the first case 23
// w:17 skips its own word (2), a number constant (12) and the jump after it (3), landing on the
// ELSE part. A FOR loop places the step before the body, so the code jumps over the step at first
// and back to it after each pass.
TEST(Bytecode, Statements) {
    // The call opcode 19 counts from the opcode itself, unlike the jumps. In the f(3) case it
    // stands at byte 48, and 48 - 40 = 8 is the first instruction of the body, after the header
    // with parameter count and name. A leading 24 keeps normal flow from running into the body.
    // Locals are released by 30 in the order opposite to their creation.
    const Golden cases[] = {
        {"IF (c) 1 ELSE 2", "33 n: n:C 23 w:17 N1/0 24 w:14 N2/0 0"},
        {"IF (c) 1; ELSE 2", "33 n: n:C 23 w:17 N1/0 24 w:14 N2/0 0"},
        {"IF (c) 1", "33 n: n:C 23 w:17 N1/0 24 w:6 S'' 0"},
        {"WHILE (x < 3) x := x + 1",
         "S'' 33 n: n:X N3/0 10 4 25 w:27 32 n: n:X 33 n: n:X N1/0 1 8 24 w:-44 0"},
        {"WHIL (x) ;", "S'' 33 n: n:X 25 w:9 S'' 24 w:-12 0"},
        {"FOR (i := 1; i < 3; i += 1) x",
         "32 n: n:I N1/0 8 33 n: n:I N3/0 10 4 25 w:34 24 w:24 20 32 n: n:I N1/0 40 1 "
         "24 w:-44 33 n: n:X 24 w:-27 0"},
        {"FOR (;;) BREAK", "S'' LT 25 w:23 24 w:10 20 S'' 24 w:-17 S'' 24 w:5 24 w:-16 0"},
        {"WHILE (.T.) {BREAK(1)}", "S'' LT 25 w:21 N1/0 24 w:6 31 24 w:-25 0"},
        {"WHILE (.T.) CONTINUE()", "S'' LT 25 w:12 S'' 24 w:-13 24 w:-16 0"},
        {"RETURN(1)", "N1/0 31 24 w:2 0"},
        {"RETURN", "S'' 31 24 w:2 0"},
        {"{a; b}", "33 n: n:A 20 33 n: n:B 31 0"},
        {"{a;; b;}", "33 n: n:A 20 33 n: n:B 31 0"},
        {"{}", "S'' 31 0"},
        {"{LOCAL(a, b); a}", "28 w:0 n:B 20 28 w:1 n:A 20 33 n: n:A 31 30 n:A 30 n:B 0"},
        {"{LOCA(a); {LOCAL(b)}; a}",
         "28 w:0 n:A 20 28 w:1 n:B 31 30 n:B 20 33 n: n:A 31 30 n:A 0"},
        {"{PARAMETERS(a)}", "29 w:0 n:A 31 30 n:A 0"},
        {"{FUNCTION f(x) x * 2; f(3)}",
         "24 w:35 w:0 1 n:F 29 w:0 n:X 20 33 n: n:X N2/0 4 31 30 n:X 0 N3/0 19 w:-40 31 0"},
        {"{FUNC g() RETURN(1); g()}", "24 w:30 w:0 0 n:G S'' 20 N1/0 31 24 w:3 31 0 19 w:-23 31 0"},
        {"{FUNCTION r(n) {r(n)}; 1}",
         "24 w:25 w:0 1 n:R 29 w:0 n:N 20 33 n: n:N 19 w:-10 31 30 n:N 0 N1/0 31 0"},
    };
    Compiling c;
    check_all(c, cases, std::size(cases));
}

TEST(Bytecode, FunctionsAreVisibleOnlyInTheirBlock) {
    Compiling c;
    // f is called inside the block after its definition, and unknown outside.
    EXPECT_EQ(c.compile("{ {FUNCTION f() 1; f()}; f() }"), VDB_ERR_UNKNOWN_FUNCTION);
    // a later definition is not seen from an earlier body
    EXPECT_EQ(c.compile("{FUNCTION a() b(); FUNCTION b() 1; a()}"), VDB_ERR_UNKNOWN_FUNCTION);
    EXPECT_EQ(c.compile("{FUNCTION a() 1; FUNCTION b() a(); b()}"), 0);
}

TEST(Bytecode, HostResolverAndDeclares) {
    Compiling c;
    // The resolver returns the host's number for a matching name and argument count, which becomes
    // the word after opcode 18, or -1 when it does not know the function.
    c.host.resolver = [](VDBPARSERENV *, const char *name, int16_t n) -> int16_t {
        return std::strcmp(name, "MYFUNC") == 0 && n == 2 ? 0 : -1;
    };
    const Golden cases[] = {
        {"MYFUNC(1, 2)", "N1/0 N2/0 18 w:0 0"},
        {"#DECLARE LONG F(INT, LONG) : A.DLL\nF(1, 2)", "N1/0 N2/0 41 w:0 0"},
        // the declare table comes before the host resolver
        {"#DECLARE INT MYFUNC(INT, INT)\nMYFUNC(1, 2)", "N1/0 N2/0 41 w:1 0"},
        // LEN with one argument is the built-in
        {"LEN(1)", "N1/0 17 w:0 0"},
    };
    // The cases depend on their order, because declares stay in the shared compiler object. F
    // takes entry 0, so the MYFUNC declared later becomes entry 1, and the plain MYFUNC case has
    // to come before that declare to reach the resolver.
    check_all(c, cases, std::size(cases));
}

TEST(Bytecode, FieldsBindAtCompileTime) {
    TestEnvironment t;
    Compiling c;
    c.host.env = &t.env;
    const Golden cases[] = {
        {"CUST->NAME", "14 w:0 w:0 0"},
        {"ord.qty := 1", "14 w:1 w:0 N1/0 8 0"},
        {"ORD->NOTE", "14 w:1 w:1 0"},
        {"NAME", "33 n: n:NAME 0"},
    };
    check_all(c, cases, std::size(cases));
    EXPECT_EQ(c.state.numeric_field_flag, 0);
    ASSERT_EQ(c.compile("CUST->AGE + 1"), 0);
    EXPECT_EQ(c.state.numeric_field_flag, 1);

    c.state.key_expression_mode = 1;
    ASSERT_EQ(c.compile("NAME + 'x'"), 0);
    EXPECT_EQ(hex(c.code), hex(assemble("14 w:0 w:0 S'x' 1 0")));
    // in key expression mode text left over is an error
    EXPECT_EQ(c.compile("NAME AGE"), VDB_ERR_INDEX_EXPRESSION);
    EXPECT_EQ(c.compile("NAME  "), 0);
}

TEST(Bytecode, BufferFitsExactly) {
    Compiling c;
    ASSERT_EQ(c.compile("LEN('ab')"), 0);
    int length = static_cast<int>(c.code.size());
    EXPECT_EQ(c.compile("LEN('ab')", length), 0);
    EXPECT_EQ(c.compile("LEN('ab')", length - 1), VDB_ERR_CODE_FULL);
    EXPECT_EQ(vdb::error_context().count, length - 1);
}

TEST(Bytecode, SourcePointerStopsAtFirstTokenNotCompiled) {
    Compiling c;
    const char *src = "a + 1 ; b";
    ASSERT_EQ(c.compile(src), 0);
    EXPECT_STREQ(c.stop, "; b");
    const char *bad = "1 + )x";
    EXPECT_EQ(c.compile(bad), VDB_ERR_EXPRESSION);
    EXPECT_STREQ(c.stop, ")x");
    // inside a define value the caller gets the position of the defined name
    ASSERT_EQ(c.compile("#DEFINE TWO 1 2\n  TWO"), 0);
    EXPECT_STREQ(c.stop, "TWO");
}
