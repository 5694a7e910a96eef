// Directives and define substitution, seen through the code they produce.
#include "support/scratch_dir.h"
#include "compile_support.h"

#include <fstream>
#include <string>
#include <unistd.h>

#include "expr/declare_table.h"
#include "expr/define_table.h"

using namespace compiler_test;

// One Compiling serves every step, so the define table carries over and the order of the steps
// matters. The values of X stack up as 10, 1, 2 regardless of the name's case, and the three
// #UNDEF steps peel them off one at a time until X compiles as an ordinary name.
TEST(Preprocess, DefinesSubstituteHideAndReturn) {
    Compiling c;
    struct Step {
        const char *source;
        const char *expected;
    };
    // Substitution works on text and adds no parentheses: V * 2 becomes 3 + 4 * 2, so the
    // multiplication (4) is emitted before the addition (1).
    const Step steps[] = {
        {"#DEFINE X 10\nX + 1", "N10/0 N1/0 1 0"},
        {"X", "N10/0 0"},                        // defines outlive the compile
        {"X(1)", nullptr},                       // a call of X, not a substitution
        {"#define x 1\n#DEFINE X 2\nX", "N2/0 0"},
        {"#UNDEF X\nX", "N1/0 0"},               // the earlier value is back
        {"#UNDEF X\nX", "N10/0 0"},
        {"#UNDEF X\nX", "33 n: n:X 0"},          // and now it is gone
        {"#DEFINE E\n1 + E 2", "N1/0 N2/0 1 0"}, // an empty value vanishes
        {"#DEFINE P 1 + \\ dropped\n   2\nP", "N1/0 N2/0 1 0"},
        {"#DEFINE OP +\n#DEFINE V 3 OP 4\nV * 2", "N3/0 N4/0 N2/0 4 1 0"},
        {"#DEFINE Q 5\nM->Q + Z->Q", "22 n:Q 33 n:Z n:Q 1 0"},  // alias names stay
        {"#DEFINE LOOP LOOP\nLOOP", "33 n: n:LOOP 0"},     // bounded self-reference
        {"#DEFINE TWICE TWICE TWICE\nTWICE", "33 n: n:TWICE 0"},
    };
    for (const Step &s : steps) {
        int16_t rc = c.compile(s.source);
        // A null expectation marks the step that must fail. X is still defined as 10 there, yet
        // the name before a parenthesis is looked up as a function.
        if (!s.expected) {
            EXPECT_EQ(rc, VDB_ERR_UNKNOWN_FUNCTION) << s.source;
            continue;
        }
        // Stops the whole test on failure, since later steps rely on the defines this one leaves
        // behind.
        ASSERT_EQ(rc, 0) << s.source;
        EXPECT_EQ(hex(c.code), hex(assemble(s.expected))) << s.source;
    }
}

// Drives the table functions directly, without a compile. Names match regardless of case, and
// define_add returns the index at which the name now stands.
TEST(Preprocess, DefineTableKeepsNamesSortedAndChained) {
    vdb::expr::CompileState s;
    using namespace vdb::expr;
    EXPECT_EQ(define_seek(s, "A"), -1);
    EXPECT_EQ(define_add(s, "beta", "2"), 0);
    // ALPHA sorts before beta, so it takes index 0 and moves beta to 1.
    EXPECT_EQ(define_add(s, "ALPHA", "1"), 0);
    EXPECT_EQ(define_add(s, "gamma", "3"), 2);
    int insert = -1;
    // A miss still reports where the name would go: "b" falls between ALPHA and beta, hence 1. A
    // prefix is no match.
    EXPECT_EQ(define_seek(s, "b", &insert), -1);
    EXPECT_EQ(insert, 1);
    EXPECT_EQ(define_seek(s, "Beta"), 1);
    // Adding a name again keeps its index and hides the older value, so the first delete below
    // uncovers "2" and the second removes the name.
    EXPECT_EQ(define_add(s, "BETA", "22"), 1);
    EXPECT_STREQ(s.defines[1].value, "22");
    define_delete(s, 1);
    EXPECT_STREQ(s.defines[1].value, "2");
    define_delete(s, 1);
    EXPECT_EQ(define_seek(s, "BETA"), -1);
    define_delete(s, 99);   // ignored
    EXPECT_EQ(s.defines.size(), 2u);
    // ALPHA and gamma already take two places, so the last two adds find the table full and must
    // leave its size unchanged.
    for (int i = 0; i < kMaxDefines; ++i) define_add(s, ("N" + std::to_string(i)).c_str(), "v");
    EXPECT_EQ(static_cast<int>(s.defines.size()), kMaxDefines);
    EXPECT_EQ(define_add(s, "ONE_MORE", "v"), -1);
    // 536 when a directive cannot add its define
    Compiling c;
    // Hands the full table to a compiling state, so one directive is enough to reach the limit.
    c.state.defines = std::move(s.defines);
    EXPECT_EQ(c.compile("#DEFINE ONE_MORE 1\n1"), VDB_ERR_DEFINES_FULL);
    define_free_all(c.state);
    EXPECT_TRUE(c.state.defines.empty());
}

