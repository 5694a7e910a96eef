// Compile errors: the code each malformed source raises, and the message
// context that goes with it.
#include "compile_support.h"

#include <string>

#include "engine/error.h"
#include "sql/sql_area.h"

using namespace compiler_test;

// One compile state serves the whole table, so a case also fails if an earlier error leaves
// something behind that upsets the next source. A code of 0 marks odd-looking text that must
// compile.
TEST(CompileErrors, CodePerBadSource) {
    struct Case {
        std::string source;
        int16_t code;
    };
    // The length cases sit on both sides of the limit: 127 characters between the quotes or in a
    // name are accepted and 128 are not. For the number, "1" and 127 zeros make 128 digits. The
    // later cases go from brackets and argument counts to the placement of BREAK, LOCAL and
    // PARAMETERS and to the directives.
    const Case cases[] = {
        {"'abc", VDB_ERR_UNTERMINATED_STRING},
        {"\"abc' ", VDB_ERR_UNTERMINATED_STRING},
        {"'" + std::string(127, 'x') + "'", 0},
        {"'" + std::string(128, 'x') + "'", VDB_ERR_TOKEN_TOO_LONG},
        {std::string(127, 'A'), 0},
        {std::string(128, 'A'), VDB_ERR_TOKEN_TOO_LONG},
        {"1" + std::string(127, '0'), VDB_ERR_TOKEN_TOO_LONG},
        {"(1", VDB_ERR_PARENTHESIS},
        {"(1 + 2", VDB_ERR_PARENTHESIS},
        {"x[1", VDB_ERR_PARENTHESIS},
        {"IF(c, 1, 2)", VDB_ERR_PARENTHESIS},
        {"IF(c 1", VDB_ERR_PARENTHESIS},
        {"SUB('abc', 2)", VDB_ERR_UNKNOWN_FUNCTION},
        {"NOSUCH()", VDB_ERR_UNKNOWN_FUNCTION},
        {"NTOS(1, 2, 3, 4)", VDB_ERR_TOO_MANY_ARGUMENTS},
        {"NTOS()", VDB_ERR_TOO_FEW_ARGUMENTS},
        {"DTOC(1, 2, 3)", VDB_ERR_TOO_MANY_ARGUMENTS},
        {"DTOC()", VDB_ERR_TOO_FEW_ARGUMENTS},
        {"AT('a')", VDB_ERR_TOO_FEW_ARGUMENTS},
        {"LEN(1,)", VDB_ERR_EXPRESSION},
        {"LEN(1 2)", VDB_ERR_EXPRESSION},
        {"LEN(1,,2)", VDB_ERR_EXPRESSION},
        {")", VDB_ERR_EXPRESSION},
        {"1 +", VDB_ERR_EXPRESSION},
        {"- -1", VDB_ERR_EXPRESSION},
        {":", 0},           // an operator no rule accepts ends the text at once
        {"1 + :", VDB_ERR_EXPRESSION},
        {"BREAK", VDB_ERR_MISPLACED_BREAK},
        {"CONTINUE()", VDB_ERR_MISPLACED_BREAK},
        {"{BREAK}", VDB_ERR_MISPLACED_BREAK},
        {"WHILE (.T.) CONTINUE(1)", VDB_ERR_PARENTHESIS},
        {"WHILE (.T.) BREAK(1", VDB_ERR_PARENTHESIS},
        {"WHILE (.T. 1", VDB_ERR_PARENTHESIS},
        {"FOR (i := 1, 2 x", VDB_ERR_PARENTHESIS},
        {"FOR (;; x", VDB_ERR_PARENTHESIS},
        {"LOCAL(a)", VDB_ERR_MISPLACED_LOCAL},
        {"PARAMETERS(a)", VDB_ERR_MISPLACED_LOCAL},
        {"{LOCAL()}", VDB_ERR_TOO_FEW_ARGUMENTS},
        {"{LOCAL(1)}", VDB_ERR_PARENTHESIS},
        {"{LOCAL(a b)}", VDB_ERR_PARENTHESIS},
        {"{FUNCTION f(a) PARAMETERS(b)}", VDB_ERR_MISPLACED_LOCAL},
        {"{FUNCTION f(a) {PARAMETERS(b)}; 1}", VDB_ERR_MISPLACED_LOCAL},
        {"{FUNCTION 1}", VDB_ERR_EXPRESSION},
        {"{FUNCTION f 1}", VDB_ERR_EXPRESSION},
        // a loop outside the function body does not make BREAK legal inside it
        {"WHILE (.T.) {FUNCTION f() BREAK; 1}", VDB_ERR_MISPLACED_BREAK},
        {"{a", VDB_ERR_EXPRESSION},
        {"#INCLUDE 'no-such-file.prg'\n1", VDB_ERR_TEXT_FILE},
        {"#DEFINE", 0},
        {"#UNDEF NOTDEFINED\n1", 0},
    };
    Compiling c;
    for (const Case &k : cases) {
        EXPECT_EQ(c.compile(k.source.c_str()), k.code) << k.source;
    }
}

