#include "text_codec.h"

#include <cstdint>
#include <cstdio>

namespace vdbtool {
namespace {

// Code points of 0x80..0x9F in Windows-1252; 0 where the byte is undefined.
constexpr uint16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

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
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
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

}  // namespace vdbtool
