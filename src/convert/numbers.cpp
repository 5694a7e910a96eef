// Number conversions: integer and real parsing, fixed-width formatting, the
// sorted form and the in-place switch of numeric text fields between the
// point form and the locale form.
//
// Digits of a real are produced exactly: the correctly rounded decimal
// expansion of the binary value (std::to_chars), never a chain of floating
// multiplications. Ties (the exact binary value lies halfway between two
// candidates, such as 0.125 or 2.5) round half away from zero: 0.125 with 2
// decimals gives 0.13, 2.5 with 0 decimals gives 3, -2.5 gives -3. Values that
// only look like ties in decimal (1.005 is stored as 1.00499999...) round by
// their true binary value. Base-10 parsing is correctly rounded as well.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "convert/convert.h"

namespace vdb::convert {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Shared integer parse: blanks, one sign, digits; T wraps on overflow.
template <class U>
U parse_unsigned(const char *text, int count, bool &negative) {
    negative = false;
    if (!text || count <= 0) return 0;
    int i = 0;
    while (i < count && text[i] == ' ') ++i;
    if (i < count && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    U v = 0;
    while (i < count && is_digit(text[i])) v = static_cast<U>(v * 10u + static_cast<U>(text[i++] - '0'));
    return v;
}

// ---- Exact decimal parsing -----------------------------------------------

// Collects decimal digits as D x 10^E. Enough significant digits are kept
// for correct rounding; the rest only matter as a nonzero tail.
class DecimalCollector {
public:
    void integer_digit(int d) { add(d, false); }
    void fraction_digit(int d) { add(d, true); }

    double value() const {
        if (count_ == 0) return 0.0;
        if (count_ <= 15 && !sticky_ && exponent_ <= 0 && exponent_ >= -22) {
            uint64_t d = 0;
            for (int i = 0; i < count_; ++i) d = d * 10 + static_cast<uint64_t>(digits_[i] - '0');
            return static_cast<double>(d) / kPow10[-exponent_];
        }
        char text[kKeep + 2 + 16];
        int n = count_;
        std::memcpy(text, digits_, static_cast<size_t>(n));
        long exponent = exponent_;
        if (sticky_) {
            text[n++] = '1';
            --exponent;
        }
        text[n++] = 'e';
        auto r = std::to_chars(text + n, text + sizeof text, exponent);
        double v = 0.0;
        auto res = std::from_chars(text, r.ptr, v);
        if (res.ec != std::errc{}) v = (count_ + exponent_ > 0) ? HUGE_VAL : 0.0;
        return v;
    }

private:
    static constexpr int kKeep = 800;
    static constexpr double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

    void add(int d, bool fraction) {
        if (count_ == 0 && d == 0) {
            if (fraction) --exponent_;
            return;
        }
        if (count_ < kKeep) {
            digits_[count_++] = static_cast<char>('0' + d);
            if (fraction) --exponent_;
        } else {
            if (!fraction) ++exponent_;
            if (d) sticky_ = true;
        }
    }

    char digits_[kKeep];
    int count_ = 0;
    long exponent_ = 0;
    bool sticky_ = false;
};

int digit_value(char c, int base) {
    if (is_digit(c)) return c - '0';
    if (base == 16) {
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    }
    return -1;
}

// The common real parser. decimal and grouping are the decimal character and
// the skipped group character (0: none); hex allows the "0x" prefix.
double parse_real(const char *text, int count, char decimal, char grouping, bool hex,
                  int *fraction_digits) {
    int fraction = 0;
    double result = 0.0;
    if (text && count > 0) {
        int i = 0;
        while (i < count && text[i] == ' ') ++i;
        double sign = 1.0;
        if (i < count && (text[i] == '-' || text[i] == '+')) sign = text[i++] == '-' ? -1.0 : 1.0;
        int base = 10;
        if (hex && count - i > 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            base = 16;
            i += 2;
        }
        if (base == 10) {
            DecimalCollector digits;
            for (; i < count; ++i) {
                if (is_digit(text[i])) digits.integer_digit(text[i] - '0');
                else if (!(grouping && text[i] == grouping)) break;
            }
            if (i < count && text[i] == decimal) {
                for (++i; i < count && is_digit(text[i]); ++i, ++fraction)
                    digits.fraction_digit(text[i] - '0');
            }
            result = sign * digits.value();
        } else {
            double value = 0.0, divisor = 1.0;
            for (int d; i < count; ++i) {
                if ((d = digit_value(text[i], base)) >= 0) value = value * base + d;
                else if (!(grouping && text[i] == grouping)) break;
            }
            if (i < count && text[i] == decimal) {
                for (int d; ++i < count && (d = digit_value(text[i], base)) >= 0; ++fraction) {
                    value = value * base + d;
                    divisor *= base;
                }
            }
            result = sign * (value / divisor);
        }
    }
    if (fraction_digits) *fraction_digits = fraction;
    return result;
}

// ---- Exact decimal digits of a double --------------------------------------

// The digits of |value| rounded to `decimals` fraction digits, without sign
// or point; `point` digits stand before the decimal point (0 or negative for
// values below 1). Digits past those computed are zeros.
struct DigitString {
    static constexpr int kMaxPrecision = 1100;  // beyond 1074 every digit is exact zero
    char digits[1536];
    int length = 0;   // digits held
    int total = 0;    // digits including the trailing zeros not held
    int point = 0;
    bool negative = false;
    bool zero = true;
    char at(int i) const { return i < length ? digits[i] : '0'; }
};

// True when |value| lies exactly halfway at `decimals` fraction digits: its
// exact binary expansion has decimals + 1 fraction digits (the last one 5).
bool is_tie(double magnitude, int decimals) {
    if (magnitude == 0.0) return false;
    int exp2 = 0;
    double m = std::frexp(magnitude, &exp2);
    uint64_t mantissa = static_cast<uint64_t>(std::ldexp(m, 53));
    exp2 -= 53;
    exp2 += std::countr_zero(mantissa);
    return exp2 < 0 && -exp2 == decimals + 1;
}

void make_digits(double value, int decimals, DigitString &ds) {
    ds.negative = std::signbit(value);
    double magnitude = std::fabs(value);
    int precision = std::min(decimals, DigitString::kMaxPrecision);
    bool tie = is_tie(magnitude, precision);
    char text[1536];
    // One spare byte in front for a carry into a new leading digit.
    char *start = text + 1;
    auto r = std::to_chars(start, text + sizeof text, magnitude, std::chars_format::fixed,
                           tie ? precision + 1 : precision);
    char *end = r.ptr;
    if (tie) {
        --end;  // drop the 5 and round the rest away from zero
        if (end > start && end[-1] == '.') --end;
        char *p = end - 1;
        for (; p >= start; --p) {
            if (*p == '.') continue;
            if (*p == '9') {
                *p = '0';
            } else {
                ++*p;
                break;
            }
        }
        if (p < start) *--start = '1';
    }
    char *dot = static_cast<char *>(std::memchr(start, '.', static_cast<size_t>(end - start)));
    char *int_end = dot ? dot : end;
    const char *frac = dot ? dot + 1 : end;
    int int_len = static_cast<int>(int_end - start);
    int frac_len = static_cast<int>(end - frac);
    ds.length = 0;
    if (int_len == 1 && start[0] == '0') {
        int z = 0;
        while (z < frac_len && frac[z] == '0') ++z;
        if (z == frac_len) {
            ds.zero = true;
            return;
        }
        ds.point = -z;
        std::memcpy(ds.digits, frac + z, static_cast<size_t>(frac_len - z));
        ds.length = frac_len - z;
    } else {
        ds.point = int_len;
        std::memcpy(ds.digits, start, static_cast<size_t>(int_len));
        std::memcpy(ds.digits + int_len, frac, static_cast<size_t>(frac_len));
        ds.length = int_len + frac_len;
    }
    ds.zero = false;
    ds.total = ds.length + (decimals - precision);
}

void fill(char *buffer, int width, char c) { std::memset(buffer, c, static_cast<size_t>(width)); }

// Writes value into exactly width characters with the given decimal
// character and group character (0: no grouping).
void format_real(double value, char *buffer, int width, int decimals, char decimal, char grouping) {
    if (!buffer || width <= 0) return;
    if (decimals < 0) decimals = 0;
    if (decimals != 0 && decimals > width - 2) decimals = std::max(0, width - 2);
    if (!std::isfinite(value)) {
        fill(buffer, width, '*');
        return;
    }
    DigitString ds;
    make_digits(value, decimals, ds);
    int w = width - 1;
    if (ds.zero) {
        for (int i = 0; i < decimals; ++i) buffer[w--] = '0';
        if (decimals > 0) buffer[w--] = decimal;
        buffer[w--] = '0';
        while (w >= 0) buffer[w--] = ' ';
        return;
    }
    const int point = ds.point;
    // Integer digits that cannot all be shown: the field overflows.
    if (point > width || (point == width && decimals != 0)) {
        fill(buffer, width, '*');
        return;
    }
    const int n = std::min(ds.total, width);
    // A group mark is written only where it leaves room for the minus sign.
    const int sign_room = ds.negative ? 1 : 0;
    int g = 0;
    for (int r = n - 1; r >= 0; --r) {
        if (g == 3 && grouping && w > r + sign_room) {
            buffer[w--] = grouping;
            g = 0;
        }
        buffer[w--] = ds.at(r);
        if (r == point && decimals != 0) {
            if (w < r) {
                fill(buffer, width, '*');
                return;
            }
            buffer[w--] = decimal;
            if (r == 0 && w >= 0) buffer[w--] = '0';
        } else if (r < point) {
            ++g;
        }
    }
    if (point < 0) {
        if (w + point - 1 < 0) {  // zeros, point and the leading "0" must fit
            fill(buffer, width, '*');
            return;
        }
        for (int i = 0; i < -point; ++i) buffer[w--] = '0';
        buffer[w--] = decimal;
        buffer[w--] = '0';
    }
    if (ds.negative) {
        if (w < 0) {
            fill(buffer, width, '*');
            return;
        }
        buffer[w--] = '-';
    }
    while (w >= 0) buffer[w--] = ' ';
}

void format_integer(int64_t value, char *buffer, int width) {
    if (!buffer || width <= 0) return;
    bool negative = value < 0;
    uint64_t v = negative ? 0u - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    int w = width;
    if (v == 0) buffer[--w] = '0';
    while (w > 0 && v != 0) {
        buffer[--w] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    if (w > 0) buffer[--w] = negative ? '-' : ' ';
    while (w > 0) buffer[--w] = ' ';
}

}  // namespace

int32_t str_to_long(const char *text, int count) {
    bool negative;
    uint32_t v = parse_unsigned<uint32_t>(text, count, negative);
    return static_cast<int32_t>(negative ? 0u - v : v);
}

int16_t str_to_int(const char *text, int count) {
    bool negative;
    uint16_t v = parse_unsigned<uint16_t>(text, count, negative);
    return static_cast<int16_t>(negative ? static_cast<uint16_t>(0u - v) : v);
}

double str_to_float(const char *text, int count, int *fraction_digits) {
    return parse_real(text, count, decimal_char(), thousands_char(), false, fraction_digits);
}

double str_to_float_point(const char *text, int count, int *fraction_digits) {
    return parse_real(text, count, '.', ',', true, fraction_digits);
}

bool is_numeric(const char *text) {
    if (!text) return true;
    const char decimal = decimal_char(), grouping = thousands_char();
    for (const char *p = text; *p; ++p) {
        char c = *p;
        if (is_digit(c) || c == decimal || c == '-' || c == ' ' || (grouping && c == grouping)) continue;
        return false;
    }
    return true;
}

void long_to_str(int32_t value, char *buffer, int width) { format_integer(value, buffer, width); }
void int_to_str(int16_t value, char *buffer, int width) { format_integer(value, buffer, width); }

void float_to_str(double value, char *buffer, int width, int decimals) {
    format_real(value, buffer, width, decimals, decimal_char(), thousands_char());
}

void float_point_to_str(double value, char *buffer, int width, int decimals) {
    format_real(value, buffer, width, decimals, '.', 0);
}

void to_sorted_form(char *field, int width) {
    if (!field || width <= 0) return;
    const char decimal = decimal_char(), grouping = thousands_char();
    bool negative = false;
    int w = width - 1;
    for (int r = width - 1; r >= 0; --r) {
        char c = field[r];
        if (c == decimal) field[w--] = '.';
        else if (grouping && c == grouping) continue;
        else if (c == ' ') field[w--] = '0';
        else if (c == '-') {
            field[w--] = '0';
            negative = true;
        } else field[w--] = c;
    }
    while (w >= 0) field[w--] = '0';
    if (negative) {
        for (int i = 0; i < width; ++i)
            if (field[i] != '.') field[i] = static_cast<char>(92 - static_cast<unsigned char>(field[i]));
    }
}

void float_to_sorted_str(double value, char *buffer, int width, int decimals) {
    float_to_str(value, buffer, width, decimals);
    to_sorted_form(buffer, width);
}

void comma_value(char *field, int length) {
    if (!field || length <= 0 || length > kMaxNumericField) return;
    char copy[kMaxNumericField];
    std::memcpy(copy, field, static_cast<size_t>(length));
    const char decimal = decimal_char(), grouping = thousands_char();
    int pos = length;
    if (const void *dot = std::memchr(field, '.', static_cast<size_t>(length))) {
        pos = static_cast<int>(static_cast<const char *>(dot) - field);
        field[pos] = decimal;
    }
    if (!grouping) return;
    int r = pos - 1, w = pos - 1, g = 0;
    while (r >= 0 && copy[r] != ' ') {
        if (copy[r] == '-') {
            field[w] = '-';
            return;
        }
        if (g == 3 && r != 0) {
            field[w] = grouping;
            if (w > 0) --w;
            g = 0;
        }
        field[w--] = copy[r--];
        ++g;
        if (w < 0) {
            if (r >= 0 && copy[r] != ' ') {  // no room: keep the digits, only the point changes
                std::memcpy(field, copy, static_cast<size_t>(length));
                if (pos < length) field[pos] = decimal;
            }
            return;
        }
    }
}

void point_value(char *field, int length) {
    if (!field || length <= 0 || length > kMaxNumericField) return;
    char copy[kMaxNumericField];
    std::memcpy(copy, field, static_cast<size_t>(length));
    const char decimal = decimal_char(), grouping = thousands_char();
    int pos = length;
    if (const void *dec = std::memchr(field, decimal, static_cast<size_t>(length))) {
        pos = static_cast<int>(static_cast<const char *>(dec) - field);
        field[pos] = '.';
    }
    int w = pos - 1;
    for (int r = pos - 1; r >= 0 && copy[r] != ' '; --r) {
        if (grouping && copy[r] == grouping) continue;
        field[w--] = copy[r];
    }
    while (w >= 0) field[w--] = ' ';
}

bool exact_double(const char *text, size_t length, bool comma, double &out) {
    if (!text) return false;
    length = strnlen(text, length);
    size_t b = 0, e = length;
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    if (b == e || e - b > 400) return false;
    std::string t(text + b, e - b);
    if (t[0] == '+') t.erase(0, 1);
    if (t.empty()) return false;
    // Only digits, one point, a sign in front and an exponent: from_chars
    // alone would take "inf", "nan" and hexadecimal forms.
    bool point = false, digits = false, exponent = false;
    for (size_t i = 0; i < t.size(); ++i) {
        char &c = t[i];
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if ((c == '.' || (comma && c == ',')) && !point && !exponent) {
            c = '.';
            point = true;
        } else if (c == '-' && i == 0) {
        } else if ((c == 'e' || c == 'E') && digits && !exponent) {
            exponent = true;
            if (i + 1 < t.size() && (t[i + 1] == '+' || t[i + 1] == '-')) ++i;
            if (i + 1 >= t.size()) return false;
        } else {
            return false;
        }
    }
    if (!digits) return false;
    double v = 0;
    const char *first = t.data(), *last = t.data() + t.size();
    auto r = std::from_chars(first, last, v, std::chars_format::general);
    // A result below the smallest denormal comes back as out of range with
    // the rounded value; only a value beyond the largest double is refused.
    if (r.ptr != last) return false;
    if (r.ec == std::errc::result_out_of_range) {
        if (std::isinf(v) || std::fabs(v) > 1.0) return false;
        double check = std::strtod(t.c_str(), nullptr);
        if (std::isinf(check)) return false;
        v = check;
    } else if (r.ec != std::errc()) {
        return false;
    }
    if (!std::isfinite(v)) return false;
    out = v;
    return true;
}

size_t shortest_text(double value, char *out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = 0;
    if (!std::isfinite(value)) return 0;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    if (r.ec != std::errc()) return 0;
    const size_t n = static_cast<size_t>(r.ptr - buf);
    if (n + 1 > size) return 0;
    std::memcpy(out, buf, n);
    out[n] = 0;
    return n;
}

}  // namespace vdb::convert
