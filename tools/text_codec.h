// Conversion between the engine's Windows-1252 bytes and the terminal's UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// A table's code page, converted through iconv. Decoding walks the text one
// character at a time, so every byte that is no character of the code page
// is found and handled as the caller asks.
class Codec {
public:
    // What becomes of a byte that is no character of the code page, and of
    // a control character, when decoding.
    enum class Mode {
        kExact,    // unmappable bytes are written as they are; controls as they are
        kEscape,   // unmappable bytes and controls become \xNN, a backslash "\\"
        kReplace,  // unmappable bytes become U+FFFD; controls as they are
    };

    // Throws std::runtime_error when iconv does not know the name.
    explicit Codec(const std::string &name);
    ~Codec();
    Codec(const Codec &) = delete;
    Codec &operator=(const Codec &) = delete;

    // The name as given (for messages), e.g. "cp866".
    const std::string &name() const { return name_; }

    // Appends the UTF-8 form of `in` to `out`; returns the number of bytes
    // that are no character of the code page.
    size_t decode(std::string_view in, std::string &out, Mode mode) const;

    // Text from the terminal (UTF-8) in the code page. Text that is not
    // valid UTF-8 is taken as the code page's bytes already. A character
    // the code page cannot hold is an error: false, named in `error`.
    bool encode(std::string_view utf8, std::string &out, std::string &error) const;

private:
    struct Single {
        int8_t state = 0;  // 1 a character of one byte, 0 no character, -1 starts a longer one
        std::string utf8;
    };
    // Decodes the character at in[i]: its UTF-8 form and length in bytes, or
    // 0 when the byte is no character.
    size_t one(std::string_view in, size_t i, std::string &utf8) const;

    std::string name_;
    void *to_utf8_ = nullptr;
    void *from_utf8_ = nullptr;
    Single single_[256];
    bool same_[256] = {};  // the byte decodes to itself in every mode
};

// The iconv name of the code page that a DBF header's language-driver byte
// (offset 29) names, or "" when the byte names none.
std::string codepage_of_language_driver(uint8_t id);

// The code page that the text of a .cpg file names ("1251", "CP1251",
// "ANSI 1251", "OEM 866", "UTF-8" ...), or "" when it names none.
std::string codepage_of_cpg(std::string_view text);

// The columns UTF-8 text takes on a terminal, for aligned output: wide
// (East Asian) characters take 2, combining marks and zero-width characters
// 0, others 1 (also bytes that are no UTF-8 and controls). The widths are
// the C library's (wcwidth in its UTF-8 locale, whatever the process's
// locale), which follow the Unicode data of the system.
size_t display_width(std::string_view utf8);
// The width of each character of `utf8`, and where it starts.
std::vector<size_t> display_widths(std::string_view utf8, std::vector<size_t> *starts = nullptr);

}  // namespace vdbtool
