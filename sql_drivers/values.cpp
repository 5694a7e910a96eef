// Values between the row layout and the servers: field table access, the
// forms of C, N, D, L and R values, Windows-1252 and UTF-8, engine texts.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common.h"

namespace vdb::sqldrv {

namespace {

// Translates values between a fixed-width row buffer and typed cells or parameters for SQL
// servers. read_field_table copies the field descriptions out of a memory handle and accepts them
// only if their offsets match the row layout, and store_cell and field_param then address the row
// through those offsets without checking them again. store_cell writes a server's cell in the form
// of the field's type, and field_param turns the bytes back into a parameter or an error text. The
// text helpers convert between Windows-1252 and UTF-8, and the handle helpers copy strings out of
// locked memory before unlocking it.
uint32_t get32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t get16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

// Code points of the Windows-1252 bytes 0x80..0x9F; the five bytes the code
// page leaves undefined keep the C1 control of the same number, so every
// byte survives a round trip.
constexpr uint16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// ASCII and 0xA0..0xFF have the same number in both sets; the rest is looked up in kHigh, where
// U+20AC stands first and so gives 0x80. A code point without a place becomes a question mark.
int byte_of(uint32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return int(cp);
    for (int k = 0; k < 32; ++k)
        if (kHigh[k] == cp) return 0x80 + k;
    return '?';
}

void fill(uint8_t *p, size_t n, uint8_t c) { std::memset(p, c, n); }

// Writes a number text (optional sign, digits, optional fraction) into a
// field of `length` bytes with `decimals` places, rounded half away from
// zero, right-aligned; asterisks when it does not fit or is no number.
void put_number(uint8_t *out, uint32_t length, uint16_t decimals, std::string_view t) {
    // The scan moves k over blanks, sign, digits and fraction while ip and fp point into t itself,
    // so t must outlive the call.
    size_t k = 0;
    while (k < t.size() && t[k] == ' ') ++k;
    bool neg = false;
    if (k < t.size() && (t[k] == '-' || t[k] == '+')) neg = t[k++] == '-';
    const char *ip = t.data() + k;
    size_t ip_len = 0, fp_len = 0;
    while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k, ++ip_len;
    const char *fp = t.data() + k;
    if (k < t.size() && t[k] == '.') {
        fp = t.data() + ++k;
        while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k, ++fp_len;
    }
    while (k < t.size() && t[k] == ' ') ++k;
    // Text left over after the number, or no digit at all, sends the value through strtod: 1e3
    // with two decimals becomes 1000.00. The fixed format prints plain digits, so the nested call
    // takes the direct path and does not come back here.
    if (k != t.size() || (ip_len == 0 && fp_len == 0)) {
        // Exponent forms and the like: through a double.
        std::string z(t);
        char *end = nullptr;
        double v = std::strtod(z.c_str(), &end);
        while (end && *end == ' ') ++end;
        if (z.empty() || !end || *end || !std::isfinite(v)) return fill(out, length, '*');
        // The largest double has 309 integer digits. If these and the decimals do not fit the
        // buffer, to_chars reports an error and the field gets asterisks.
        char buf[400];
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, int(decimals));
        if (r.ec != std::errc()) return fill(out, length, '*');
        return put_number(out, length, decimals, std::string_view(buf, size_t(r.ptr - buf)));
    }
    while (ip_len > 1 && *ip == '0') ++ip, --ip_len;
    char dg[128];
    // Bounds both dg and the later s, which also has to take a sign and a point.
    if (ip_len + decimals + 4 > sizeof dg) return fill(out, length, '*');
    size_t m = 0;
    // 9.995 with two decimals is collected as 0999; the dropped 5 turns the nines to zeros and
    // raises this digit, giving 1000, which is printed as 10.00. Without the slot the carry loop
    // would run off the front.
    dg[m++] = '0';  // room for a carry
    std::memcpy(dg + m, ip, ip_len);
    m += ip_len;
    for (size_t j = 0; j < decimals; ++j) dg[m++] = j < fp_len ? fp[j] : '0';
    // The first dropped digit alone decides the rounding. The sign is kept apart, so negative
    // numbers round away from zero too.
    if (fp_len > decimals && fp[decimals] >= '5') {
        size_t j = m - 1;
        while (dg[j] == '9') dg[j--] = '0';
        ++dg[j];
    }
    // Leading zeros go, but one integer digit stays: .5 with one decimal is held as 05 and prints
    // as 0.5.
    size_t int_end = m - decimals, s0 = 0;
    while (s0 + 1 < int_end && dg[s0] == '0') ++s0;
    // A value that rounds to zero loses its sign, so -0.001 with two decimals is written as 0.00.
    bool zero = true;
    for (size_t j = s0; j < m; ++j) zero = zero && dg[j] == '0';
    char s[132];
    size_t n = 0;
    if (neg && !zero) s[n++] = '-';
    std::memcpy(s + n, dg + s0, int_end - s0);
    n += int_end - s0;
    if (decimals) {
        s[n++] = '.';
        std::memcpy(s + n, dg + int_end, decimals);
        n += decimals;
    }
    // Checked with sign and point included; cutting digits off would store a different number.
    if (n > length) return fill(out, length, '*');
    fill(out, length - n, ' ');
    std::memcpy(out + (length - n), s, n);
}

// Cuts by bytes and pads with blanks. No terminator is written here, because store_cell sets the
// spare byte behind the value.
void put_text(uint8_t *out, uint32_t length, std::string_view t) {
    size_t n = t.size() < length ? t.size() : length;
    std::memcpy(out, t.data(), n);
    fill(out + n, length - n, ' ');
}

// ASCII bytes are the same in Windows-1252 and UTF-8, which lets store_cell skip the conversion
// and its copy.
bool is_ascii(const char *p, size_t n) {
    for (size_t k = 0; k < n; ++k)
        if (static_cast<unsigned char>(p[k]) >= 0x80) return false;
    return true;
}

bool is_digits(const uint8_t *p, size_t n) {
    for (size_t k = 0; k < n; ++k)
        if (p[k] < '0' || p[k] > '9') return false;
    return true;
}

}  // namespace

