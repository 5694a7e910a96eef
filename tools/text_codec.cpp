/*
 * Turns the bytes of a code page into UTF-8 and back, and measures the terminal columns that UTF-8
 * text takes. Windows-1252 goes through a built-in table, while a Codec works on a pair of iconv
 * handles for the page it is given. Its constructor converts each of the 256 byte values alone and
 * keeps the results in single_ and same_, which decoding consults before it asks iconv about
 * longer characters. The const methods still change the conversion state inside the handles, so
 * two threads must not use one Codec at once.
 */
#include "text_codec.h"

#include "veldadb.h"

#include <iconv.h>
#include <locale.h>
#include <wchar.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace vdbtool {
namespace {

// Code points of 0x80..0x9F in Windows-1252; 0 where the byte is undefined.
constexpr uint16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Has no four-byte form: the callers pass table entries, U+FFFD or a byte value, all below
// 0x10000. For example 0x20AC becomes E2 82 AC.
void put_utf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

int to_cp1252(uint32_t cp) {
    // Code points 0x80..0x9F are left to the table, which holds none of them, so they end as -1
    // although bytes with those values exist.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] && kHigh[i] == cp) return 0x80 + i;
    return -1;
}

// Decodes one UTF-8 sequence at s[i]; returns its length or 0 when invalid.
size_t decode(std::string_view s, size_t i, uint32_t &cp) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t n;
    if (b < 0x80) { cp = b; return 1; }
    if ((b & 0xE0) == 0xC0) { n = 2; cp = b & 0x1F; }
    else if ((b & 0xF0) == 0xE0) { n = 3; cp = b & 0x0F; }
    else if ((b & 0xF8) == 0xF0) { n = 4; cp = b & 0x07; }
    else return 0;
    // A sequence cut off by the end of the text is invalid, and this test keeps the loop below
    // from reading past it.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    // The smallest code point that needs n bytes, indexed by n. It refuses overlong forms: C0 80
    // yields 0, which is below 0x80. Surrogates and values above 0x10FFFF are refused with them.
    static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

std::string cp1252_to_utf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (char ch : in) {
        auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) out.push_back(ch);
        else if (b < 0xA0) put_utf8(out, kHigh[b - 0x80] ? kHigh[b - 0x80] : 0xFFFD);
        else put_utf8(out, b);
    }
    return out;
}

std::string_view without_bom(std::string_view in) {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    return in.substr(0, kBom.size()) == kBom ? in.substr(kBom.size()) : in;
}

bool is_utf8(std::string_view in) {
    for (size_t i = 0; i < in.size();) {
        uint32_t cp;
        size_t n = decode(in, i, cp);
        if (!n) return false;
        i += n;
    }
    return true;
}

// Works in two passes: the first decides whether the text is UTF-8 at all, the second converts.
// One invalid sequence anywhere makes the whole text count as Windows-1252, even if valid
// characters came before it. `in` must not point into `out`, which is cleared first.
bool utf8_to_cp1252(std::string_view in, std::string &out, std::string &error) {
    out.clear();
    bool ascii = true;
    for (size_t i = 0; i < in.size();) {
        uint32_t cp;
        size_t n = decode(in, i, cp);
        if (!n) {  // not UTF-8: the bytes are Windows-1252 already
            out.assign(in);
            return true;
        }
        if (n > 1) ascii = false;
        i += n;
    }
    if (ascii) {
        out.assign(in);
        return true;
    }
    for (size_t i = 0; i < in.size();) {
        uint32_t cp;
        // The first pass has proved each sequence valid, so n is not 0 here and the loop advances.
        // On a refused character `out` keeps what was converted before it.
        size_t n = decode(in, i, cp);
        int b = to_cp1252(cp);
        if (b < 0) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "character U+%04X has no Windows-1252 form", cp);
            error = buf;
            return false;
        }
        out.push_back(static_cast<char>(b));
        i += n;
    }
    return true;
}

