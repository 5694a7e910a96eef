// Headers, descriptors and records of the other DBF forms (see forms_layout.h).
#include "table/forms_layout.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/error.h"
#include "veldadb/errors.h"

namespace vdb::forms {

namespace {

// The widths fit the longest text of each type: -2147483648 has 11 characters,
// -922337203685477.5808 has 21, -2.2250738585072014e-308 has 24, a time with milliseconds 23, and
// block 4294967295 has 10. A smaller width would lose leading digits in right_aligned_chars.
constexpr uint32_t kShownWidthInteger = 11;
constexpr uint32_t kShownWidthCurrency = 21;
constexpr uint32_t kShownWidthDouble = 24;
constexpr uint32_t kShownWidthDatetime = 23;
constexpr uint32_t kShownWidthMemo = 10;
// 8 bytes, then 32 descriptors of 16 bytes, then the terminator: 8 + 512 + 1.
constexpr uint32_t kDbase2HeaderLength = 521;

// These helpers work byte by byte, so a value may sit at an odd offset in the record and the byte
// order of the host does not matter.
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t *p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint32_t be32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
uint64_t le64(const uint8_t *p) { return uint64_t{le32(p)} | (uint64_t{le32(p + 4)} << 32); }
uint64_t be64(const uint8_t *p) { return (uint64_t{be32(p)} << 32) | uint64_t{be32(p + 4)}; }
void put_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_le64(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_be32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void put_be64(uint8_t *p, uint64_t v) {
    put_be32(p, static_cast<uint32_t>(v >> 32));
    put_be32(p + 4, static_cast<uint32_t>(v));
}

// Copying the bytes keeps the bit pattern without the undefined behaviour of reading a double
// through an integer pointer.
double bits_double(uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}
uint64_t double_bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// dBase 7 keeps numbers big-endian with the sign bit turned over, so that
// their bytes sort as the numbers do: a set top bit is a positive number,
// a negative double has all its bits inverted.
int32_t dbase7_integer(const uint8_t *p) { return static_cast<int32_t>(be32(p) ^ 0x80000000u); }
// 5 is stored as 80 00 00 05 and -1 as 7F FF FF FF. Turning the same bit twice restores the
// number, so reading uses the same step.
void put_dbase7_integer(uint8_t *p, int32_t v) { put_be32(p, static_cast<uint32_t>(v) ^ 0x80000000u); }
// 1.0 has the bits 3FF0000000000000 and is stored as BFF0000000000000; -1.0 has BFF0000000000000
// and is stored as 400FFFFFFFFFFFFF. A clear top bit therefore tells the reader to invert the
// whole pattern.
double dbase7_double(const uint8_t *p) {
    uint64_t b = be64(p);
    b = (b & 0x8000000000000000ull) ? (b & ~0x8000000000000000ull) : ~b;
    return bits_double(b);
}
void put_dbase7_double(uint8_t *p, double v) {
    uint64_t b = double_bits(v);
    b = (b & 0x8000000000000000ull) ? ~b : (b | 0x8000000000000000ull);
    put_be64(p, b);
}

// Spaces and NUL bytes both count, in any mixture, since an empty binary value may have been
// filled with either.
bool is_blank(const uint8_t *p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (p[i] != ' ' && p[i] != 0) return false;
    return true;
}

// Text longer than the width loses its left end, so the shown widths must be wide enough for the
// numbers passed in.
void right_aligned_chars(uint8_t *to, uint32_t width, const char *text, size_t size) {
    std::memset(to, ' ', width);
    size_t n = std::min<size_t>(size, width);
    std::memcpy(to + width - n, text + size - n, n);
}
void right_aligned_integer(uint8_t *to, uint32_t width, int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    right_aligned_chars(to, width, buf, static_cast<size_t>(r.ptr - buf));
}
// Without a precision, to_chars gives the shortest text that reads back as the same finite double,
// so a value that goes through decode and encode keeps its bits.
void right_aligned_double(uint8_t *to, uint32_t width, double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    right_aligned_chars(to, width, buf, static_cast<size_t>(r.ptr - buf));
}
void right_aligned_currency(uint8_t *to, uint32_t width, int64_t v) {
    // Digits from the right: 4 decimals, the point, the whole part, the sign.
    char buf[32];
    char *e = buf + sizeof buf, *q = e;
    // Subtracting from an unsigned zero also gives the magnitude of the lowest int64_t, where a
    // plain negation would overflow.
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    for (int i = 0; i < 4; ++i, u /= 10) *--q = static_cast<char>('0' + u % 10);
    *--q = '.';
    // The loop runs at least once, so a whole part of zero still gets its digit: 5 becomes 0.0005
    // and -12345 becomes -1.2345.
    do {
        *--q = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0) *--q = '-';
    right_aligned_chars(to, width, q, static_cast<size_t>(e - q));
}

void civil_of(int64_t jd, int64_t &y, int64_t &m, int64_t &d);

// 'YYYY-MM-DD HH:MM:SS[.mmm]' left-aligned over width (datetime_text
// without the formatting library).
void put_datetime(uint8_t *to, uint32_t width, int64_t jd, int64_t ms) {
    if (ms < 0) ms = 0;
    // Whole days in ms move into the day number, which keeps the hour below 24: 90000000 ms
    // becomes 01:00:00 on the next day.
    jd += ms / 86400000;
    ms %= 86400000;
    int64_t y, m, d;
    civil_of(jd, y, m, d);
    // The digit pairs below can hold only years 0 to 9999. Other years take datetime_text, cut to
    // the width.
    if (y < 0 || y > 9999) {
        std::string t = datetime_text(jd, ms);
        std::memset(to, ' ', width);
        std::memcpy(to, t.data(), std::min<size_t>(t.size(), width));
        return;
    }
    char b[23];
    auto two = [&](char *at, int64_t v) {
        at[0] = static_cast<char>('0' + v / 10);
        at[1] = static_cast<char>('0' + v % 10);
    };
    two(b, y / 100);
    two(b + 2, y % 100);
    b[4] = '-';
    two(b + 5, m);
    b[7] = '-';
    two(b + 8, d);
    b[10] = ' ';
    // For ms = 3661005, s is 3661 and rest is 5, which gives 01:01:01.005.
    const int64_t s = ms / 1000, rest = ms % 1000;
    two(b + 11, s / 3600);
    b[13] = ':';
    two(b + 14, s / 60 % 60);
    b[16] = ':';
    two(b + 17, s % 60);
    size_t n = 19;
    // Whole seconds leave the fraction out and end after 19 characters; parse_datetime reads both
    // lengths.
    if (rest) {
        b[19] = '.';
        b[20] = static_cast<char>('0' + rest / 100);
        b[21] = static_cast<char>('0' + rest / 10 % 10);
        b[22] = static_cast<char>('0' + rest % 10);
        n = 23;
    }
    std::memset(to, ' ', width);
    std::memcpy(to, b, std::min<size_t>(n, width));
}

// The shown text of a field without its blanks.
std::string trimmed(const uint8_t *p, uint32_t n) {
    // Strips both ends and keeps blanks inside the text. A blank field gives an empty string,
    // which encode takes as no value.
    uint32_t b = 0, e = n;
    while (b < e && (p[b] == ' ' || p[b] == 0)) ++b;
    while (e > b && (p[e - 1] == ' ' || p[e - 1] == 0)) --e;
    return std::string(reinterpret_cast<const char *>(p + b), e - b);
}

// Julian day number <-> proleptic Gregorian date.
void civil_of(int64_t jd, int64_t &y, int64_t &m, int64_t &d) {
    // Years are counted from March, so that a leap day falls at the end of the year and mm 0 means
    // March. For day 2451545, mm comes out as 10: m is 10 + 3 - 12 = 1 and the year goes up by
    // one, giving 2000-01-01. The integer divisions must keep their order.
    int64_t a = jd + 32044;
    int64_t b = (4 * a + 3) / 146097;
    int64_t c = a - 146097 * b / 4;
    int64_t dd = (4 * c + 3) / 1461;
    int64_t e = c - 1461 * dd / 4;
    int64_t mm = (5 * e + 2) / 153;
    d = e - (153 * mm + 2) / 5 + 1;
    m = mm + 3 - 12 * (mm / 10);
    y = 100 * b + dd - 4800 + mm / 10;
}
int64_t julian_of(int64_t y, int64_t m, int64_t d) {
    // January and February count as months 10 and 11 of the year before. The day is added without
    // a check, so 31 February runs on into March; parse_datetime uses that to find bad dates.
    int64_t a = (14 - m) / 12;
    int64_t yy = y + 4800 - a;
    int64_t mm = m + 12 * a - 3;
    return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
}

bool known_letter(Form f, char t) {
    // finish asks this in strict mode, where an unknown letter makes the structure invalid. That
    // is also how parse can reject the dBase IV reading of a version 4 header.
    switch (t) {
    case 'C': case 'N': case 'L': return true;
    case 'D': case 'M': case 'F': return f != Form::dbase2;
    case 'B': case 'G': return f != Form::dbase2;
    case 'I': return f == Form::vfp || f == Form::dbase7;
    case 'Y': case 'T': case 'V': case 'Q': case 'W': case 'P': case '0': return f == Form::vfp || (t == 'P' && f == Form::foxpro);
    case '+': case '@': case 'O': return f == Form::dbase7;
    default: return false;
    }
}

// The shown type and width of a stored field.
void show_as(Form f, FieldLayout &fl) {
    // Starts from the fallback, the stored bytes shown as text. The cases that test the length
    // change this only when it fits the type, so decode does not read a date or a number out of a
    // field of odd size.
    const uint32_t n = fl.length;
    fl.type = 'C';
    fl.width = n;
    fl.shown_decimals = 0;
    switch (fl.stored) {
    case 'N': case 'F':
        fl.type = 'N';
        fl.shown_decimals = fl.decimals;
        return;
    case 'D':
        if (n == 8) fl.type = 'D';
        return;
    case 'L':
        if (n == 1) fl.type = 'L';
        return;
    case 'I': case '+':
        if (n == 4) { fl.type = 'N'; fl.width = kShownWidthInteger; }
        return;
    case 'Y':
        if (n == 8) { fl.type = 'N'; fl.width = kShownWidthCurrency; fl.shown_decimals = 4; }
        return;
    case 'O':
        if (n == 8) { fl.type = 'N'; fl.width = kShownWidthDouble; }
        return;
    case 'T': case '@':
        if (n == 8) fl.width = kShownWidthDatetime;
        return;
    case 'B':
        // In Visual FoxPro B is a double; in the other forms it holds a memo block and falls
        // through to the memo letters.
        if (f == Form::vfp) {
            if (n == 8) {
                fl.type = 'N';
                fl.width = kShownWidthDouble;
                fl.shown_decimals = std::min<uint8_t>(fl.decimals, 20);
            }
            return;
        }
        [[fallthrough]];
    case 'M': case 'G': case 'P': case 'W':
        // A 4-byte block number is binary and has to be converted to the shown digits; a 10-byte
        // one already has the shown form and is copied.
        if (n == 4 && f == Form::vfp) {
            fl.binary_block = true;
        } else if (n != 10) {
            return;  // not a memo block this engine knows: its bytes as text
        }
        fl.type = 'M';
        fl.width = kShownWidthMemo;
        return;
    default:
        return;
    }
}

// A field shown as its stored bytes (C, and letters this engine shows as
// text because their length is not the form's).
bool as_bytes(const FieldLayout &fl) {
    // decode and encode send such fields to their plain copy. V, Q and the 8-byte T and @ are
    // shown as C as well, but their stored bytes need converting, so they are left out here.
    if (fl.type != 'C') return false;
    if (fl.stored == 'V' || fl.stored == 'Q') return false;
    return !((fl.stored == 'T' || fl.stored == '@') && fl.length == 8);
}

int16_t structure_error() { return VDB_CORRUPT(VDB_ERR_STRUCTURE); }

// Reads one descriptor of the 32-byte forms (dBase IV, FoxPro, VFP).
void descriptor32(const uint8_t *d, FieldLayout &fl) {
    // The 11 name bytes may have no NUL among them; the twelfth closes the string. A field offset
    // in the descriptor is not read, since finish works offsets out from the lengths.
    std::memcpy(fl.name, d, 11);
    fl.name[11] = 0;
    fl.stored = static_cast<char>(d[11]);
    fl.length = d[16];
    fl.decimals = d[17];
    fl.flags = d[18];
    fl.autoinc_next = le32(d + 19);
    fl.autoinc_step = d[23];
}

void descriptor48(const uint8_t *d, FieldLayout &fl) {
    std::memcpy(fl.name, d, 32);
    fl.name[32] = 0;
    fl.stored = static_cast<char>(d[32]);
    fl.length = d[33];
    fl.decimals = d[34];
    fl.autoinc_next = le32(d + 40);
}

void descriptor16(const uint8_t *d, FieldLayout &fl) {
    std::memcpy(fl.name, d, 11);
    fl.name[11] = 0;
    fl.stored = static_cast<char>(d[11]);
    fl.length = d[12];
    fl.decimals = d[15];
}

// Reads the descriptors from `first` in steps of `step` until the 0x0D
// that ends them (or the header's end). false for a damaged list.
bool read_descriptors(Layout &l, const uint8_t *h, size_t size, size_t first, size_t step, size_t end,
                      void (*one)(const uint8_t *, FieldLayout &)) {
    size_t at = first;
    // Neither the header length in the file nor the caller's end may lead past the bytes really
    // read.
    end = std::min(end, size);
    while (at < end && h[at] != 0x0D) {
        // A descriptor cut off by the end is damage. A list that stops exactly at the end without
        // its 0x0D is accepted.
        if (at + step > end) return false;
        FieldLayout fl;
        one(h + at, fl);
        fl.descriptor_at = static_cast<uint32_t>(at);
        for (char &c : fl.name)
            if (c == 0) break;
        l.fields.push_back(fl);
        at += step;
        if (l.fields.size() > 4096) return false;
    }
    return true;
}

// Offsets, null bits and the shown layout, once the descriptors are read.
int16_t finish(Layout &l, bool strict) {
    // Stored offsets start at 1, behind the deletion flag. The first pass places the stored fields
    // and collects those to be shown; the second gives the shown ones their own offsets, which
    // differ as soon as a width does.
    uint32_t offset = 1;
    int next_bit = 0;
    std::vector<FieldLayout> kept;
    for (FieldLayout &fl : l.fields) {
        if (fl.length == 0 && fl.stored != '0') return structure_error();
        if (strict && !known_letter(l.form, fl.stored)) return structure_error();
        fl.offset = offset;
        offset += fl.length;
        // The lengths may add up to less than the record, but not to more: decode and encode would
        // then reach past its end.
        if (offset > l.record_length) return structure_error();
        if (fl.stored == '0' && l.form == Form::vfp) {
            // The hidden _NullFlags field: null and varying-length bits.
            l.nullflags_offset = static_cast<int>(fl.offset);
            // The hidden field has already moved the offset on, so the fields behind it stay in
            // place, but it is not kept. Field numbers therefore count only shown fields.
            l.nullflags_length = fl.length;
            continue;
        }
        if (l.form == Form::vfp) {
            // Bits are numbered through the fields in descriptor order. A nullable C followed by a
            // V that is not nullable get null bit 0 and length bit 1.
            if (fl.flags & kFlagNullable) fl.null_bit = next_bit++;
            if (fl.stored == 'V' || fl.stored == 'Q') fl.var_bit = next_bit++;
        }
        show_as(l.form, fl);
        if (fl.type == 'M') l.has_memo = true;
        kept.push_back(fl);
    }
    // Used bits need a hidden field with room for them: nine bits require two bytes. Without this
    // test decode would look for flags outside that field.
    if (next_bit > 0 && (l.nullflags_offset < 0 || static_cast<uint32_t>(next_bit) > l.nullflags_length * 8))
        return structure_error();
    l.fields = std::move(kept);
    uint32_t shown = 1;
    for (FieldLayout &fl : l.fields) {
        fl.shown_offset = shown;
        shown += fl.width;
    }
    // The shown header stores the record length in 16 bits, so a table whose shown record is wider
    // cannot be opened even if its stored record is small.
    if (l.fields.empty() || shown > 0xFFFF) return structure_error();
    l.shown_record_length = shown;
    l.shown_header_length = 32 + 32 * static_cast<uint32_t>(l.fields.size()) + 1;
    if (l.shown_header_length > 0xFFFF) return structure_error();
    if (l.has_memo)
        l.memo_form = (l.form == Form::foxpro || l.form == Form::vfp) ? kMemoFpt : kMemoDbt4;
    return 0;
}

int16_t parse32(Layout &l, const uint8_t *h, size_t size, bool strict) {
    l.header_length = le16(h + 8);
    l.record_length = le16(h + 10);
    l.record_count = le32(h + 4);
    std::memcpy(l.date, h + 1, 3);
    l.language_driver = h[29];
    l.production_index = (h[28] & 0x01) != 0;
    // 33 bytes are the 32 fixed ones and the terminator. A record length of 0 would leave no room
    // even for the deletion flag.
    if (l.header_length < 33 || l.record_length == 0) return structure_error();
    if (!read_descriptors(l, h, size, 32, 32, l.header_length, descriptor32)) return structure_error();
    return finish(l, strict);
}

int16_t parse_dbase7(Layout &l, const uint8_t *h, size_t size) {
    // Sets the form itself, because parse also calls it with a fresh Layout for a version 4
    // header.
    l.form = Form::dbase7;
    l.header_length = le16(h + 8);
    l.record_length = le16(h + 10);
    l.record_count = le32(h + 4);
    std::memcpy(l.date, h + 1, 3);
    l.language_driver = h[29];
    l.production_index = (h[28] & 0x01) != 0;
    // The size test has to come before the copy below, which reads bytes 32 to 63. The smallest
    // header is 68 fixed bytes and a terminator.
    if (l.header_length < 69 || l.record_length == 0 || size < 68) return structure_error();
    std::memcpy(l.language_name, h + 32, 32);
    l.language_name[32] = 0;
    if (!read_descriptors(l, h, size, 68, 48, l.header_length, descriptor48)) return structure_error();
    return finish(l, true);
}

int16_t parse_dbase2(Layout &l, const uint8_t *h, size_t size) {
    // This form has no header length to read, so the full 521 bytes must be there. The record
    // count is a 16-bit number.
    if (size < kDbase2HeaderLength) return structure_error();
    l.header_length = kDbase2HeaderLength;
    l.record_count = le16(h + 1);
    // dBase II keeps the date as month, day, year.
    l.date[0] = h[5];
    l.date[1] = h[3];
    l.date[2] = h[4];
    l.record_length = le16(h + 6);
    if (l.record_length == 0) return structure_error();
    // Descriptors start at byte 8, and the list ends after 32 of them at byte 520 even if no
    // terminator comes earlier.
    if (!read_descriptors(l, h, size, 8, 16, 8 + 32 * 16, descriptor16)) return structure_error();
    return finish(l, true);
}

}  // namespace

const char *form_name(Form f) {
    switch (f) {
    case Form::dbase2: return "dBase II";
    case Form::dbase4: return "dBase IV";
    case Form::dbase7: return "dBase 7";
    case Form::foxpro: return "FoxPro";
    case Form::vfp: return "Visual FoxPro";
    default: return "dBase III";
    }
}

Form detect(const uint8_t *h, size_t size) {
    // A low half of 3 covers 0x03 and 0x83. Unknown version bytes and an empty file end as
    // Form::ours too, which leaves the decision to the normal structure read.
    if (size < 1 || (h[0] & 0x0F) == 3) return Form::ours;
    switch (h[0]) {
    case 0x02: return Form::dbase2;
    case 0x30: case 0x31: case 0x32: return Form::vfp;
    case 0xF5: case 0xFB: return Form::foxpro;
    case 0x04: case 0x7B: case 0x8B: case 0xCB: return Form::dbase4;
    case 0x8C: return Form::dbase7;
    default: return Form::ours;
    }
}

// Tells how much of the file parse needs, from its first bytes. For forms other than dBase II at
// least 10 of them must be present.
uint32_t header_bytes(Form f, const uint8_t *first32) {
    if (f == Form::dbase2) return kDbase2HeaderLength;
    return le16(first32 + 8);
}

int16_t parse(Form f, const uint8_t *h, size_t size, Layout &out) {
    // Clears what an earlier call left in out. After an error out may be partly filled and must
    // not be used.
    out = Layout{};
    out.form = f;
    if (size < 32) return structure_error();
    out.version = h[0];
    switch (f) {
    case Form::dbase2: return parse_dbase2(out, h, size);
    case Form::dbase7: return parse_dbase7(out, h, size);
    case Form::dbase4: {
        // Version 4 without memo is both dBase IV and dBase 7: the layout
        // whose descriptors make a valid structure decides.
        int16_t code = parse32(out, h, size, true);
        // A valid dBase IV structure wins. Only for version byte 0x04 is the dBase 7 layout tried
        // next, and if that fails as well the first error is the one returned.
        if (code == 0 || h[0] != 0x04) return code;
        Layout seven;
        seven.version = h[0];
        if (parse_dbase7(seven, h, size) != 0) return code;
        out = std::move(seven);
        return 0;
    }
    case Form::foxpro:
    // Not strict: a letter outside the known ones does not refuse a FoxPro table, but is shown as
    // its stored bytes.
    case Form::vfp: return parse32(out, h, size, false);
    default: return structure_error();
    }
}

std::vector<uint8_t> shown_header(const Layout &l, uint32_t record_count) {
    // Starts zeroed, so unused header bytes and the rest of each name need no filling. The count
    // comes from the caller rather than from the layout, so it can follow the table as it grows.
    std::vector<uint8_t> h(l.shown_header_length, 0);
    h[0] = l.has_memo ? 0x83 : 0x03;
    std::memcpy(&h[1], l.date, 3);
    put_le32(&h[4], record_count);
    h[8] = static_cast<uint8_t>(l.shown_header_length);
    h[9] = static_cast<uint8_t>(l.shown_header_length >> 8);
    h[10] = static_cast<uint8_t>(l.shown_record_length);
    h[11] = static_cast<uint8_t>(l.shown_record_length >> 8);
    h[29] = l.language_driver;
    for (size_t i = 0; i < l.fields.size(); ++i) {
        const FieldLayout &fl = l.fields[i];
        uint8_t *d = &h[32 + 32 * i];
        // Names are cut to the 10 characters a dBase III descriptor holds; longer dBase 7 names
        // stay complete in the layout.
        std::memcpy(d, fl.name, std::min<size_t>(std::strlen(fl.name), 10));
        d[11] = static_cast<uint8_t>(fl.type);
        d[16] = static_cast<uint8_t>(fl.width);
        d[17] = fl.shown_decimals;
    }
    h[l.shown_header_length - 1] = 0x0D;
    return h;
}

std::string double_text(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string currency_text(int64_t v) {
    // Gives the text of right_aligned_currency without padding: -12345 has the magnitude 12345,
    // split by 10000 into 1 and 2345, so "-1.2345".
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s%llu.%04llu", v < 0 ? "-" : "",
                  static_cast<unsigned long long>(u / 10000), static_cast<unsigned long long>(u % 10000));
    return buf;
}

std::string datetime_text(int64_t jd, int64_t ms) {
    // Follows the same rules as put_datetime, which calls it for years that do not fit four
    // digits.
    if (ms < 0) ms = 0;
    jd += ms / 86400000;
    ms %= 86400000;
    int64_t y, m, d;
    civil_of(jd, y, m, d);
    char buf[64];
    long long s = ms / 1000, rest = ms % 1000;
    if (rest)
        std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld.%03lld", static_cast<long long>(y),
                      static_cast<long long>(m), static_cast<long long>(d), s / 3600, s / 60 % 60, s % 60, rest);
    else
        std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", static_cast<long long>(y),
                      static_cast<long long>(m), static_cast<long long>(d), s / 3600, s / 60 % 60, s % 60);
    return buf;
}

