// Conversion between the engine's Windows-1252 bytes and the terminal's UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace vdbtool {

// Windows-1252 bytes to UTF-8. Bytes with no character (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) are shown as U+FFFD.
std::string cp1252_to_utf8(std::string_view in);

// When `in` is valid UTF-8 that contains non-ASCII characters, converts it
// to Windows-1252; a character without a Windows-1252 form is an error
// (returns false and names it in `error`). Text that is not valid UTF-8 is
// taken as Windows-1252 bytes already and returned unchanged.
bool utf8_to_cp1252(std::string_view in, std::string &out, std::string &error);

// `in` without a leading UTF-8 byte-order mark, which editors put before
// UTF-8 files and which is no character of the text.
std::string_view without_bom(std::string_view in);

// True when `in` is valid UTF-8 (pure ASCII included).
bool is_utf8(std::string_view in);

}  // namespace vdbtool
