// Byte-level logic of the string and number built-ins, kept apart from the
// value stack so that it can be used and checked on plain buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vdb::builtins {

// A number used as a count, position, width, character code or area number:
// truncated toward zero, then taken as a signed 16-bit value. Values outside
// the 32-bit range saturate first; NaN counts as 0.
int16_t to_int16(double v);
// The same truncation kept at 32 bits (HEXA).
int32_t to_int32(double v);

// A slice of a string: offset into it and length, or an error code.
struct Slice {
    int16_t error;  // 0, 520 or 522
    int32_t offset;
    int32_t length;
};
// SUBSTR(s, start) over a string of length len.
Slice substr_from(int32_t len, int start);
// SUBSTR(s, start, count): no clipping, reaching past the end is 520.
Slice substr_count(int32_t len, int start, int count);

// 1-based position of the first occurrence of needle in hay, 0 when none;
// an empty needle is found at once.
int32_t find_bytes(const char *needle, int32_t needle_len, const char *hay, int32_t hay_len);

// Length of s without trailing, resp. the count of leading, spaces (32 only).
int32_t trimmed_length(const char *s, int32_t len);
int32_t leading_spaces(const char *s, int32_t len);

// Each byte b becomes (256 - b) mod 256, so ascending order becomes descending.
void descend_bytes(const char *in, char *out, size_t n);

// First letter of each word upper case, the rest lower case (Windows-1252).
void first_up(const char *in, char *out, size_t n);

// Accented Latin-1 letters replaced by their base letter.
void strip_foreign(const char *in, char *out, size_t n);
unsigned char strip_foreign_byte(unsigned char b);

// "%lx" of v as unsigned 32 bits into out (at least 9 bytes); returns the length.
size_t format_hex(int32_t v, char *out);

// Width and decimals for NTOS, NTOC and STR.
struct NumberShape {
    int width;
    int decimals;
};
// One argument: a field reference keeps the field's length; otherwise 10
// without decimals and decimals + 11 with them.
NumberShape shape_of_number(bool field_reference, int32_t field_length, int decimals);

}  // namespace vdb::builtins
