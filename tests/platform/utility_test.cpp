// The string and memory utility exports, as one table of cases per family.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "veldadb.h"

namespace {

// A field of width bytes from text (NULs included), with a guard after it.
struct Field {
    // The guard of '#' characters follows the field directly, so an operation that writes past its
    // width changes the text compared at the end.
    explicit Field(const std::string &bytes, size_t guard = 4) : data(bytes + std::string(guard, '#')) {}
    char *p() { return &data[0]; }
    std::string data;
};

}  // namespace

TEST(Utilities, Lengths) {
    EXPECT_EQ(_LSTRLEN("hello"), 5);
    EXPECT_EQ(_LSTRLEN(""), 0);
    EXPECT_EQ(_LSTRLEN(nullptr), 0);
    std::string big(70000, 'a');
    // 70000 does not fit in 16 bits, so this length needs the wider return type of _LLSTRLEN.
    EXPECT_EQ(_LLSTRLEN(big.c_str()), 70000u);
    // The result is the smaller of the count and the distance to the first NUL: 2 for a count of
    // 2, 3 when the text ends first.
    EXPECT_EQ(_LMEMLEN("abc", 2), 2);
    EXPECT_EQ(_LMEMLEN("abc", 10), 3);
    EXPECT_EQ(_LMEMLEN("ab\0cd", 5), 2);
}

TEST(Utilities, CopiesAndConcatenation) {
    struct Case {
        const char *source;
        uint16_t count;
        std::string expect;   // the destination's first 6 bytes afterwards
    } cases[] = {
        {"ABC", 3, std::string("ABC***", 6)},      // count reached: no NUL
        {"ABC", 4, std::string("ABC\0**", 6)},     // stops after the NUL
        {"ABC", 6, std::string("ABC\0**", 6)},
        {"ABC", 0, std::string("******", 6)},
        {"", 5, std::string("\0*****", 6)},
    };
    for (const Case &c : cases) {
        // The stars show which bytes were written. Unlike strncpy, the copy does not pad: "ABC"
        // with a count of 6 writes four bytes and leaves two stars.
        char dst[7] = "******";
        _LSTRNCPY(dst, c.source, c.count);
        EXPECT_EQ(std::string(dst, 6), c.expect) << c.source << "/" << c.count;
    }
    char dst[16] = "xxxxxxxxxxxxxxx";
    _LSTRCPY(dst, "ab");
    EXPECT_EQ(std::string(dst, 4), std::string("ab\0x", 4));
    _LSTRCAT(dst, "cd");
    EXPECT_STREQ(dst, "abcd");
    // A null source copies as an empty text.
    _LSTRCPY(dst, nullptr);
    EXPECT_STREQ(dst, "");
}

// The result is the difference of the first unequal characters, not just its sign. The end of a
// text counts as 0, so "ab" against "abc" gives -'c'. _LSTRICMP folds case to find that place but
// subtracts the characters as written: 99 - 68 = 31 for c and D.
TEST(Utilities, Comparisons) {
    struct Case {
        int16_t (*compare)(const char *, const char *);
        const char *a, *b;
        int16_t expect;
    } cases[] = {
        {_LSTRCMP, "abc", "abc", 0},
        {_LSTRCMP, "abc", "abd", 'c' - 'd'},
        {_LSTRCMP, "ab", "abc", -'c'},
        {_LSTRCMP, "\xE9", "a", static_cast<int16_t>(-23 - 'a')},   // signed characters
        {_LSTRICMP, "abc", "ABD", 31},                             // c minus D as they stand
        {_LSTRICMP, "Hello", "hELLO", 0},
        {_LSTRICMP, "\xE9t\xE9", "\xC9T\xC9", 0},                  // Latin-1 letters fold
        {_LSTRICMP, "abc", "ab", 'c'},
    };
    for (const Case &c : cases) EXPECT_EQ(c.compare(c.a, c.b), c.expect) << c.a << " vs " << c.b;

    unsigned char x[] = {1, 2, 0xF0}, y[] = {1, 2, 0x10};
    EXPECT_EQ(_LMEMCMP(x, y, 2), 0);
    // As unsigned bytes this is 240 - 16 = 224; signed bytes would give -32 and turn the order
    // round.
    EXPECT_EQ(_LMEMCMP(x, y, 3), 0xF0 - 0x10);  // unsigned bytes
    EXPECT_EQ(_LLMEMCMP(y, x, 3), 0x10 - 0xF0);
    EXPECT_EQ(_LMEMCMP(x, y, 0), 0);
}

