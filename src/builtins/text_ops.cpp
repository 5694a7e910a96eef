/*
 * Works on buffers and lengths supplied by the caller and keeps no state beyond one constant
 * lookup table. Numeric arguments are narrowed first, then the slice functions turn one-based
 * positions into a zero-based offset and length or an error code. The byte transforms write one
 * output byte per input byte and add no NUL.
 */
#include "builtins/text_ops.h"
#include "veldadb/errors.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/charset.h"

namespace vdb::builtins {

int32_t to_int32(double v) {
    if (std::isnan(v)) return 0;
    double t = std::trunc(v);
    // Limits are tested before the cast because converting an out-of-range double is undefined;
    // infinities saturate here too.
    if (t >= 2147483647.0) return INT32_MAX;
    if (t <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(t);
}

int16_t to_int16(double v) {
    // Only the low 16 bits survive: 40000 becomes -25536, and 1e10 saturates to INT32_MAX and then
    // becomes -1.
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(to_int32(v)) & 0xFFFFu));
}

Slice substr_from(int32_t len, int start) {
    int32_t a = static_cast<int32_t>(start) - 1;
    if (a < 0) return {VDB_ERR_RANGE, 0, 0};
    int32_t rest = len - a;
    // Starting one past the end is allowed: with len 3, start 4 gives an empty slice and start 5
    // the error.
    if (rest < 0) return {VDB_ERR_SUBSTR_OUT_OF_STRING, 0, 0};
    return {0, a, rest};
}

Slice substr_count(int32_t len, int start, int count) {
    int32_t a = static_cast<int32_t>(start) - 1;
    if (a < 0 || count < 0) return {VDB_ERR_RANGE, 0, 0};
    // The sum is taken in 64 bits so a large count cannot overflow.
    if (static_cast<int64_t>(a) + count > len) return {VDB_ERR_SUBSTR_OUT_OF_STRING, 0, 0};
    return {0, a, count};
}

int32_t find_bytes(const char *needle, int32_t needle_len, const char *hay, int32_t hay_len) {
    if (needle_len <= 0) return 1;
    // A needle longer than hay makes the bound zero or negative, so nothing is compared.
    for (int32_t i = 0; i < hay_len - needle_len + 1; ++i)
        if (std::memcmp(hay + i, needle, static_cast<size_t>(needle_len)) == 0) return i + 1;
    return 0;
}

int32_t trimmed_length(const char *s, int32_t len) {
    while (len > 0 && s[len - 1] == ' ') --len;
    return len < 0 ? 0 : len;
}

int32_t leading_spaces(const char *s, int32_t len) {
    int32_t i = 0;
    while (i < len && s[i] == ' ') ++i;
    return i;
}

void descend_bytes(const char *in, char *out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        unsigned b = static_cast<unsigned char>(in[i]);
        // 1 and 255 swap, 0 stays 0, and a second pass restores the input.
        out[i] = static_cast<char>((256u - b) & 0xFFu);
    }
}

void first_up(const char *in, char *out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        bool after_word_char = i > 0 && is_alnum(in[i - 1]);
        out[i] = after_word_char ? ansi_lower(in[i]) : ansi_upper(in[i]);
    }
}

namespace {

struct StripTable {
    unsigned char map[256];
    // Starts as the identity, so bytes outside the ranges below, such as 0xC6, pass through
    // unchanged.
    constexpr StripTable() : map() {
        for (int i = 0; i < 256; ++i) map[i] = static_cast<unsigned char>(i);
        auto range = [this](int lo, int hi, char to) {
            for (int i = lo; i <= hi; ++i) map[i] = static_cast<unsigned char>(to);
        };
        range(0xC0, 0xC5, 'A');
        range(0xC7, 0xC7, 'C');
        range(0xC8, 0xCB, 'E');
        range(0xCC, 0xCF, 'I');
        range(0xD1, 0xD1, 'N');
        range(0xD2, 0xD6, 'O');
        range(0xD8, 0xD8, 'O');
        range(0xD9, 0xDC, 'U');
        range(0xE0, 0xE5, 'a');
        range(0xE7, 0xE7, 'c');
        range(0xE8, 0xEB, 'e');
        range(0xEC, 0xEF, 'i');
        range(0xF1, 0xF1, 'n');
        range(0xF2, 0xF6, 'o');
        range(0xF8, 0xF8, 'o');
        range(0xF9, 0xFC, 'u');
        range(0xFF, 0xFF, 'y');
    }
};

constexpr StripTable kStripTable;

}  // namespace

unsigned char strip_foreign_byte(unsigned char b) { return kStripTable.map[b]; }

void strip_foreign(const char *in, char *out, size_t n) {
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<char>(strip_foreign_byte(static_cast<unsigned char>(in[i])));
}

size_t format_hex(int32_t v, char *out) {
    // Nine bytes hold eight digits and the NUL; -1 gives ffffffff.
    int n = std::snprintf(out, 9, "%x", static_cast<unsigned>(static_cast<uint32_t>(v)));
    return n < 0 ? 0 : static_cast<size_t>(n);
}

NumberShape shape_of_number(bool field_reference, int32_t field_length, int decimals) {
    // Two decimals give width 13: ten places, the point and two digits.
    if (field_reference) return {static_cast<int>(field_length), decimals};
    return {decimals == 0 ? 10 : decimals + 11, decimals};
}

}  // namespace vdb::builtins
