// Weak stand-ins for the date and time conversions the built-ins use, so
// that the built-ins link and run while the conversion unit that provides
// them is not linked. The provider's definitions replace these at link time;
// they follow the same rules on the regional settings of the locale cache.
#include <cstdio>
#include <cstring>

#include "convert/convert.h"
#include "platform/clock.h"

#define VDB_WEAK_FALLBACK __attribute__((weak))

namespace vdb::convert {

namespace {

// int_to_str leaves blanks in front of a short number; they become zeros, so 7 in width 2 is
// stored as "07". The value is narrowed to 16 bits first.
void put_number(int value, char *out, int width) {
    int_to_str(static_cast<int16_t>(value), out, width);
    for (int i = 0; i < width; ++i)
        if (out[i] == ' ') out[i] = '0';
}

// Stored dates carry no NUL, so count alone bounds the read.
int read_part(const char *stored, int offset, int count) { return str_to_int(stored + offset, count); }

}  // namespace

// Splits the text at single non-digit characters into up to three numbers, then assigns them by
// date_order(). With order 1 and two_digit_year() on, "5/3/98" becomes "19980305". out gets
// exactly 8 characters and no NUL; ranges are not checked here but in is_date.
VDB_WEAK_FALLBACK void str_to_date(const char *text, char out[8]) {
    int parts[3] = {0, 0, 0};
    const char *p = text ? text : "";
    for (int i = 0; i < 3; ++i) {
        // At most four characters are converted, but the loop below skips the whole run of digits,
        // so a fifth digit is dropped rather than taken as the next part.
        size_t avail = strnlen(p, 4);
        parts[i] = str_to_int(p, static_cast<int>(avail));
        while (*p >= '0' && *p <= '9') ++p;
        if (!*p) break;
        ++p;
    }
    // Must come before the defaults below, or an empty text would turn into today's date.
    if (parts[0] == 0 && parts[1] == 0 && parts[2] == 0) {
        std::memset(out, ' ', 8);
        return;
    }
    int month, day, year;
    switch (date_order()) {
    case 0: month = parts[0]; day = parts[1]; year = parts[2]; break;
    case 1: day = parts[0]; month = parts[1]; year = parts[2]; break;
    default: year = parts[0]; month = parts[1]; day = parts[2]; break;
    }
    // Parts left at zero are taken from today: "5/3" with order 0 is 3 May of the current year.
    LocalTime now = local_time();
    if (day == 0) day = now.day;
    if (month == 0) month = now.month;
    if (year == 0) year = now.year;
    if (year < 100 && two_digit_year()) year += 1900;
    put_number(year, out, 4);
    put_number(month, out + 4, 2);
    put_number(day, out + 6, 2);
}

VDB_WEAK_FALLBACK void date_to_str(const char stored[8], char out[kDateTextSize]) {
    int year = read_part(stored, 0, 4);
    int month = read_part(stored, 4, 2);
    int day = read_part(stored, 6, 2);
    // Only 1901 to 1999 are shortened, because str_to_date adds 1900 to a two-digit year: 2005 cut
    // to 05 would come back as 1905, and 1900 cut to 00 as the current year.
    if (two_digit_year() && year > 1900 && year < 2000) year %= 100;
    if (year == 0 && month == 0 && day == 0) {
        out[0] = 0;
        return;
    }
    int parts[3];
    switch (date_order()) {
    case 0: parts[0] = month; parts[1] = day; parts[2] = year; break;
    case 1: parts[0] = day; parts[1] = month; parts[2] = year; break;
    default: parts[0] = year; parts[1] = month; parts[2] = day; break;
    }
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        int width = parts[i] < 100 ? 2 : 4;
        // Stops while there is still room for the part and the final NUL.
        if (pos + static_cast<size_t>(width) + 1 > kDateTextSize) break;
        put_number(parts[i], out + pos, width);
        pos += static_cast<size_t>(width);
        if (i < 2 && pos + 1 < kDateTextSize) out[pos++] = date_separator();
    }
    out[pos] = 0;
}

// Works on the converted date, so missing parts count as today's, and a text without any number is
// accepted as the empty date.
VDB_WEAK_FALLBACK bool is_date(const char *text) {
    char stored[8];
    str_to_date(text, stored);
    int year = read_part(stored, 0, 4);
    int month = read_part(stored, 4, 2);
    int day = read_part(stored, 6, 2);
    if (year == 0 && month == 0 && day == 0) return true;
    if (year <= 0 || month <= 0 || day <= 0) return false;
    static constexpr int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2) return day <= (year % 4 == 0 ? 29 : 28);
    // The month is tested first, since a parsed month such as 13 would index past kDays; entry 0
    // is filler that makes months 1-based.
    return month <= 12 && day <= kDays[month];
}

VDB_WEAK_FALLBACK void current_date(char out[8]) {
    LocalTime now = local_time();
    put_number(now.year, out, 4);
    put_number(now.month, out + 4, 2);
    put_number(now.day, out + 6, 2);
}

VDB_WEAK_FALLBACK void current_time(char out[8]) {
    LocalTime now = local_time();
    put_number(now.hour, out, 2);
    put_number(now.minute, out + 2, 2);
    put_number(now.second, out + 4, 2);
    put_number(now.hundredths, out + 6, 2);
}

// A time of only zeros, blanks or NULs gives an empty text, which includes exact midnight.
VDB_WEAK_FALLBACK void time_to_str(const char stored[8], char out[kTimeTextSize]) {
    bool empty = true;
    for (int i = 0; i < 8; ++i)
        if (stored[i] != '0' && stored[i] != ' ' && stored[i] != 0) empty = false;
    if (empty) {
        out[0] = 0;
        return;
    }
    char hours[2] = {stored[0], stored[1]};
    const char *designator = nullptr;
    if (time_format() == 0) {
        int h = str_to_int(stored, 2);
        if (h < 12) {
            designator = am_designator();
        } else {
            char two[3];
            // Format 0 is the 12-hour clock: 15 becomes "03" with the pm designator. The remainder
            // keeps the result at two digits, as the buffer requires.
            std::snprintf(two, sizeof two, "%02d", (h - 12) % 100);
            hours[0] = two[0];
            hours[1] = two[1];
            designator = pm_designator();
        }
    }
    char sep = time_separator();
    int n = std::snprintf(out, kTimeTextSize, "%c%c%c%c%c%c%c%c.%c%c%s", hours[0], hours[1], sep,
                          stored[2], stored[3], sep, stored[4], stored[5], stored[6], stored[7],
                          designator ? designator : "");
    if (n < 0) out[0] = 0;
}

}  // namespace vdb::convert
