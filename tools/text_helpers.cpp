// Small text helpers the commands share.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "doubles.h"
#include "text_helpers.h"

namespace vdbtool {

std::string trim(const std::string &s, std::string_view pad) {
    size_t b = s.find_first_not_of(pad);
    // Text that is empty or all padding ends here, so the search from the end below is sure to
    // find a character.
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(pad);
    return s.substr(b, e - b + 1);
}

std::string without_trailing_blanks(std::string s) {
    size_t e = s.find_last_not_of(' ');
    s.resize(e == std::string::npos ? 0 : e + 1);
    return s;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

std::string count_text(long n, const char *what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

std::string csv_quote(const std::string &text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Builds the cell directly in `out`: a"b is appended as "a""b".
void append_csv(std::string &out, std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(text);
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

bool possible_date(const std::string &d) {
    // Must come first: the arithmetic below relies on eight digits.
    if (d.size() != 8 || d.find_first_not_of("0123456789") != std::string::npos) return false;
    static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    auto digits = [&d](size_t at, size_t n) {
        int v = 0;
        for (size_t k = at; k < at + n; ++k) v = v * 10 + (d[k] - '0');
        return v;
    };
    const int y = digits(0, 4), m = digits(4, 2), day = digits(6, 2);
    // The month is checked before it indexes kDays. February allows 29 and the last test takes it
    // back outside every fourth year, so 19000229 passes and 19010229 does not.
    return y >= 1 && m >= 1 && m <= 12 && day >= 1 && day <= kDays[m - 1] && !(m == 2 && day == 29 && y % 4 != 0);
}

bool read_number(const std::string &text, double &value) {
    char *end = nullptr;
    // `value` is written even when the result is false. "1e999" overflows to infinity, which
    // isfinite refuses.
    value = std::strtod(text.c_str(), &end);
    while (end && *end == ' ') ++end;
    return !text.empty() && end && !*end && std::isfinite(value);
}

std::string number_text(double value, int decimals) {
    // These limits keep the text within buf: at most 300 digits, a sign, the point and 30
    // decimals.
    if (std::isfinite(value) && decimals > 0 && decimals <= 30 && std::fabs(value) < 1e300) {
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
        double back = 0;
        // 1 / 3 with two decimals prints "0.33", which reads back as another double, so the
        // shortest form is used. Negative zero compares equal to zero and needs the signbit test.
        if (parse_double_exact(buf, back) && back == value && !(value == 0 && std::signbit(value))) return buf;
    }
    return shortest_double(value);
}

}  // namespace vdbtool
