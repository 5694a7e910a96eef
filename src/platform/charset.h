// Windows-1252 character rules (AnsiUpper, AnsiLower, IsCharAlphaNumeric):
// ASCII plus the Latin-1 letters, independent of the C library's locale.
#pragma once

#include <array>
#include <cstddef>

namespace vdb {

namespace charset_detail {
// 256-byte case tables built from the rules in charset.cpp.
extern const std::array<unsigned char, 256> kUpper;
extern const std::array<unsigned char, 256> kLower;
}  // namespace charset_detail

inline char ansi_upper(char c) {
    return static_cast<char>(charset_detail::kUpper[static_cast<unsigned char>(c)]);
}
inline char ansi_lower(char c) {
    return static_cast<char>(charset_detail::kLower[static_cast<unsigned char>(c)]);
}
// In place over a NUL-terminated text; returns the text.
char *ansi_upper(char *text);
char *ansi_lower(char *text);
// In place over count bytes (a NUL does not stop it).
void ansi_upper(char *text, size_t count);
void ansi_lower(char *text, size_t count);
// Case-changed copy of count bytes of in into out (the ranges may be the same).
void ansi_upper_copy(const char *in, char *out, size_t count);
void ansi_lower_copy(const char *in, char *out, size_t count);
bool is_alpha(char c);
bool is_alnum(char c);
namespace text {
// Two NUL-terminated texts are equal after upper-casing (null counts as "").
bool equal_ignoring_case(const char *a, const char *b);

// Copies at most size - 1 characters of src (null counts as "") and a NUL
// into dst; nothing when dst is null or size is 0.
void copy_cut(char *dst, size_t size, const char *src);
}  // namespace text

}  // namespace vdb
