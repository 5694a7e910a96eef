// Character classes of the expression language (Windows-1252 bytes).
#pragma once

#include <cstdint>
#include <cstring>

namespace vdb::expr {

inline bool is_blank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_name_start(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
inline bool is_operator_char(unsigned char c) {
    // strchr also finds the terminator, so without the zero test the end of the source would count
    // as an operator.
    return c != 0 && std::strchr("+-*/%^()#$[]{};|&~", c) != nullptr;
}
inline bool is_comparison_char(unsigned char c) {
    return c != 0 && std::strchr("><=!:", c) != nullptr;
}
// Characters that end a word; NUL, tab, line feed and carriage return too.
inline bool is_delimiter(unsigned char c) {
    if (c == 0 || c == '\t' || c == '\n' || c == '\r') return true;
    // The dot is left out on purpose of keeping "1.5" whole; copy_word stops at it only when
    // dot_ends is set.
    return std::strchr(" +-/*%^=()!<>,:;[]{}|&~", c) != nullptr;
}
inline constexpr unsigned char kGuillemetOpen = 171;
inline constexpr unsigned char kGuillemetClose = 187;
inline bool is_quote(unsigned char c) { return c == '"' || c == '\'' || c == kGuillemetOpen; }
inline unsigned char closing_quote(unsigned char c) {
    return c == kGuillemetOpen ? kGuillemetClose : c;
}

// Upper-casing of the Windows-1252 character set.
inline unsigned char upper_char(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
    // Accented small letters lie 32 above their capitals. 0xF7 is the division sign, and
    // subtracting 32 would turn it into the multiplication sign.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 32);
    // These four letters have capitals at other distances, such as 16 for 0x9A.
    switch (c) {
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9E: return 0x8E;
    case 0xFF: return 0x9F;
    default: return c;
    }
}

}  // namespace vdb::expr