TEST(Preprocess, DeclareDirectives) {
    Compiling c;
    ASSERT_EQ(c.compile("#DECLARE double* G(STRING s, INT* a) : mylib @ 12;\n"
                        "#declare VOID H(VOID)\n"
                        "#DECLARE INT G(INT, INT)\n"     // same name and count: ignored
                        "#DECLARE INT G(INT)\n"          // another count: kept
                        "1"),
              0);
    // A reference to the live table, so the size checks below see what each later compile does to
    // it.
    const auto &d = c.state.declares;
    ASSERT_EQ(d.size(), 3u);
    // malformed forms add nothing; the text goes on where the form broke off
    const char *malformed[] = {
        "#DECLARE LONG BAD(INT, ) : A.DLL", "#DECLARE WORD BAD(INT)", "#DECLARE INT BAD INT",
        "#DECLARE INT BAD(VOID, INT)",     "#DECLARE INT BAD(INT",   "#DECLARE",
    };
    // The result code is left unchecked because it depends on the text remaining after the broken
    // form; what counts is that the table does not grow.
    for (const char *m : malformed) {
        c.compile(m);
        EXPECT_EQ(d.size(), 3u) << m;
    }
    ASSERT_EQ(c.compile("#DECLARE INT BAD(INT X Y)"), 0);   // ends before Y
    EXPECT_EQ(hex(c.code), hex(assemble("33 n: n:Y 0")));
    EXPECT_STREQ(d[0].name, "G");
    EXPECT_STREQ(d[0].library, "MYLIB");
    EXPECT_STREQ(d[0].procedure, "12");
    EXPECT_EQ(d[0].ordinal, 12);
    // The cast matters if the field is signed: 0xC010 would then read as negative and never
    // compare equal. Both pointer types here carry the 0xC000 bits, while STRING does not.
    EXPECT_EQ(static_cast<uint16_t>(d[0].result_type), 0xC010);
    EXPECT_EQ(d[0].param_count, 2);
    EXPECT_EQ(d[0].param_types[0], 0x0020);
    EXPECT_EQ(static_cast<uint16_t>(d[0].param_types[1]), 0xC002);
    EXPECT_STREQ(d[1].name, "H");
    // A lone VOID means no parameters; next to another parameter it makes the form malformed, as
    // in the list above.
    EXPECT_EQ(d[1].param_count, 0);
    EXPECT_STREQ(d[1].library, "MYLIB");   // inherited from the entry before
    EXPECT_STREQ(d[1].procedure, "H");
    EXPECT_EQ(d[2].param_count, 1);
    // Lookup needs both the name, in either case, and the parameter count. Entry 0 is the G with
    // two parameters, entry 2 the one with a single parameter.
    EXPECT_EQ(vdb::expr::declare_seek(c.state, "g", 1), 2);
    EXPECT_EQ(vdb::expr::declare_seek(c.state, "G", 3), -1);
    // The argument count selects the declaration, and the call carries its table index, w:2.
    ASSERT_EQ(c.compile("G(1)"), 0);
    EXPECT_EQ(hex(c.code), hex(assemble("N1/0 41 w:2 0")));
}

TEST(Preprocess, IncludeCompilesTheFileInPlace) {
    vdb::test::ScratchDir dir("vdb_include");
    ASSERT_TRUE(dir.ok());
    std::string path = dir / "defs.h";
    vdb::test::write_file(path, "/* shared */\n#DEFINE SEVEN 7\n1; 2\n");
    Compiling c;
    std::string src = "#include '" + path + "'\nSEVEN";
    ASSERT_EQ(c.compile(src.c_str()), 0);
    EXPECT_EQ(hex(c.code), hex(assemble("N1/0 N2/0 N7/0 0")));
    // Text after the closing bracket continues the file's last expression: the file ends in 2, so
    // "- 1" subtracts from that 2.
    src = "#INCLUDE <" + path + "> - 1";
    ASSERT_EQ(c.compile(src.c_str()), 0);
    EXPECT_EQ(hex(c.code), hex(assemble("N1/0 N2/0 N1/0 3 0")));

    // an error inside the file ends the outer compile with its code
    vdb::test::write_file(path, "1 + \n (2");
    src = "#INCLUDE \"" + path + "\"\n3";
    EXPECT_EQ(c.compile(src.c_str()), VDB_ERR_PARENTHESIS);
    // The line left after the error is that of the directive in the outer text, although the open
    // parenthesis stands on the file's second line.
    EXPECT_EQ(vdb::expr::current_line_ref(), 1);

    // a file that includes itself stops at the depth bound
    vdb::test::write_file(path, "#INCLUDE '" + path + "'\n");
    src = "#INCLUDE '" + path + "'";
    EXPECT_EQ(c.compile(src.c_str()), VDB_ERR_EXPRESSION);
}

TEST(Preprocess, LineCountFollowsTheSource) {
    Compiling c;
    EXPECT_EQ(c.compile("1 +\n/* a\ncomment */\n'two\nlines' + \n)"), VDB_ERR_EXPRESSION);
    EXPECT_EQ(vdb::expr::current_line_ref(), 6);
}