// For syntax errors file_name carries source text from the offending token onwards, while
// field_name carries the function concerned. In SUBSTRX(1) the bad token comes first, so the whole
// text appears.
TEST(CompileErrors, MessageContext) {
    Compiling c;
    ASSERT_EQ(c.compile("SUBSTRX(1)"), VDB_ERR_UNKNOWN_FUNCTION);
    EXPECT_STREQ(vdb::error_context().field_name, "SUBSTRX");
    EXPECT_STREQ(vdb::error_context().file_name, "SUBSTRX(1)");

    ASSERT_EQ(c.compile("NTOS(1, 2, 3, 4)"), VDB_ERR_TOO_MANY_ARGUMENTS);
    EXPECT_STREQ(vdb::error_context().field_name, "NTOS");

    // The text is a quote and 200 letters, 201 characters in all; the context keeps the first 64
    // of them.
    std::string long_text = "'" + std::string(200, 'y');
    ASSERT_EQ(c.compile(long_text.c_str()), VDB_ERR_TOKEN_TOO_LONG);
    EXPECT_EQ(std::string(vdb::error_context().file_name), long_text.substr(0, 64));

    ASSERT_EQ(c.compile("1 + (LEN(1 2))"), VDB_ERR_EXPRESSION);
    EXPECT_STREQ(vdb::error_context().index_name, "");

    // The bad token is not the first here, so the context begins at BREAK and drops "{ x; ".
    ASSERT_EQ(c.compile("{ x; BREAK }"), VDB_ERR_MISPLACED_BREAK);
    EXPECT_STREQ(vdb::error_context().file_name, "BREAK }");
}

TEST(CompileErrors, MissingFieldOfAKnownAlias) {
    TestEnvironment t;
    Compiling c;
    // The compiler can check alias and field names only against an environment. The host keeps a
    // bare pointer to it, so t is declared before c and outlives it.
    c.host.env = &t.env;
    ASSERT_EQ(c.compile("CUST->NOPE"), VDB_ERR_NO_SUCH_FIELD);
    EXPECT_STREQ(vdb::error_context().field_name, "NOPE");
    // Here file_name is the table of the alias, not a piece of the source as it is for syntax
    // errors.
    EXPECT_STREQ(vdb::error_context().file_name, "cust.dbf");
    // an SQL area's alias stays for run-time resolution
    t.env.area(1)->driver = std::make_unique<vdb::sql::SqlAreaDriver>();
    // ORD has no field NOPE either, so without the SQL driver set above this would be the same
    // error as for CUST. Instead both names go into the code as text: opcode 33, "ORD" and "NOPE"
    // each with its NUL, then the closing 0.
    ASSERT_EQ(c.compile("ORD->NOPE"), 0);
    EXPECT_EQ(hex(c.code), hex(assemble("33 n:ORD n:NOPE 0")));
}

// Every repeated opener nests one level deeper, so a parser that recursed freely would need
// thousands of stack frames. The test asks that compile comes back with an error code for
// parentheses, blocks and calls alike; the 3000 calls make a text of 12000 characters.
TEST(CompileErrors, HostileSourcesEndWithoutExhaustingTheStack) {
    Compiling c;
    std::string deep(5000, '(');
    EXPECT_EQ(c.compile(deep.c_str()), VDB_ERR_EXPRESSION);
    std::string blocks(5000, '{');
    EXPECT_EQ(c.compile(blocks.c_str()), VDB_ERR_EXPRESSION);
    std::string calls;
    for (int i = 0; i < 3000; ++i) calls += "LEN(";
    EXPECT_EQ(c.compile(calls.c_str()), VDB_ERR_EXPRESSION);
}