// Copies the entries first and checks them after the unlock. When the lock fails or an offset is
// wrong, the result is false and out is empty.
bool read_field_table(VDBHANDLE handle, size_t limit, FieldTable &out) {
    out.clear();
    auto *p = static_cast<const uint8_t *>(VDBGLOBALLOCK(handle));
    if (!p) return false;
    // The division drops an incomplete entry at the end of the block, and limit caps the count
    // below.
    size_t n = VDBGLOBALSIZE(handle) / VDB_SQL_ENTRY_SIZE;
    if (n > limit) n = limit;
    out.resize(n);
    for (size_t k = 0; k < n; ++k) {
        const uint8_t *e = p + k * VDB_SQL_ENTRY_SIZE;
        Field &f = out[k];
        // strnlen stops at the size of the name slot, so a name without a NUL does not run into
        // the next member.
        f.name.assign(reinterpret_cast<const char *>(e + VDB_SQL_ENTRY_NAME),
                      strnlen(reinterpret_cast<const char *>(e + VDB_SQL_ENTRY_NAME), VDB_SQL_NAME_SIZE - 1));
        f.type = char(e[VDB_SQL_ENTRY_TYPE]);
        // Assembled from single bytes in little-endian order, so neither alignment nor the host's
        // byte order matters.
        f.length = get32(e + VDB_SQL_ENTRY_LENGTH);
        f.decimals = get16(e + VDB_SQL_ENTRY_DECIMALS);
        f.offset = get32(e + VDB_SQL_ENTRY_OFFSET);
        f.read_only = e[VDB_SQL_ENTRY_READ_ONLY] != 0;
    }
    VDBGLOBALUNLOCK(handle);
    // The values must stand where the row layout puts them (the first at 3,
    // each next one after the previous value, its spare byte and two flags);
    // a table that says otherwise could make a row write stray.
    uint64_t expect = 3;
    // A first field of length 10 takes bytes 3 to 12, its spare byte is 13, the next flags are 14
    // and 15, and the next value must start at 16. The sum is kept in 64 bits so that large
    // lengths cannot wrap to a matching offset.
    for (const Field &f : out) {
        if (f.offset != expect) {
            out.clear();
            return false;
        }
        expect += uint64_t(f.length) + 3;
    }
    // Has to follow the offset check, which adds up the original lengths; a length zeroed earlier
    // would shift the expected place of the fields behind it.
    for (Field &f : out)
        if (f.type == 'R' && f.length < 8) f.length = 0;  // no room for a double: never touched
    return true;
}

