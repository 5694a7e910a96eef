// The byte-level logic behind the string built-ins.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "builtins/text_ops.h"

namespace vb = vdb::builtins;

// Fractions are cut toward zero and the count keeps the low 16 bits, so 32768.0 wraps to -32768
// and 65537.0 to 1. The -1 for 1e300 agrees with a 32-bit step that saturates first: the low half
// of INT32_MAX is 0xFFFF.
TEST(TextOps, NumbersBecomeSigned16BitCounts) {
    struct Case { double in; int16_t out; };
    const Case cases[] = {
        {2.9, 2}, {-2.9, -2}, {0.0, 0}, {32767.0, 32767}, {32768.0, -32768},
        {65537.0, 1}, {-1.0, -1}, {1e300, -1}, {NAN, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(vb::to_int16(c.in), c.out) << c.in;
    EXPECT_EQ(vb::to_int32(4294967295.0), INT32_MAX);
    EXPECT_EQ(vb::to_int32(-7.5), -7);
}

// Starts count from 1 over a text of 3 bytes. Start 4, just past the end, still gives an empty
// slice, while start 5 is error 520. A count that reaches past the end is also 520 and is not
// shortened: 3,2 would need a fourth byte. Starts below 1 and negative counts give 522.
TEST(TextOps, SubstrRanges) {
    struct Case { int start; int count; int16_t error; int32_t offset; int32_t length; };
    // count -1 in the table means the two-argument form
    const Case cases[] = {
        {1, -1, 0, 0, 3},   {3, -1, 0, 2, 1},  {4, -1, 0, 3, 0},  {5, -1, 520, 0, 0},
        {0, -1, 522, 0, 0}, {-4, -1, 522, 0, 0},
        {2, 2, 0, 1, 2},    {3, 2, 520, 0, 0}, {2, 5, 520, 0, 0}, {0, 1, 522, 0, 0},
        {1, 0, 0, 0, 0},    {4, 0, 0, 3, 0},   {1, -2, 522, 0, 0}, {5, 0, 520, 0, 0},
    };
    for (const auto &c : cases) {
        vb::Slice s = c.count == -1 ? vb::substr_from(3, c.start) : vb::substr_count(3, c.start, c.count);
        EXPECT_EQ(s.error, c.error) << c.start << "," << c.count;
        // On an error the offset and length columns are fillers, so they are not compared.
        if (!c.error) {
            EXPECT_EQ(s.offset, c.offset) << c.start << "," << c.count;
            EXPECT_EQ(s.length, c.length) << c.start << "," << c.count;
        }
    }
}

// The result is the 1-based position of the first match, or 0 for none. An empty pattern is found
// at 1 even in an empty text. The last row builds its strings with explicit lengths so that the
// NUL byte is part of the search.
TEST(TextOps, FindBytes) {
    struct Case { std::string t, s; int32_t at; };
    const Case cases[] = {
        {"", "abc", 1}, {"abcd", "abc", 0}, {"c", "abc", 3}, {"bc", "abcbc", 2},
        {"x", "", 0}, {"", "", 1}, {"abc", "abc", 1}, {std::string("\0b", 2), std::string("a\0b", 3), 2},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vb::find_bytes(c.t.data(), int32_t(c.t.size()), c.s.data(), int32_t(c.s.size())), c.at)
            << c.t << " in " << c.s;
}

TEST(TextOps, TrimOnlyBlanks) {
    EXPECT_EQ(vb::trimmed_length("ab  ", 4), 2);
    EXPECT_EQ(vb::trimmed_length("ab\t", 3), 3);
    EXPECT_EQ(vb::trimmed_length("   ", 3), 0);
    EXPECT_EQ(vb::leading_spaces("  a ", 4), 2);
    EXPECT_EQ(vb::leading_spaces("\ta", 2), 0);
    EXPECT_EQ(vb::leading_spaces("  ", 2), 2);
}

// Each output byte is 256 minus the input byte, modulo 256: 'A' (0x41) becomes 0xBF and 'B'
// becomes 0xBE, so their order flips. Zero maps to itself and stays the lowest byte.
TEST(TextOps, DescendReversesByteOrder) {
    const char in[] = {'A', 'B', 0, char(1), char(0xFF)};
    char out[5];
    vb::descend_bytes(in, out, 5);
    const unsigned char want[] = {0xBF, 0xBE, 0x00, 0xFF, 0x01};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(static_cast<unsigned char>(out[i]), want[i]) << i;
}

// A blank, apostrophe or hyphen starts a new word, but a digit does not: the "b" in "a1b" stays
// small.
TEST(TextOps, FirstUp) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"JOHN o'BRIEN-SMITH", "John O'Brien-Smith"},
        {"a1b c", "A1b C"},
        {"\xE9LAN \xC9T\xC9", "\xC9lan \xC9t\xE9"},  // Latin-1 letters count as letters
        {" x", " X"},
    };
    for (const auto &c : cases) {
        std::string out(c.in.size(), '?');
        vb::first_up(c.in.data(), out.data(), c.in.size());
        EXPECT_EQ(out, c.out);
    }
}

TEST(TextOps, StripForeignTable) {
    struct Case { unsigned char in; char out; };
    const Case mapped[] = {
        {0xC0, 'A'}, {0xC5, 'A'}, {0xC7, 'C'}, {0xC8, 'E'}, {0xCF, 'I'}, {0xD1, 'N'}, {0xD2, 'O'},
        {0xD6, 'O'}, {0xD8, 'O'}, {0xD9, 'U'}, {0xDC, 'U'}, {0xE0, 'a'}, {0xE3, 'a'}, {0xE7, 'c'},
        {0xEB, 'e'}, {0xEC, 'i'}, {0xF1, 'n'}, {0xF6, 'o'}, {0xF8, 'o'}, {0xFC, 'u'}, {0xFF, 'y'},
    };
    for (const auto &c : mapped) EXPECT_EQ(vb::strip_foreign_byte(c.in), static_cast<unsigned char>(c.out)) << int(c.in);
    const unsigned char kept[] = {0xC6, 0xD0, 0xD7, 0xDD, 0xDE, 0xDF, 0xE6, 0xF0, 0xF7, 0xFD, 0xFE, 'A', 0x00, 0xBF};
    for (unsigned char b : kept) EXPECT_EQ(vb::strip_foreign_byte(b), b) << int(b);
}

// Hex digits carry no leading zeros, and negative values show their 32-bit two's complement, so 8
// digits is the longest text.
TEST(TextOps, HexAndNumberShape) {
    char buf[9];
    struct Case { int32_t v; const char *text; };
    const Case cases[] = {{255, "ff"}, {-1, "ffffffff"}, {0, "0"}, {INT32_MIN, "80000000"}};
    for (const auto &c : cases) {
        size_t n = vb::format_hex(c.v, buf);
        EXPECT_EQ(std::string(buf, n), c.text);
    }
    EXPECT_EQ(vb::shape_of_number(false, 8, 0).width, 10);
    EXPECT_EQ(vb::shape_of_number(false, 8, 2).width, 13);
    EXPECT_EQ(vb::shape_of_number(true, 8, 2).width, 8);
    EXPECT_EQ(vb::shape_of_number(true, 8, 2).decimals, 2);
}
