/*
 * Converts text between code pages and UTF-8 by two routes: a built-in table for Windows-1252, and
 * iconv handles held by a Codec for code pages given by name. Both rely on one strict UTF-8
 * decoder to tell whether input is UTF-8 or already bytes of the target code page. A Codec
 * classifies the 256 byte values once, when built, so decoding goes back to iconv only for longer
 * characters. Its handles carry conversion state even through const methods, so calls on one Codec
 * must not overlap. The code page lookups at the end supply names for a Codec.
 */
#include "text_codec.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace vdbtool {
namespace {

// Code points of 0x80..0x9F in Windows-1252; 0 where the byte is undefined.
constexpr uint16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Stops at three bytes, so `cp` must not exceed 0xFFFF; the callers pass table entries, byte
// values or U+FFFD. U+20AC becomes E2 82 AC.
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

// Code points that equal their byte are returned directly; the rest are searched in the table,
// where the index gives the byte: U+017E is entry 30, so 0x9E. U+0080 to U+009F match neither and
// give -1.
int to_cp1252(uint32_t cp) {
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
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
    // is invalid and not read past the end.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Smallest code point for each sequence length. It rejects overlong forms: C0 AF decodes to
    // 0x2F, which is below the 0x80 that two bytes require.
    static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

std::string cp1252_to_utf8(std::string_view in) {
    std::string out;
    // A lower bound, since each input byte yields at least one output byte.
    out.reserve(in.size());
    for (char ch : in) {
        auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) out.push_back(ch);
        else if (b < 0xA0) put_utf8(out, kHigh[b - 0x80] ? kHigh[b - 0x80] : 0xFFFD);
        else put_utf8(out, b);
    }
    return out;
}

// The result is a view into the caller's bytes and must not outlive them. Only one mark, at the
// very start, is removed.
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

// Two passes: the first settles how the whole text is read, because a single invalid sequence
// anywhere makes all of it Windows-1252. `in` must not view `out`, which is cleared first.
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
        // `n` cannot be 0 here, as the first pass has decoded the same text, so the loop always
        // advances.
        size_t n = decode(in, i, cp);
        int b = to_cp1252(cp);
        if (b < 0) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "character U+%04X has no Windows-1252 form", cp);
            error = buf;
            // `out` keeps the characters converted before this one, so it is no usable result
            // after false.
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
    // Returns the handle to its initial state; an earlier call that failed midway could otherwise
    // affect this one.
    iconv(cd(handle), nullptr, nullptr, nullptr, nullptr);
    char buf[256];
    char *src = const_cast<char *>(in.data());
    size_t left = in.size();
    while (left > 0) {
        char *dst = buf;
        size_t room = sizeof buf;
        size_t rc = iconv(cd(handle), &src, &left, &dst, &room);
        // Appended before the error check, so `out` may hold partial output after false. E2BIG
        // only means `buf` is full: iconv has advanced `src` and `left`, and the next round goes
        // on with an empty buffer.
        out.append(buf, static_cast<size_t>(dst - buf));
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            if (error) *error = errno;
            return false;
        }
    }
    char *dst = buf;
    size_t room = sizeof buf;
    // A call without input makes a stateful encoding write the sequence that returns it to its
    // initial state.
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
        // The destructor does not run when a constructor throws, so the first handle is closed by
        // hand.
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
            // EINVAL means the input ended inside a character, so the byte starts a longer one;
            // other errors mark it as no character.
            s.state = err == EINVAL ? -1 : 0;
        }
    }
}

Codec::~Codec() {
    if (to_utf8_) iconv_close(cd(to_utf8_));
    if (from_utf8_) iconv_close(cd(from_utf8_));
}

// Returns the bytes used. In cp932, 0x82 alone is incomplete, so the run grows to 82 A0, which
// converts, and the result is 2.
size_t Codec::one(std::string_view in, size_t i, std::string &utf8) const {
    const Single &s = single_[static_cast<unsigned char>(in[i])];
    if (s.state == 1) {
        utf8 = s.utf8;
        return 1;
    }
    if (s.state == 0) return 0;
    // The first byte of a longer character: the shortest run that converts.
    for (size_t n = 2; n <= 4 && i + n <= in.size(); ++n) {
        // convert() appends, and a failed try may have left output behind.
        utf8.clear();
        int err = 0;
        if (convert(to_utf8_, in.substr(i, n), utf8, &err) && !utf8.empty()) return n;
        // Only an incomplete character can be mended by another byte.
        if (err != EINVAL) break;
    }
    return 0;
}