TEST(Utilities, MemoryCopiesAndFills) {
    char buf[12] = "abcdefghij";
    _LMEMCPY(buf + 4, buf, 0);
    EXPECT_STREQ(buf, "abcdefghij");
    _LMEMCPY(buf, buf + 2, 4);      // toward lower addresses: a plain move
    EXPECT_STREQ(buf, "cdefefghij");
    std::strcpy(buf, "abcdefghij");
    // The copy runs byte by byte from the front, so each write feeds the next read and 'a' spreads
    // over indexes 1 to 5. A memmove would give "aabcdeghij" instead.
    _LLMEMCPY(buf + 1, buf, 5);     // toward higher ones: the first byte repeats
    EXPECT_STREQ(buf, "aaaaaaghij");
    FILL(buf, 3, '-');
    EXPECT_STREQ(buf, "---aaaghij");
    std::string big(70000, 'x');
    // The count of 69999 is beyond 16 bits and one short of the length, so a single 'x' has to
    // remain at the last index.
    LFILL(&big[0], 69999, 'y');
    EXPECT_EQ(big.find('x'), 69999u);
}

// CMPZER accepts zeros, blanks and NULs, and an empty field passes too; CMPSPC accepts blanks and
// NULs but not a '0'. The fields carry their length because some hold NULs.
TEST(Utilities, FieldTests) {
    struct Case {
        int16_t (*test)(const char *, uint16_t);
        std::string field;
        int16_t expect;
    } cases[] = {
        {CMPZER, "0 0", 1}, {CMPZER, "010", 0}, {CMPZER, std::string("0\0 ", 3), 1}, {CMPZER, "", 1},
        {CMPSPC, "   ", 1}, {CMPSPC, std::string(" \0 ", 3), 1}, {CMPSPC, " 0 ", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.test(c.field.data(), static_cast<uint16_t>(c.field.size())), c.expect) << c.field;
}

TEST(Utilities, FieldShaping) {
    struct Case {
        const char *what;
        std::string before;
        std::string after;     // the width bytes afterwards
        // Each lambda casts the width to the type its export takes, so one pointer type serves
        // them all.
        void (*op)(char *, size_t);
    } cases[] = {
        {"capblank", std::string("AB\0xy", 5), "AB   ", [](char *p, size_t w) { CAPBLANK(p, static_cast<uint32_t>(w)); }},
        {"capblank no NUL", "ABCDE", "ABCDE", [](char *p, size_t w) { CAPBLANK(p, static_cast<uint32_t>(w)); }},
        {"align zeros", std::string("12\0zz", 5), "00012", [](char *p, size_t w) { ALIGNRIGHT(p, static_cast<uint16_t>(w), '0'); }},
        {"align blanks", std::string("12\0zz", 5), "   12", [](char *p, size_t w) { ALIGNRIGHT(p, static_cast<uint16_t>(w), ' '); }},
        {"align leading blanks", "  7.5", "007.5", [](char *p, size_t w) { ALIGNRIGHT(p, static_cast<uint16_t>(w), '0'); }},
        {"align empty", std::string("\0abcd", 5), "*****", [](char *p, size_t w) { ALIGNRIGHT(p, static_cast<uint16_t>(w), '*'); }},
    };
    for (const Case &c : cases) {
        Field f(c.before);
        // The width is the full length of before, bytes after a NUL included. For "12" NUL "zz"
        // the text is two characters, so ALIGNRIGHT moves them to the end and puts three fill
        // characters in front, and the old zz is gone.
        c.op(f.p(), c.before.size());
        EXPECT_EQ(f.data, c.after + "####") << c.what;
    }
}

TEST(Utilities, StripBlank) {
    struct Case {
        const char *text;
        uint32_t length;
        const char *after;
    } cases[] = {{"  AB  ", 2, "AB"}, {"AB", 2, "AB"}, {"    ", 0, ""}, {"", 0, ""}, {" A B ", 3, "A B"}};
    for (const Case &c : cases) {
        char buf[16];
        std::strcpy(buf, c.text);
        // Blanks go from both ends in place, inner ones stay, and the new length is returned: " A
        // B " becomes "A B" with 3.
        EXPECT_EQ(STRIPBLANK(buf), c.length) << c.text;
        EXPECT_STREQ(buf, c.after);
    }
    EXPECT_EQ(STRIPBLANK(nullptr), 0u);
}