// Sets the flags, brings the cell to text where a type needs it, then writes by field type. Needs
// a field that passed read_field_table, since it writes two bytes before the value and one after
// it.
void store_cell(uint8_t *row, const Field &f, const Cell &c, bool utf8) {
    if (f.length == 0) return;
    uint8_t *v = row + f.offset;
    // The byte two before the value is the null flag that field_param tests. The other flag is
    // cleared, and the spare byte after the value becomes a NUL.
    v[-2] = c.kind == Cell::Null ? 1 : 0;
    v[-1] = 0;
    v[f.length] = 0;
    char buf[64];
    // text is a view into buf, conv or the cell's own memory, so both locals must live until the
    // value is written.
    std::string conv;
    std::string_view text;
    switch (c.kind) {
        case Cell::Null: break;
        case Cell::Int: text = std::string_view(buf, size_t(std::to_chars(buf, buf + sizeof buf, c.i).ptr - buf)); break;
        case Cell::Real: text = std::string_view(buf, size_t(std::to_chars(buf, buf + sizeof buf, c.d).ptr - buf)); break;
        case Cell::Text:
            if (utf8 && !is_ascii(c.text, c.size)) {
                conv = from_utf8(std::string_view(c.text, c.size));
                text = conv;
            } else {
                text = std::string_view(c.text, c.size);
            }
            break;
        case Cell::Blob: text = std::string_view(c.text, c.size); break;
    }
    switch (f.type) {
        // A null is stored as 0.0, and the flag tells it from a real zero. The double is copied
        // bytewise because the offset need not be aligned; f.length is at least 8 here, as shorter
        // R fields were set to 0 and returned above.
        case 'R': {
            double d = 0;
            if (c.kind == Cell::Int) d = double(c.i);
            else if (c.kind == Cell::Real) d = c.d;
            else if (c.kind != Cell::Null) d = std::strtod(std::string(text).c_str(), nullptr);
            std::memcpy(v, &d, 8);
            fill(v + 8, f.length - 8, 0);
            return;
        }
        case 'N':
            if (c.kind == Cell::Null) return fill(v, f.length, ' ');
            // Formatted from the double and not from its shortest text: 2.675 is held slightly
            // below that value and gives 2.67 here, while the text 2.675 would be rounded up to
            // 2.68 by put_number.
            if (c.kind == Cell::Real) {
                char nb[400];
                // Correctly rounded digits of the double, as many places as the field has.
                auto r = std::isfinite(c.d)
                             ? std::to_chars(nb, nb + sizeof nb, c.d, std::chars_format::fixed, int(f.decimals))
                             : std::to_chars_result{nb, std::errc::value_too_large};
                if (r.ec != std::errc()) return fill(v, f.length, '*');
                return put_number(v, f.length, f.decimals, std::string_view(nb, size_t(r.ptr - nb)));
            }
            return put_number(v, f.length, f.decimals, text);
        case 'D':
            // Blanks go in first, so a null, a short field or a text in neither date form leaves
            // an empty date.
            fill(v, f.length, ' ');
            if (c.kind == Cell::Null || f.length < 8) return;
            // YYYY-MM-DD (possibly followed by a time) -> YYYYMMDD.
            if (text.size() >= 10 && text[4] == '-' && text[7] == '-') {
                uint8_t d[8] = {uint8_t(text[0]), uint8_t(text[1]), uint8_t(text[2]), uint8_t(text[3]),
                                uint8_t(text[5]), uint8_t(text[6]), uint8_t(text[8]), uint8_t(text[9])};
                if (is_digits(d, 8)) std::memcpy(v, d, 8);
            } else if (text.size() == 8 && is_digits(reinterpret_cast<const uint8_t *>(text.data()), 8)) {
                std::memcpy(v, text.data(), 8);
            }
            return;
        case 'L': {
            fill(v, f.length, ' ');
            if (c.kind == Cell::Null) return;
            if (c.kind == Cell::Int || c.kind == Cell::Real) {
                v[0] = (c.kind == Cell::Int ? c.i != 0 : c.d != 0) ? 'T' : 'F';
                return;
            }
            // The first character decides, so true and yes give T and 0 gives F; other texts leave
            // the field blank.
            char t = text.empty() ? ' ' : text[0];
            if (t == 't' || t == 'T' || t == 'y' || t == 'Y' || t == '1') v[0] = 'T';
            else if (t == 'f' || t == 'F' || t == 'n' || t == 'N' || t == '0') v[0] = 'F';
            return;
        }
        // C fields and types without a case of their own are stored as text, cut or padded to the
        // field's width.
        default:
            if (c.kind == Cell::Null) return fill(v, f.length, ' ');
            return put_text(v, f.length, text);
    }
}

