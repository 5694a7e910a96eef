// Compile errors: the code each malformed source raises, and the message
// context that goes with it.
#include "compile_support.h"

#include <string>

#include "engine/error.h"
#include "sql/sql_area.h"

using namespace compiler_test;

TEST(CompileErrors, CodePerBadSource) {
    // The source is a std::string because the length cases are built by concatenation.
    struct Case {
        std::string source;
        int16_t code;
    };
    // The length limit is 127: a string or name of that size compiles, while 128 characters give
    // 535, as does a number of 128 digits. A missing closing bracket gives 502 and a missing
    // operand 104. For built-in functions, 518 means too few arguments and 519 too many, so NTOS()
    // and NTOS(1, 2, 3, 4) fall on either side of the accepted range.
    const Case cases[] = {
        {"'abc", 503},
        {"\"abc' ", 503},
        {"'" + std::string(127, 'x') + "'", 0},
        {"'" + std::string(128, 'x') + "'", 535},
        {std::string(127, 'A'), 0},
        {std::string(128, 'A'), 535},
        {"1" + std::string(127, '0'), 535},
        {"(1", 502},
        {"(1 + 2", 502},
        {"x[1", 502},
        {"IF(c, 1, 2)", 502},
        {"IF(c 1", 502},
        {"SUB('abc', 2)", 525},
        {"NOSUCH()", 525},
        {"NTOS(1, 2, 3, 4)", 519},
        {"NTOS()", 518},
        {"DTOC(1, 2, 3)", 519},
        {"DTOC()", 518},
        {"AT('a')", 518},
        {"LEN(1,)", 104},
        {"LEN(1 2)", 104},
        {"LEN(1,,2)", 104},
        {")", 104},
        {"1 +", 104},
        {"- -1", 104},
        {":", 0},           // an operator no rule accepts ends the text at once
        {"1 + :", 104},
        {"BREAK", 527},
        {"CONTINUE()", 527},
        {"{BREAK}", 527},
        {"WHILE (.T.) CONTINUE(1)", 502},
        {"WHILE (.T.) BREAK(1", 502},
        {"WHILE (.T. 1", 502},
        {"FOR (i := 1, 2 x", 502},
        {"FOR (;; x", 502},
        {"LOCAL(a)", 528},
        {"PARAMETERS(a)", 528},
        {"{LOCAL()}", 518},
        {"{LOCAL(1)}", 502},
        {"{LOCAL(a b)}", 502},
        {"{FUNCTION f(a) PARAMETERS(b)}", 528},
        {"{FUNCTION f(a) {PARAMETERS(b)}; 1}", 528},
        {"{FUNCTION 1}", 104},
        {"{FUNCTION f 1}", 104},
        // a loop outside the function body does not make BREAK legal inside it
        {"WHILE (.T.) {FUNCTION f() BREAK; 1}", 527},
        {"{a", 104},
        {"#INCLUDE 'no-such-file.prg'\n1", 100},
        {"#DEFINE", 0},
        {"#UNDEF NOTDEFINED\n1", 0},
    };
    // One state serves the whole table, so each compile must also recover from the error before
    // it.
    Compiling c;
    for (const Case &k : cases) {
        EXPECT_EQ(c.compile(k.source.c_str()), k.code) << k.source;
    }
}

TEST(CompileErrors, MessageContext) {
    Compiling c;
    ASSERT_EQ(c.compile("SUBSTRX(1)"), 525);
    // field_name carries the offending name, and file_name carries the source text from the point
    // of the error.
    EXPECT_STREQ(vdb::error_context().field_name, "SUBSTRX");
    EXPECT_STREQ(vdb::error_context().file_name, "SUBSTRX(1)");

    ASSERT_EQ(c.compile("NTOS(1, 2, 3, 4)"), 519);
    EXPECT_STREQ(vdb::error_context().field_name, "NTOS");

    // The quote is never closed, yet the length limit is hit first, so the code is 535 and not
    // 503. The context keeps only the first 64 characters of the text.
    std::string long_text = "'" + std::string(200, 'y');
    ASSERT_EQ(c.compile(long_text.c_str()), 535);
    EXPECT_EQ(std::string(vdb::error_context().file_name), long_text.substr(0, 64));

    ASSERT_EQ(c.compile("1 + (LEN(1 2))"), 104);
    EXPECT_STREQ(vdb::error_context().index_name, "");

    ASSERT_EQ(c.compile("{ x; BREAK }"), 527);
    // The context starts at the misplaced BREAK, not at the beginning of the source.
    EXPECT_STREQ(vdb::error_context().file_name, "BREAK }");
}

TEST(CompileErrors, MissingFieldOfAKnownAlias) {
    TestEnvironment t;
    Compiling c;
    c.host.env = &t.env;
    // The alias is found in the environment, so the missing field is already an error at compile
    // time, and the context names the table's file.
    ASSERT_EQ(c.compile("CUST->NOPE"), 66);
    EXPECT_STREQ(vdb::error_context().field_name, "NOPE");
    EXPECT_STREQ(vdb::error_context().file_name, "cust.dbf");
    // an SQL area's alias stays for run-time resolution
    t.env.area(1)->driver = std::make_unique<vdb::sql::SqlAreaDriver>();
    ASSERT_EQ(c.compile("ORD->NOPE"), 0);
    // Opcode 33 carries alias and field as text, which leaves the lookup to the run.
    EXPECT_EQ(hex(c.code), hex(assemble("33 n:ORD n:NOPE 0")));
}

TEST(CompileErrors, HostileSourcesEndWithoutExhaustingTheStack) {
    Compiling c;
    // The nesting must end in an ordinary error code, since a stack overflow would take down the
    // whole test run. Brackets, blocks and calls are tried separately.
    std::string deep(5000, '(');
    EXPECT_EQ(c.compile(deep.c_str()), 104);
    std::string blocks(5000, '{');
    EXPECT_EQ(c.compile(blocks.c_str()), 104);
    std::string calls;
    for (int i = 0; i < 3000; ++i) calls += "LEN(";
    EXPECT_EQ(c.compile(calls.c_str()), 104);
}