namespace {

iconv_t cd(void *p) { return static_cast<iconv_t>(p); }

// Converts `in` whole; false when iconv refuses any of it.
bool convert(void *handle, std::string_view in, std::string &out, int *error = nullptr) {
    // Puts the handle back in its initial shift state, since an earlier call that failed may have
    // left it in the middle of something.
    iconv(cd(handle), nullptr, nullptr, nullptr, nullptr);
    char buf[256];
    char *src = const_cast<char *>(in.data());
    size_t left = in.size();
    while (left > 0) {
        char *dst = buf;
        size_t room = sizeof buf;
        size_t rc = iconv(cd(handle), &src, &left, &dst, &room);
        // Appended before the error test, so `out` also receives what was converted ahead of a
        // refused byte. Callers that try again must clear it.
        out.append(buf, static_cast<size_t>(dst - buf));
        // E2BIG only means that the 256-byte buffer is full; iconv has moved src and left on, and
        // the next round continues with an empty buffer.
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            if (error) *error = errno;
            return false;
        }
    }
    char *dst = buf;
    size_t room = sizeof buf;
    // With no input, iconv writes whatever a stateful encoding needs to return to its initial
    // state, so the output is complete in itself.
    iconv(cd(handle), nullptr, nullptr, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
    return true;
}

void escape_bytes(std::string_view bytes, std::string &out) {
    for (unsigned char c : bytes) {
        char b[8];
        std::snprintf(b, sizeof b, "\\x%02X", c);
        out += b;
    }
}

// A control character (C0, DEL or C1) as one UTF-8 character.
bool is_control(std::string_view utf8) {
    if (utf8.size() == 1) {
        auto c = static_cast<unsigned char>(utf8[0]);
        return c < 0x20 || c == 0x7F;
    }
    // U+0080..U+009F are C2 80 .. C2 9F.
    return utf8.size() == 2 && static_cast<unsigned char>(utf8[0]) == 0xC2 &&
           static_cast<unsigned char>(utf8[1]) < 0xA0;
}

}  // namespace

Codec::Codec(const std::string &name) : name_(name) {
    iconv_t to = iconv_open("UTF-8", name.c_str());
    if (to == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("unknown code page " + name);
    iconv_t from = iconv_open(name.c_str(), "UTF-8");
    if (from == reinterpret_cast<iconv_t>(-1)) {
        // The destructor does not run when a constructor throws, so the first handle has to be
        // closed here.
        iconv_close(to);
        throw std::runtime_error("unknown code page " + name);
    }
    to_utf8_ = to;
    from_utf8_ = from;
    for (int b = 0; b < 256; ++b) {
        char byte = static_cast<char>(b);
        std::string out;
        int err = 0;
        Single &s = single_[b];
        if (convert(to_utf8_, std::string_view(&byte, 1), out, &err)) {
            s.state = out.empty() ? -1 : 1;  // stateful encodings may swallow a shift byte
            s.utf8 = out;
        } else {
            // EINVAL means an incomplete character, so the byte may start a longer one; other
            // errors mean that it cannot. In UTF-8, C3 alone gives -1 and FF gives 0.
            s.state = err == EINVAL ? -1 : 0;
        }
        // Printable ASCII that the code page keeps as it is; the backslash
        // and the controls, which the escaping form changes, are not.
        same_[b] = s.state == 1 && s.utf8.size() == 1 && s.utf8[0] == byte && b >= 0x20 && b < 0x7F && b != '\\';
    }
}

Codec::~Codec() {
    if (to_utf8_) iconv_close(cd(to_utf8_));
    if (from_utf8_) iconv_close(cd(from_utf8_));
}

size_t Codec::one(std::string_view in, size_t i, std::string &utf8) const {
    const Single &s = single_[static_cast<unsigned char>(in[i])];
    if (s.state == 1) {
        utf8 = s.utf8;
        return 1;
    }
    if (s.state == 0) return 0;
    // The first byte of a longer character: the shortest run that converts.
    for (size_t n = 2; n <= 4 && i + n <= in.size(); ++n) {
        // convert appends, so the output of the previous, shorter attempt has to go first. With
        // UTF-8 as the page, E2 82 is incomplete and E2 82 AC then converts, giving length 3.
        utf8.clear();
        int err = 0;
        if (convert(to_utf8_, in.substr(i, n), utf8, &err) && !utf8.empty()) return n;
        // Only an incomplete run is worth lengthening; after an illegal one, more bytes cannot
        // help.
        if (err != EINVAL) break;
    }
    return 0;
}

// Appends to `out` without clearing it. Each step takes a run of plain bytes, one character, or
// one bad byte, so i always advances.
size_t Codec::decode(std::string_view in, std::string &out, Mode mode) const {
    size_t bad = 0;
    // Declared outside the loop because `ch` may be a view of it.
    std::string longer;
    for (size_t i = 0; i < in.size();) {
        // A run of bytes that stand for themselves, copied at once.
        size_t run = i;
        while (run < in.size() && same_[static_cast<unsigned char>(in[run])]) ++run;
        if (run > i) {
            out.append(in.data() + i, run - i);
            i = run;
            continue;
        }
        const Single &s = single_[static_cast<unsigned char>(in[i])];
        std::string_view ch;
        size_t n = 0;
        if (s.state == 1) {
            ch = s.utf8;
            n = 1;
        } else if (s.state == -1) {
            n = one(in, i, longer);
            ch = longer;
        }
        if (n == 0) {
            // Just one byte is given up, so the byte after it is tried as the start of a character
            // of its own.
            ++bad;
            if (mode == Mode::kExact) out += in[i];
            else if (mode == Mode::kEscape) escape_bytes(in.substr(i, 1), out);
            else out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        // The test looks at the decoded character, but the escape shows the page's original bytes.
        // Doubling the backslash keeps a literal \x41 in the text, written \\x41, apart from an
        // escaped byte.
        if (mode == Mode::kEscape && (ch == "\\" || is_control(ch))) {
            if (ch == "\\") out += "\\\\";
            else escape_bytes(in.substr(i, n), out);
        } else {
            out += ch;
        }
        i += n;
    }
    return bad;
}

bool Codec::encode(std::string_view utf8, std::string &out, std::string &error) const {
    out.clear();
    if (!is_utf8(utf8)) {
        out.assign(utf8);
        return true;
    }
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp;
        // Qualified because plain `decode` would find the member function. Going one character at
        // a time lets the error name the one that has no form.
        size_t n = vdbtool::decode(utf8, i, cp);
        std::string piece;
        if (!convert(from_utf8_, utf8.substr(i, n), piece)) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "character U+%04X has no form in %s", cp, name_.c_str());
            error = buf;
            return false;
        }
        out += piece;
        i += n;
    }
    return true;
}