bool parse_datetime(const char *t, size_t n, int64_t *jd, int64_t *ms) {
    // 'YYYY-MM-DD HH:MM:SS[.mmm]', 'YYYYMMDDHHMMSS' or 'YYYYMMDD'.
    std::string digits;
    // Separators are skipped and the digits decide: "2024-01-31 10:20:30.5" gives the 14 digits
    // 20240131102030 and the fraction 5.
    std::string frac;
    bool in_frac = false;
    for (size_t i = 0; i < n; ++i) {
        char c = t[i];
        if (c >= '0' && c <= '9') {
            (in_frac ? frac : digits) += c;
        } else if (c == '.' && digits.size() == 14) {
            in_frac = true;
        } else if (c == '-' || c == ':' || c == ' ' || c == 'T') {
            // Once the point is passed, only fraction digits may follow.
            if (in_frac) return false;
        } else {
            return false;
        }
    }
    // 8 digits are a date, 14 a date and time. An empty text is refused too, so encode handles a
    // blank field before calling.
    if (digits.size() != 8 && digits.size() != 14) return false;
    if (frac.size() > 3) return false;
    auto num = [&](size_t at, size_t len) { return std::stoll(digits.substr(at, len)); };
    int64_t y = num(0, 4), m = num(4, 2), d = num(6, 2);
    if (m < 1 || m > 12 || d < 1 || d > 31) return false;
    int64_t h = 0, mi = 0, s = 0;
    if (digits.size() == 14) {
        h = num(8, 2), mi = num(10, 2), s = num(12, 2);
        if (h > 23 || mi > 59 || s > 59) return false;
    }
    int64_t f = 0;
    if (!frac.empty()) {
        while (frac.size() < 3) frac += '0';
        // The fraction has been padded on the right by now: ".5" became 500 milliseconds, not 5.
        f = std::stoll(frac);
    }
    *jd = julian_of(y, m, d);
    // Converting back shows a day the month has not: 31 February 2023 returns as 3 March. jd has
    // already been written when false is returned here.
    int64_t yy, mm, dd;
    civil_of(*jd, yy, mm, dd);
    if (yy != y || mm != m || dd != d) return false;  // 31 February and the like
    *ms = ((h * 60 + mi) * 60 + s) * 1000 + f;
    return true;
}