// Tells whether an N, D, L or similar field holds nothing but blanks or NULs. It reads the value
// bytes and not the null flag, and reports false for C and R, whose blanks or zero bytes can be
// real values.
bool field_is_blank(const uint8_t *row, const Field &f) {
    if (f.length == 0 || f.type == 'R' || f.type == 'C') return false;
    const uint8_t *v = row + f.offset;
    for (uint32_t k = 0; k < f.length; ++k)
        if (v[k] != ' ' && v[k] != 0) return false;
    return true;
}

// Returns true with a freshly reset Param for a null or an empty N, D or L field, and false with
// an error text naming the column when the bytes do not fit the type.
bool field_param(const uint8_t *row, const Field &f, Param &out, std::string &error) {
    out = Param{};
    const uint8_t *v = row + f.offset;
    if (f.length == 0) {
        error = "column " + f.name + " has no usable place in the row";
        return false;
    }
    if (v[-2]) return true;  // null flag
    auto bad = [&](const char *what) {
        error = "column " + f.name + " does not hold " + what + ": '" +
                std::string(reinterpret_cast<const char *>(v), f.length) + "'";
        return false;
    };
    switch (f.type) {
        case 'R':
            out.kind = Param::Real;
            std::memcpy(&out.d, v, 8);
            return true;
        case 'N': {
            std::string t(reinterpret_cast<const char *>(v), f.length);
            size_t a = t.find_first_not_of(' ');
            if (a == std::string::npos) return true;
            size_t b = t.find_last_not_of(' ');
            t = t.substr(a, b - a + 1);
            // A comma counts as the decimal sign only when there is no point: 12,5 becomes 12.5,
            // while 1,234.5 keeps its comma and is refused below.
            if (t.find('.') == std::string::npos) {
                size_t comma = t.find(',');
                if (comma != std::string::npos) t[comma] = '.';
            }
            // sign, digits, optional fraction
            size_t k = (t[0] == '-' || t[0] == '+') ? 1 : 0;
            size_t digits = 0, dots = 0;
            for (size_t j = k; j < t.size(); ++j) {
                if (t[j] >= '0' && t[j] <= '9') ++digits;
                else if (t[j] == '.' && !dots) ++dots;
                else return bad("a number");
            }
            if (!digits) return bad("a number");
            // Keeps the digits as typed beside the numeric form, which matters where a double
            // cannot hold them exactly.
            out.text = t;
            if (!dots) {
                // strtoll sets errno only on failure, so an old value has to be cleared. An
                // integer too large for long long falls through and is sent as Real.
                errno = 0;
                char *end = nullptr;
                long long i = std::strtoll(t.c_str(), &end, 10);
                if (errno == 0 && end && !*end) {
                    out.kind = Param::Int;
                    out.i = i;
                    return true;
                }
            }
            out.kind = Param::Real;
            out.d = std::strtod(t.c_str(), nullptr);
            return true;
        }
        case 'D': {
            bool blank = true;
            for (uint32_t k = 0; k < f.length; ++k) blank = blank && (v[k] == ' ' || v[k] == 0);
            if (blank) return true;
            // The first eight bytes must be digits; 20240309 then goes out as 2024-03-09.
            if (f.length < 8 || !is_digits(v, 8)) return bad("a date");
            const char *s = reinterpret_cast<const char *>(v);
            out.kind = Param::Date;
            out.text = std::string(s, 4) + "-" + std::string(s + 4, 2) + "-" + std::string(s + 6, 2);
            return true;
        }
        case 'L': {
            uint8_t c = v[0];
            // Blank, NUL and a question mark all mean a logical that was not filled in.
            if (c == ' ' || c == 0 || c == '?') return true;
            out.kind = Param::Bool;
            if (c == 'T' || c == 't' || c == 'Y' || c == 'y') out.i = 1;
            else if (c == 'F' || c == 'f' || c == 'N' || c == 'n') out.i = 0;
            else return bad("a logical");
            return true;
        }
        default: {
            // Trailing padding is dropped, so a blank field gives an empty text and not a null.
            // The bytes stay in the row's encoding.
            size_t n = f.length;
            while (n > 0 && (v[n - 1] == ' ' || v[n - 1] == 0)) --n;
            out.kind = Param::Text;
            out.text.assign(reinterpret_cast<const char *>(v), n);
            return true;
        }
    }
}