// The library's one table of language drivers (DBCODEPAGEDLL), which the
// Python module uses as well. A code page the system's converter does not
// know (cp895, cp620, ...) is treated as no code page, as an unknown byte.
std::string codepage_of_language_driver(uint8_t id) {
    char name[64] = {};
    if (DBCODEPAGEDLL(id, name, static_cast<int16_t>(sizeof name)) <= 0 || !name[0]) return "";
    // Opened only to learn whether iconv knows the name, and closed again at once.
    iconv_t probe = iconv_open("UTF-8", name);
    if (probe == reinterpret_cast<iconv_t>(-1)) return "";
    iconv_close(probe);
    return name;
}

// Drops whitespace everywhere, not just at the ends, and lowers the case: "ANSI 1251" becomes
// "ansi1251" and then "cp1251". The result is not checked with iconv, so a Codec made from it may
// still throw.
std::string codepage_of_cpg(std::string_view text) {
    std::string t;
    for (char c : without_bom(text))
        if (!std::isspace(static_cast<unsigned char>(c))) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char *prefix : {"ansi", "oem"})
        if (t.rfind(prefix, 0) == 0 && t.size() > std::string_view(prefix).size() &&
            std::isdigit(static_cast<unsigned char>(t[std::string_view(prefix).size()])))
            t = "cp" + t.substr(std::string_view(prefix).size());
    if (t.empty()) return "";
    if (t.find_first_not_of("0123456789") == std::string::npos) {
        if (t == "65001") return "utf-8";
        // The last digit is the part number: "28591" gives "iso-8859-1".
        if (t.size() == 5 && t.rfind("2859", 0) == 0) return "iso-8859-" + t.substr(4);
        if (t.size() == 6 && t.rfind("2860", 0) == 0) return "iso-8859-" + t.substr(4);
        return "cp" + t;
    }
    return t;
}

namespace {

// The C library's UTF-8 character type, whatever the process's locale:
// wcwidth answers from it. Null when the system has no UTF-8 locale.
locale_t utf8_locale() {
    // Set up once, on the first call, and kept for the life of the process, so callers must not
    // free it.
    static const locale_t loc = [] {
        for (const char *name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
            if (locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr))) return l;
        return static_cast<locale_t>(nullptr);
    }();
    return loc;
}

}  // namespace

std::vector<size_t> display_widths(std::string_view utf8, std::vector<size_t> *starts) {
    std::vector<size_t> widths;
    const locale_t loc = utf8_locale();
    // uselocale changes the calling thread's locale only; the previous one is put back after the
    // loop.
    const locale_t previous = loc ? uselocale(loc) : static_cast<locale_t>(nullptr);
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp = 0;
        size_t n = decode(utf8, i, cp);
        int w = 1;
        if (n == 0) n = 1;  // a byte that is no UTF-8: one column, as \xNN is shown elsewhere
        else if (loc) w = wcwidth(static_cast<wchar_t>(cp));
        if (w < 0) w = 1;   // controls and unassigned code points
        // Appended in step with `widths`, so both gain one entry per character: "éx" gives starts
        // 0 and 2. A vector that already has entries keeps them.
        if (starts) starts->push_back(i);
        widths.push_back(static_cast<size_t>(w));
        i += n;
    }
    if (loc) uselocale(previous);
    return widths;
}

size_t display_width(std::string_view utf8) {
    // ASCII but NUL takes one column a byte (wcwidth gives printable ASCII
    // 1, and controls count 1 here; NUL takes none).
    bool ascii = true;
    // Subtracting 1 as unsigned wraps NUL to a huge value, so one comparison accepts 0x01..0x7F
    // and refuses both NUL and bytes from 0x80 up.
    for (char c : utf8) ascii &= static_cast<unsigned char>(c) - 1u < 0x7Fu;
    if (ascii) return utf8.size();
    size_t n = 0;
    for (size_t w : display_widths(utf8)) n += w;
    return n;
}

}  // namespace vdbtool