// `ch` views either the table entry or `longer`, so it must be used before the next round changes
// `longer`.
size_t Codec::decode(std::string_view in, std::string &out, Mode mode) const {
    size_t bad = 0;
    std::string longer;
    for (size_t i = 0; i < in.size();) {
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
            ++bad;
            if (mode == Mode::kExact) out += in[i];
            else if (mode == Mode::kEscape) escape_bytes(in.substr(i, 1), out);
            else out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so the byte after a failed lead byte gets its own chance
            // to start a character.
            ++i;
            continue;
        }
        // Doubling the backslash keeps a literal \x41 in the text distinct from an escape.
        // Controls are written as their original code page bytes, not as UTF-8.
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
        // Qualified because the member decode() hides the free function inside the class.
        size_t n = vdbtool::decode(utf8, i, cp);
        std::string piece;
        // Converting one character at a time lets the message name the one that failed.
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

std::string codepage_of_language_driver(uint8_t id) {
    switch (id) {
    case 0x01: case 0x09: case 0x0B: case 0x0D: case 0x0F: case 0x11: case 0x15: case 0x18:
    case 0x19: case 0x1B:
        return "cp437";
    case 0x02: case 0x0A: case 0x0E: case 0x10: case 0x12: case 0x14: case 0x16: case 0x1A:
    case 0x1D: case 0x25: case 0x37:
        return "cp850";
    case 0x03: case 0x57: case 0x58: case 0x59:
        return "cp1252";
    case 0x04: return "macintosh";
    case 0x08: case 0x17: case 0x66: return "cp865";
    case 0x13: case 0x7B: return "cp932";
    case 0x1C: return "cp863";
    case 0x1F: case 0x22: case 0x23: case 0x40: case 0x64: return "cp852";
    case 0x24: return "cp860";
    case 0x26: case 0x65: return "cp866";
    case 0x4D: case 0x7A: return "cp936";
    case 0x4E: case 0x79: return "cp949";
    case 0x4F: case 0x78: return "cp950";
    case 0x50: case 0x7C: return "cp874";
    case 0x67: return "cp861";
    case 0x6A: return "cp737";
    case 0x6B: return "cp857";
    case 0x7D: return "cp1255";
    case 0x7E: return "cp1256";
    case 0x96: return "mac-cyrillic";
    case 0x97: return "mac-centraleurope";
    case 0xC8: return "cp1250";
    case 0xC9: return "cp1251";
    case 0xCA: return "cp1254";
    case 0xCB: return "cp1253";
    // Bytes without a case, 0x00 among them, end here.
    default: return "";
    }
}

// Whitespace is dropped and letters lowered first, so "ANSI 1251" becomes "ansi1251" and then
// "cp1251". The prefix is replaced only when a digit follows it.
std::string codepage_of_cpg(std::string_view text) {
    std::string t;
    for (char c : without_bom(text))
        if (!std::isspace(static_cast<unsigned char>(c))) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char *prefix : {"ansi", "oem"})
        if (t.rfind(prefix, 0) == 0 && t.size() > std::string_view(prefix).size() &&
            std::isdigit(static_cast<unsigned char>(t[std::string_view(prefix).size()])))
            t = "cp" + t.substr(std::string_view(prefix).size());
    if (t.empty()) return "";
    // Bare numbers need a name built for them: "866" gives "cp866" and "28592" gives "iso-8859-2".
    if (t.find_first_not_of("0123456789") == std::string::npos) {
        if (t == "65001") return "utf-8";
        if (t.size() == 5 && t.rfind("2859", 0) == 0) return "iso-8859-" + t.substr(4);
        if (t.size() == 6 && t.rfind("2860", 0) == 0) return "iso-8859-" + t.substr(4);
        return "cp" + t;
    }
    // Other names pass through unchecked; the Codec constructor throws if iconv does not know
    // them.
    return t;
}

// Counts the bytes that do not continue a character: C3 A9 counts as 1. Double-width characters
// and combining marks also count as 1 each.
size_t display_width(std::string_view utf8) {
    size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace vdbtool
