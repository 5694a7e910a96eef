// Operators and their type rules, from source text to the delivered value.
#include "runtime_support.h"

namespace {

// Which fields count depends on rc and type: an error case uses rc alone, a number ignores bytes,
// and the other types ignore number and decimals.
struct Case {
    const char *text;
    int16_t rc;         // expected execute (or compile) result
    char type;          // expected result type when rc is 0
    const char *bytes;  // expected bytes for C, L and D results
    double number;      // expected value for R results
    int decimals;
};

// A failed ASSERT leaves only this function, so the caller's loop goes on with the next case, and
// the trace names the expression that failed.
void check(rt::Parser &p, const Case &c) {
    SCOPED_TRACE(c.text);
    rt::Value v = p.eval(c.text);
    ASSERT_EQ(v.rc, c.rc);
    if (c.rc) return;
    EXPECT_EQ(v.type, c.type);
    if (c.type == 'R') {
        EXPECT_EQ(v.length, 8u);
        EXPECT_DOUBLE_EQ(v.number(), c.number);
        EXPECT_EQ(v.decimals, c.decimals);
    } else {
        // The expected text is measured with strlen, so a case cannot hold a NUL byte.
        EXPECT_EQ(v.bytes, std::string(c.bytes));
        EXPECT_EQ(v.length, std::strlen(c.bytes));
    }
}

// Minus drops the trailing blanks of its left operand before joining, while plus keeps them.
// Equality ignores trailing blanks but not case. The $ operator looks for the left string inside
// the right one, and the empty string is found there too. Mixing types gives 507.
const Case kStringCases[] = {
    {"'ab  ' - 'c'", 0, 'C', "abc", 0, 0},
    {"'ab  ' + 'c'", 0, 'C', "ab  c", 0, 0},
    {"'' + ''", 0, 'C', "", 0, 0},
    {"'abc' = 'abc   '", 0, 'L', "T", 0, 0},
    {"'abc' = 'abd'", 0, 'L', "F", 0, 0},
    {"'b' > 'abc'", 0, 'L', "T", 0, 0},
    {"'abc' = 'ABC'", 0, 'L', "F", 0, 0},
    {"'abc x' > 'abc'", 0, 'L', "T", 0, 0},
    {"'abc' < 'abc x'", 0, 'L', "T", 0, 0},
    {"'' $ 'abc'", 0, 'L', "T", 0, 0},
    {"'bc' $ 'abc'", 0, 'L', "T", 0, 0},
    {"'abcd' $ 'abc'", 0, 'L', "F", 0, 0},
    {"'B' $ 'abc'", 0, 'L', "F", 0, 0},
    {"1 $ 'abc'", 507, 0, "", 0, 0},
    {"'a' * 2", 507, 0, "", 0, 0},
    {"1 + 'a'", 507, 0, "", 0, 0},
};

// A product adds the decimals of its operands (2 + 1 = 3), and a sum takes the larger count.
// Decimals do not round the value: 10.5 / 4 reports 1 but stays 2.625. Dividing by zero yields 0,
// and a remainder follows the sign of the left operand. Unary minus binds before **, so -2 ** 2 is
// 4, and 2 ** 3 ** 2 yields 8 because only the first power counts. Bit operators work on integers,
// cutting 7.9 to 7. Shifting left by 33 gives 0, while -8 >> 40 fills with the sign and gives -1.
const Case kNumberCases[] = {
    {"1 = 1.0", 0, 'L', "T", 0, 0},
    {"2 <= 2", 0, 'L', "T", 0, 0},
    {"3 <= 2", 0, 'L', "F", 0, 0},
    {"10 / 0", 0, 'R', "", 0, 0},
    {"10 % 0", 0, 'R', "", 0, 0},
    {"-7 % 3", 0, 'R', "", -1, 0},
    {"2.50 * 1.5", 0, 'R', "", 3.75, 3},
    {"1.5 + 2.25", 0, 'R', "", 3.75, 2},
    {"1.5 - 2.25", 0, 'R', "", -0.75, 2},
    {"10.5 / 4", 0, 'R', "", 2.625, 1},
    {"-(1.25)", 0, 'R', "", -1.25, 2},
    {"2 ** 10", 0, 'R', "", 1024, 0},
    {"2 ** 3 ** 2", 0, 'R', "", 8, 0},
    {"-2 ** 2", 0, 'R', "", 4, 0},
    {"(0 - 8) ** 0.5", 0, 'R', "", 0, 0},
    {"1 << 4", 0, 'R', "", 16, 0},
    {"1 << 33", 0, 'R', "", 0, 0},
    {"-8 >> 1", 0, 'R', "", -4, 0},
    {"-8 >> 40", 0, 'R', "", -1, 0},
    {"6 & 3", 0, 'R', "", 2, 0},
    {"6 | 3", 0, 'R', "", 7, 0},
    {"6 ^ 3", 0, 'R', "", 5, 0},
    {"~0", 0, 'R', "", -1, 0},
    {"7.9 & 3", 0, 'R', "", 3, 0},
};

// Logicals cannot be compared with =, and the left side of .OR. must be logical even if the right
// side would decide. A false IF without ELSE yields an empty string.
const Case kLogicalCases[] = {
    {".T. .AND. .F.", 0, 'L', "F", 0, 0},
    {".F. .OR. .T.", 0, 'L', "T", 0, 0},
    {"!.T.", 0, 'L', "F", 0, 0},
    {".NOT. .F.", 0, 'L', "T", 0, 0},
    // Both sides are evaluated; the right side's type is checked only when
    // it decides the result.
    {".F. .AND. 5", 0, 'L', "F", 0, 0},
    {".T. .OR. 'x'", 0, 'L', "T", 0, 0},
    {".T. .AND. 5", 507, 0, "", 0, 0},
    {"5 .OR. .T.", 507, 0, "", 0, 0},
    {".T. = .T.", 507, 0, "", 0, 0},
    {"!5", 507, 0, "", 0, 0},
    {"IF (.F.) 1", 0, 'C', "", 0, 0},
    {"IF (1 < 2) 'yes' ELSE 'no'", 0, 'C', "yes", 0, 0},
    {"IF ('x') 1", 507, 0, "", 0, 0},
};

// A date minus a date is a number of days, 29 across February 2024. A number may be added from
// either side, but subtracting a date from a number gives 507. Fractions are cut, so 1.9 adds one
// day.
const Case kDateCases[] = {
    {"STOD('20240131') + 1", 0, 'D', "20240201", 0, 0},
    {"1 + STOD('20240131')", 0, 'D', "20240201", 0, 0},
    {"STOD('20240101') - 1", 0, 'D', "20231231", 0, 0},
    {"STOD('20240301') - STOD('20240201')", 0, 'R', "", 29, 0},
    // The day count is cut to 16 bits: 70000 adds 4464 days.
    {"STOD('20240115') + 70000", 0, 'D', "20360405", 0, 0},
    {"STOD('20240115') + 1.9", 0, 'D', "20240116", 0, 0},
    {"STOD('20240102') > STOD('20240101')", 0, 'L', "T", 0, 0},
    {"1 - STOD('20240101')", 507, 0, "", 0, 0},
    {"STOD('20240101') = '20240101'", 507, 0, "", 0, 0},
};

TEST(Expressions, Strings) {
    rt::QuietUi quiet;
    // All cases share one parser, so a failing expression must leave it usable for the next.
    rt::Parser p;
    for (const Case &c : kStringCases) check(p, c);
}

TEST(Expressions, Numbers) {
    rt::QuietUi quiet;
    rt::Parser p;
    for (const Case &c : kNumberCases) check(p, c);
}

TEST(Expressions, Logicals) {
    rt::QuietUi quiet;
    rt::Parser p;
    for (const Case &c : kLogicalCases) check(p, c);
}

TEST(Expressions, Dates) {
    rt::QuietUi quiet;
    rt::Parser p;
    for (const Case &c : kDateCases) check(p, c);
}

// Names and references that fail at run time, each with its code.
TEST(Expressions, ReferenceErrors) {
    rt::QuietUi quiet;
    rt::Parser p;
    // Array indexes start at 1: 0, an index past the last element and any index into an empty
    // array give 522. Indexing a string gives 526 instead. The last case shows that a valid index
    // still works.
    const Case cases[] = {
        {"NOSUCHNAME", 513, 0, "", 0, 0},
        {"NOALIAS->NAME", 504, 0, "", 0, 0},
        {"{a := ARRAY(1, 2, 3); a[4]}", 522, 0, "", 0, 0},
        {"{a := ARRAY(1, 2); a[0]}", 522, 0, "", 0, 0},
        {"{e := ARRAY(); e[1]}", 522, 0, "", 0, 0},
        {"{s := 'abc'; s[1]}", 526, 0, "", 0, 0},
        {"{a := ARRAY(1, 'b', 3); a[2]}", 0, 'C', "b", 0, 0},
    };
    for (const Case &c : cases) check(p, c);
    EXPECT_GT(rt::QuietUi::messages, 0);
}

}  // namespace