void decode(const Layout &l, const uint8_t *rec, uint8_t *out) {
    // The deletion flag is the same in both forms. out needs room for shown_record_length bytes,
    // and the fields below are written at their shown widths.
    out[0] = rec[0];
    const uint8_t *nulls = l.nullflags_offset >= 0 ? rec + l.nullflags_offset : nullptr;
    // Gives false for a field without such a bit (-1) and for a record without flag bytes, so
    // other forms pass through the same tests.
    auto bit = [&](int b) { return b >= 0 && nulls && (nulls[b / 8] >> (b % 8)) & 1; };
    for (const FieldLayout &fl : l.fields) {
        const uint8_t *p = rec + fl.offset;
        uint8_t *to = out + fl.shown_offset;
        // A null shows as blanks whatever bytes the field still holds.
        if (bit(fl.null_bit)) {
            std::memset(to, ' ', fl.width);
            continue;
        }
        const bool seven = l.form == Form::dbase7;
        // The letter 'c' matches no case below and so leads to the plain copy in default.
        switch (as_bytes(fl) ? 'c' : fl.stored) {
        case 'I': case '+':
            right_aligned_integer(to, fl.width, seven ? dbase7_integer(p) : static_cast<int32_t>(le32(p)));
            break;
        case 'Y':
            right_aligned_currency(to, fl.width, static_cast<int64_t>(le64(p)));
            break;
        case 'B':
            if (fl.type == 'N') {
                right_aligned_double(to, fl.width, bits_double(le64(p)));
                break;
            }
            [[fallthrough]];
        case 'M': case 'G': case 'P': case 'W':
            if (fl.binary_block) {
                uint32_t block = le32(p);
                // Block 0 and four spaces both mean no memo. Read as a number, the spaces would
                // show as block 538976288.
                if (block == 0 || is_blank(p, 4)) std::memset(to, ' ', fl.width);
                else right_aligned_integer(to, fl.width, block);
            } else {
                std::memcpy(to, p, fl.width);
            }
            break;
        case 'O':
            right_aligned_double(to, fl.width, dbase7_double(p));
            break;
        case 'T': case '@': {
            int64_t jd = 0, ms = 0;
            if (fl.stored == 'T') {
                if (!is_blank(p, 8)) {
                    jd = le32(p);
                    ms = le32(p + 4);
                }
            } else if (!is_blank(p, 8)) {
                double v = dbase7_double(p);
                // The value counts milliseconds over day numbers: 212570870400000 is day 2460311
                // and 0 ms, 2024-01-01. The limits keep the conversion to int64_t in range, and a
                // value outside them shows as blank.
                if (std::isfinite(v) && v > 0 && v < 1e17) {
                    int64_t all = static_cast<int64_t>(std::llround(v));
                    jd = all / 86400000;
                    ms = all % 86400000;
                }
            }
            if (jd == 0) std::memset(to, ' ', fl.width);
            else put_datetime(to, fl.width, jd, ms);
            break;
        }
        case 'V': case 'Q':
            if (bit(fl.var_bit)) {
                // With the bit set, the last byte holds the length: "abc" in a V 10 has 3 there
                // and is shown with 7 blanks. The cap keeps a damaged length from taking bytes
                // beyond the field. With the bit clear, the full width is text.
                uint32_t n = std::min<uint32_t>(p[fl.length - 1], fl.length - 1);
                std::memset(to, ' ', fl.width);
                std::memcpy(to, p, n);
            } else {
                std::memcpy(to, p, fl.width);
            }
            break;
        case 'L':
            // FoxPro writes '?' for a logical not yet given.
            *to = *p == '?' ? ' ' : *p;
            break;
        default:
            // Same bytes in both forms (C, N, F, D, dBase II fields and
            // letters shown as their bytes).
            std::memcpy(to, p, std::min(fl.width, fl.length));
            if (fl.width > fl.length) std::memset(to + fl.length, ' ', fl.width - fl.length);
            break;
        }
    }
}

