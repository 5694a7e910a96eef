/*
 * Converts with std::to_chars and std::from_chars, which ignore the locale, so a decimal comma set
 * by the environment changes neither direction.
 */
#include "doubles.h"

#include <charconv>
#include <cmath>

namespace vdbtool {

std::string shortest_double(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // The longest shortest form has 24 characters, as in -2.2250738585072014e-308, so the buffer
    // always suffices.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

bool parse_double_exact(std::string_view text, double &out) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // std::from_chars accepts a minus sign but no plus.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    // Digits, or a point and digits, first: "nan" and "inf" are no numbers.
    const char lead = text.front() == '-' && text.size() > 1 ? text[1] : text.front();
    if (!(lead >= '0' && lead <= '9') && lead != '.') return false;
    double v = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    // Parsing "1,5" stops at the comma, so the end pointer must be checked too; `out` is untouched
    // on failure.
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return false;
    out = v;
    return true;
}

}  // namespace vdbtool