std::string to_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char b : text) {
        // The highest code point in kHigh is U+2122, so three UTF-8 bytes are enough. Byte 0x80
        // becomes U+20AC and is written as E2 82 AC.
        uint32_t cp = b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b;
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | cp >> 6);
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xE0 | cp >> 12);
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Decodes one character at a time and gives one byte for each, so the result is never longer than
// the input.
std::string from_utf8(std::string_view t) {
    std::string out;
    out.reserve(t.size());
    size_t k = 0;
    while (k < t.size()) {
        unsigned char b = static_cast<unsigned char>(t[k]);
        if (b < 0x80) {
            out += char(b);
            ++k;
            continue;
        }
        // n is the number of continuation bytes the lead byte announces. Bytes 0x80 to 0xC1 cannot
        // start a character and give -1.
        int n = b >= 0xF0 && b < 0xF8 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : -1;
        uint32_t cp = n == 3 ? b & 0x07 : n == 2 ? b & 0x0F : b & 0x1F;
        // A sequence cut off by the end of the text is not decoded, which also keeps the loop from
        // reading past it.
        bool ok = n > 0 && k + size_t(n) < t.size();
        for (int j = 1; ok && j <= n; ++j) {
            unsigned char c = static_cast<unsigned char>(t[k + size_t(j)]);
            if ((c & 0xC0) != 0x80) ok = false;
            cp = cp << 6 | (c & 0x3F);
        }
        if (!ok) {
            // Not UTF-8: a byte written by a Windows-1252 program, kept.
            out += char(b);
            ++k;
            continue;
        }
        // For E2 82 AC the loop has built 0x20AC, which byte_of maps to 0x80.
        out += char(byte_of(cp));
        k += size_t(n) + 1;
    }
    return out;
}

// The block need not end in a NUL, because its size bounds the length. A null handle or a failed
// lock gives an empty string.
std::string handle_text(VDBHANDLE handle) {
    if (!handle) return {};
    auto *p = static_cast<const char *>(VDBGLOBALLOCK(handle));
    if (!p) return {};
    std::string s(p, strnlen(p, VDBGLOBALSIZE(handle)));
    VDBGLOBALUNLOCK(handle);
    return s;
}

// Reads strings placed one after another, each ended by a NUL, up to an empty one or the end of
// the block: A, NUL, B, NUL, NUL gives A and B.
std::vector<std::string> handle_names(VDBHANDLE handle) {
    std::vector<std::string> names;
    if (!handle) return names;
    auto *p = static_cast<const char *>(VDBGLOBALLOCK(handle));
    if (!p) return names;
    size_t size = VDBGLOBALSIZE(handle), k = 0;
    while (k < size) {
        size_t n = strnlen(p + k, size - k);
        if (n == 0) break;
        names.emplace_back(p + k, n);
        k += n + 1;
    }
    VDBGLOBALUNLOCK(handle);
    return names;
}

// Strips trailing line ends and blanks, then makes a copy, because a string_view has no terminator
// for DBSQLERROR to rely on.
void report(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    std::string s(text);
    DBSQLERROR(s.c_str());
}

}  // namespace vdb::sqldrv