bool encode(const Layout &l, const uint8_t *shown, uint8_t *rec, int *bad) {
    // On false the record is only partly converted, so the caller must not store it.
    rec[0] = shown[0];
    uint8_t *nulls = l.nullflags_offset >= 0 ? rec + l.nullflags_offset : nullptr;
    // Changes one bit and keeps its neighbours, and the hidden field is not cleared here, so rec
    // has to come in with defined flag bytes.
    auto set_bit = [&](int b, bool on) {
        if (b < 0 || !nulls) return;
        uint8_t mask = static_cast<uint8_t>(1u << (b % 8));
        nulls[b / 8] = static_cast<uint8_t>(on ? nulls[b / 8] | mask : nulls[b / 8] & ~mask);
    };
    const bool seven = l.form == Form::dbase7;
    for (size_t i = 0; i < l.fields.size(); ++i) {
        const FieldLayout &fl = l.fields[i];
        const uint8_t *from = shown + fl.shown_offset;
        uint8_t *p = rec + fl.offset;
        const std::string text = trimmed(from, fl.width);
        // A nullable field that is blank in the shown record is stored as null; an empty string
        // cannot be told from null there.
        const bool null = fl.null_bit >= 0 && text.empty();
        set_bit(fl.null_bit, null);
        if (null) {
            // The peers read the bytes of a null field (they do not look at
            // _NullFlags): blanks where the form stores text, zeros else.
            const bool text_bytes = fl.type != 'M' && (fl.width == fl.length || fl.stored == 'V');
            std::memset(p, text_bytes ? ' ' : 0, fl.length);
            set_bit(fl.var_bit, false);
            continue;
        }
        auto fail = [&] {
            // The index counts shown fields, as in l.fields, without the hidden one.
            if (bad) *bad = static_cast<int>(i);
            return false;
        };
        switch (as_bytes(fl) ? 'c' : fl.stored) {
        case 'I': case '+': {
            long long v = 0;
            if (!text.empty()) {
                // The whole text must be a number, so "12.5" is refused instead of becoming 12. A
                // blank field stores 0.
                auto r = std::from_chars(text.data(), text.data() + text.size(), v);
                if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v < INT32_MIN || v > INT32_MAX)
                    return fail();
            }
            if (seven) put_dbase7_integer(p, static_cast<int32_t>(v));
            else put_le32(p, static_cast<uint32_t>(static_cast<int32_t>(v)));
            break;
        }
        case 'Y': {
            // Exact decimal text with at most 4 decimals.
            const char *s = text.c_str();
            // The digits are gathered as integers, because a double could not hold an amount like
            // 0.1 exactly. "-1.5" gives whole 1 and fraction 5, which is padded to 5000, and is
            // stored as -15000.
            bool negative = *s == '-';
            if (*s == '-' || *s == '+') ++s;
            unsigned long long whole = 0, frac = 0;
            int fd = 0;
            bool any = false;
            for (; *s >= '0' && *s <= '9'; ++s, any = true) {
                if (whole > 922337203685477ull) return fail();
                whole = whole * 10 + static_cast<unsigned>(*s - '0');
            }
            if (*s == '.')
                for (++s; *s >= '0' && *s <= '9'; ++s, any = true) {
                    // A fifth decimal would be lost, so the value is refused rather than rounded.
                    if (fd == 4) return fail();
                    frac = frac * 10 + static_cast<unsigned>(*s - '0');
                    ++fd;
                }
            // Leftover characters are refused, and so is a sign or a point without digits. A blank
            // field passes and stores 0.
            if (*s || (!any && !text.empty())) return fail();
            while (fd < 4) frac *= 10, ++fd;
            unsigned long long u = whole * 10000ull + frac;
            if (u > 9223372036854775807ull + (negative ? 1ull : 0ull)) return fail();
            put_le64(p, negative ? 0 - u : u);
            break;
        }
        case 'B':
            // A B that show_as made a memo holds a block number, not a double.
            if (fl.type != 'N') goto memo_block;
            [[fallthrough]];
        case 'O': {
            double v = 0;
            if (!text.empty()) {
                auto r = std::from_chars(text.data(), text.data() + text.size(), v);
                if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return fail();
            }
            if (fl.stored == 'O') put_dbase7_double(p, v);
            else put_le64(p, double_bits(v));
            break;
        }
        case 'T': case '@': {
            int64_t jd = 0, ms = 0;
            if (!text.empty() && !parse_datetime(text.data(), text.size(), &jd, &ms)) return fail();
            if (fl.stored == 'T') {
                put_le32(p, static_cast<uint32_t>(jd));
                put_le32(p + 4, static_cast<uint32_t>(ms));
            } else if (text.empty()) {
                // Zero bytes are what decode reads as blank. An encoded 0.0 would have the top bit
                // set in its first byte.
                std::memset(p, 0, 8);
            } else {
                put_dbase7_double(p, static_cast<double>(jd) * 86400000.0 + static_cast<double>(ms));
            }
            break;
        }
        case 'M': case 'G': case 'P': case 'W':
        memo_block:
            if (fl.binary_block) {
                unsigned long long v = 0;
                if (!text.empty()) {
                    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
                    // Ten shown digits can exceed the 4 bytes of a block number, so the limit is
                    // tested. A blank field stores block 0, no memo.
                    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v > UINT32_MAX) return fail();
                }
                put_le32(p, static_cast<uint32_t>(v));
            } else {
                // Such a block field is 10 bytes in both forms, so the stored length is also the
                // shown width.
                std::memcpy(p, from, fl.length);
            }
            break;
        case 'V': case 'Q': {
            // Trailing blanks of the shown value are not part of a varchar.
            uint32_t n = fl.width;
            while (n > 0 && from[n - 1] == ' ') --n;
            // Clears what a longer old value left behind. "abc" in a V 10 then stores its 3
            // letters, 3 in the last byte, and sets the bit. A value that fills all 10 bytes
            // leaves no room for a length, and a clear bit says so.
            std::memset(p, 0, fl.length);
            std::memcpy(p, from, n);
            bool shorter = n < fl.length;
            if (shorter) p[fl.length - 1] = static_cast<uint8_t>(n);
            set_bit(fl.var_bit, shorter);
            break;
        }
        default:
            // Takes the fields that look alike in both forms, logicals included: one that decode
            // showed as a blank for '?' goes back as a blank.
            std::memcpy(p, from, std::min(fl.width, fl.length));
            break;
        }
    }
    return true;
}

}  // namespace vdb::forms
