/*
 * Changes case and classifies characters by Windows-1252 rules, whatever the C locale is. The
 * rules are written once as small constexpr functions, which make_table runs over all 256 byte
 * values to build the upper and lower tables. The case calls then take one table lookup per byte,
 * and the text comparison goes through the same upper table. Bytes are converted to unsigned char
 * before they index a table, as a plain char above 0x7F may be negative.
 */
#include "platform/charset.h"

#include <cstring>

namespace vdb {
namespace {

// Latin-1 letters: 0xC0-0xDE upper case and 0xE0-0xFE lower case, except
// the multiplication and division signs. 0xDF (sharp s) has no upper case.
constexpr bool latin_upper(unsigned char u) { return u >= 0xC0 && u <= 0xDE && u != 0xD7; }
constexpr bool latin_lower(unsigned char u) { return u >= 0xE0 && u <= 0xFE && u != 0xF7; }

// The Windows-1252 letters outside Latin-1: S, OE and Z with caron or
// ligature (0x8A/0x9A, 0x8C/0x9C, 0x8E/0x9E) and Y with diaeresis
// (0x9F/0xFF).
constexpr unsigned char cp1252_upper(unsigned char u) {
    switch (u) {
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9E: return 0x8E;
    case 0xFF: return 0x9F;
    default: return u;
    }
}

// The exact inverse of cp1252_upper, so these four pairs survive a round trip.
constexpr unsigned char cp1252_lower(unsigned char u) {
    switch (u) {
    case 0x8A: return 0x9A;
    case 0x8C: return 0x9C;
    case 0x8E: return 0x9E;
    case 0x9F: return 0xFF;
    default: return u;
    }
}

constexpr unsigned char upper_of(unsigned char u) {
    if (u >= 'a' && u <= 'z') return static_cast<unsigned char>(u - 32);
    // Latin-1 pairs lie 32 apart, as in ASCII: 0xE9 becomes 0xC9. 0xFF is outside this range,
    // since 0xFF - 32 is 0xDF, a different letter; it falls through to the 0x9F pair.
    if (latin_lower(u)) return static_cast<unsigned char>(u - 32);
    return cp1252_upper(u);
}

constexpr unsigned char lower_of(unsigned char u) {
    if (u >= 'A' && u <= 'Z') return static_cast<unsigned char>(u + 32);
    if (latin_upper(u)) return static_cast<unsigned char>(u + 32);
    return cp1252_lower(u);
}

template <class Map>
constexpr std::array<unsigned char, 256> make_table(Map map) {
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = map(static_cast<unsigned char>(i));
    return t;
}

}  // namespace

namespace charset_detail {
// The header's extern declaration gives these constexpr tables external linkage. Being
// compile-time constants, they can be used by static initializers elsewhere.
constexpr std::array<unsigned char, 256> kUpper = make_table(upper_of);
constexpr std::array<unsigned char, 256> kLower = make_table(lower_of);
}  // namespace charset_detail

char *ansi_upper(char *text) {
    if (!text) return text;
    for (char *p = text; *p; ++p) *p = ansi_upper(*p);
    return text;
}

char *ansi_lower(char *text) {
    if (!text) return text;
    for (char *p = text; *p; ++p) *p = ansi_lower(*p);
    return text;
}

void ansi_upper(char *text, size_t count) {
    if (!text) return;
    // In and out may be the same block because each byte depends only on the byte at its own
    // index.
    ansi_upper_copy(text, text, count);
}

void ansi_lower(char *text, size_t count) {
    if (!text) return;
    ansi_lower_copy(text, text, count);
}

void ansi_upper_copy(const char *in, char *out, size_t count) {
    const unsigned char *t = charset_detail::kUpper.data();
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<char>(t[static_cast<unsigned char>(in[i])]);
}

void ansi_lower_copy(const char *in, char *out, size_t count) {
    const unsigned char *t = charset_detail::kLower.data();
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<char>(t[static_cast<unsigned char>(in[i])]);
}

bool is_alpha(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')) return true;
    if (u == 0xAA || u == 0xB5 || u == 0xBA) return true;  // ordinal a, micro, ordinal o
    if (u == 0x83 || u == 0x8A || u == 0x8C || u == 0x8E || u == 0x9A || u == 0x9C || u == 0x9E || u == 0x9F)
        return true;  // f with hook and the letters with caron, ligature or diaeresis
    // From 0xC0 up everything but the two signs is a letter, including 0xDF and 0xFF, which the
    // Latin-1 range tests above leave out.
    return u >= 0xC0 && u != 0xD7 && u != 0xF7;
}

bool is_alnum(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || is_alpha(c);
}

namespace text {

bool equal_ignoring_case(const char *a, const char *b) {
    if (!a) a = "";
    if (!b) b = "";
    for (; *a && *b; ++a, ++b)
        if (ansi_upper(*a) != ansi_upper(*b)) return false;
    // The loop ends when either text does; they are equal only if both are then at their NUL, so
    // "ab" and "abc" differ.
    return *a == *b;
}

void copy_cut(char *dst, size_t size, const char *src) {
    if (!dst || size == 0) return;
    // The search for the NUL stops at size - 1, so src need not be terminated within that length.
    // With size 4, "abcdef" becomes "abc".
    size_t n = src ? strnlen(src, size - 1) : 0;
    if (n) std::memcpy(dst, src, n);
    dst[n] = 0;
}

}  // namespace text
}  // namespace vdb
