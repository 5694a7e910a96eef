// Date and time conversions: stored date YYYYMMDD and stored time HHMMSSCC
// to and from their display forms under the regional settings, day numbers
// and weekdays, and the month-name form SQL servers exchange dates in.
//
// The calendar has a leap year every fourth year without exception; day 1 is
// January 1 of year 1. No routine checks ranges except is_date and the SQL
// reader: a month 13 read from a display text stays month 13.
//
// A regional separator set to an empty value means "no such character": the
// display writers then put no separator at all rather than a NUL that would
// cut the text short.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "convert/convert.h"
#include "platform/charset.h"
#include "platform/clock.h"

namespace vdb::convert {
namespace {

constexpr int16_t kDaysInMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int16_t kDaysBefore[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int16_t kDaysBeforeLeap[13] = {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};
constexpr const char *kMonthNames[13] = {"???", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Integer parse of a NUL-terminated text over at most max_count characters.
int16_t read_int(const char *p, int max_count) {
    int n = 0;
    while (n < max_count && p[n]) ++n;
    return str_to_int(p, n);
}

const char *skip_digits(const char *p) {
    while (is_digit(*p)) ++p;
    return p;
}

const char *skip_blanks(const char *p) {
    while (*p == ' ') ++p;
    return p;
}

// Writes value into width characters with blanks turned into "0".
void put_zero_padded(int32_t value, char *out, int width) {
    long_to_str(value, out, width);
    for (int i = 0; i < width; ++i)
        if (out[i] == ' ') out[i] = '0';
}

struct DateParts {
    int32_t year, month, day;
};

// A stored form is 8 characters without NUL. A shorter text (a host passing
// "" for the empty date) is read up to its NUL and the missing characters
// count as NUL, so nothing past the caller's text is read.
struct StoredForm {
    char c[8];
};

StoredForm stored_copy(const char *stored) {
    StoredForm s{};
    for (int i = 0; i < 8 && stored[i]; ++i) s.c[i] = stored[i];
    return s;
}

DateParts read_stored(const char *text) {
    const StoredForm s = stored_copy(text);
    return {str_to_int(s.c, 4), str_to_int(s.c + 4, 2), str_to_int(s.c + 6, 2)};
}

void write_stored(const DateParts &d, char *out) {
    put_zero_padded(d.year, out, 4);
    put_zero_padded(d.month, out + 4, 2);
    put_zero_padded(d.day, out + 6, 2);
}

bool leap(int32_t year) { return year % 4 == 0; }

// Case-insensitive comparison of the first n characters; a shorter text
// (a NUL before n characters) differs.
bool same_prefix(const char *text, const char *name, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!text[i] || ansi_upper(text[i]) != ansi_upper(name[i])) return false;
    }
    return true;
}

}  // namespace

void str_to_date(const char *text, char out[8]) {
    if (!out) return;
    if (!text) text = "";
    int32_t numbers[3] = {0, 0, 0};
    const char *p = text;
    for (int i = 0; i < 3; ++i) {
        numbers[i] = read_int(p, 4);
        p = skip_digits(p);
        if (!*p) break;
        ++p;  // the separator, whatever character it is
    }
    if (numbers[0] == 0 && numbers[1] == 0 && numbers[2] == 0) {
        std::memset(out, ' ', 8);
        return;
    }
    DateParts d;
    switch (date_order()) {
    case 0: d = {numbers[2], numbers[0], numbers[1]}; break;
    case 1: d = {numbers[2], numbers[1], numbers[0]}; break;
    default: d = {numbers[0], numbers[1], numbers[2]}; break;
    }
    if (d.day == 0 || d.month == 0 || d.year == 0) {
        LocalTime now = local_time();
        if (d.day == 0) d.day = now.day;
        if (d.month == 0) d.month = now.month;
        if (d.year == 0) d.year = now.year;
    }
    if (d.year < 100 && two_digit_year()) d.year += 1900;
    write_stored(d, out);
}

void date_to_str(const char stored[8], char out[kDateTextSize]) {
    if (!out) return;
    if (!stored) {
        out[0] = 0;
        return;
    }
    DateParts d = read_stored(stored);
    if (two_digit_year() && d.year > 1900 && d.year < 2000) d.year %= 100;
    if (d.year == 0 && d.month == 0 && d.day == 0) {
        out[0] = 0;
        return;
    }
    int32_t parts[3];
    switch (date_order()) {
    case 0: parts[0] = d.month, parts[1] = d.day, parts[2] = d.year; break;
    case 1: parts[0] = d.day, parts[1] = d.month, parts[2] = d.year; break;
    default: parts[0] = d.year, parts[1] = d.month, parts[2] = d.day; break;
    }
    const char separator = date_separator();
    size_t n = 0;
    for (int i = 0; i < 3; ++i) {
        int width = parts[i] < 100 ? 2 : 4;
        put_zero_padded(parts[i], out + n, width);
        n += static_cast<size_t>(width);
        if (i < 2 && separator) out[n++] = separator;
    }
    out[n] = 0;
}

bool is_date(const char *text) {
    char stored[8];
    str_to_date(text, stored);
    DateParts d = read_stored(stored);
    if (d.year == 0 && d.month == 0 && d.day == 0) return true;
    if (d.year <= 0 || d.month <= 0 || d.day <= 0) return false;
    if (d.month == 2) return d.day <= (leap(d.year) ? 29 : 28);
    return d.month <= 12 && d.day <= kDaysInMonth[d.month];
}

void current_date(char out[8]) {
    if (!out) return;
    LocalTime now = local_time();
    write_stored({now.year, now.month, now.day}, out);
}

void current_time(char out[8]) {
    if (!out) return;
    LocalTime now = local_time();
    put_zero_padded(now.hour, out, 2);
    put_zero_padded(now.minute, out + 2, 2);
    put_zero_padded(now.second, out + 4, 2);
    put_zero_padded(now.hundredths, out + 6, 2);
}

int32_t date_to_days(const char stored[8]) {
    if (!stored) return 0;
    DateParts d = read_stored(stored);
    if (d.month > 12 || d.month < 0) d.month = 0;
    int32_t days = (d.year - 1) * 365 + (d.year - 1) / 4 + kDaysBefore[d.month] + d.day;
    if (d.month > 2 && leap(d.year)) ++days;
    return days;
}

void days_to_date(int32_t day_number, char out[8]) {
    if (!out) return;
    int32_t n = day_number;
    const int32_t a = n % 1461 == 0 ? 1 : 0;
    n -= n / 1461 + 1;
    const int32_t y = n / 365;
    n -= y * 365;
    DateParts d;
    d.year = y + 1;
    const int16_t *before = leap(d.year) ? kDaysBeforeLeap : kDaysBefore;
    d.month = 1;
    for (int m = 12; m >= 2; --m) {
        if (before[m] <= n) {
            d.month = m;
            break;
        }
    }
    d.day = n - before[d.month] + a + 1;
    write_stored(d, out);
}

int16_t weekday(const char stored[8]) {
    // A non-negative remainder keeps the result in 0..6 for day numbers
    // below 1 as well.
    int32_t r = date_to_days(stored) % 7;
    if (r < 0) r += 7;
    return static_cast<int16_t>(r == 0 ? 6 : r - 1);
}

void time_to_str(const char stored_time[8], char out[kTimeTextSize]) {
    if (!out) return;
    out[0] = 0;
    if (!stored_time) return;
    const StoredForm copy = stored_copy(stored_time);
    const char *stored = copy.c;
    bool empty = true;
    for (int i = 0; i < 8; ++i)
        if (stored[i] != '0' && stored[i] != ' ' && stored[i] != 0) empty = false;
    if (empty) return;
    const char separator = time_separator();
    char *w = out;
    auto put2 = [&](const char *digits) {
        *w++ = digits[0];
        *w++ = digits[1];
    };
    put2(stored);
    if (separator) *w++ = separator;
    put2(stored + 2);
    if (separator) *w++ = separator;
    put2(stored + 4);
    *w++ = '.';
    put2(stored + 6);
    *w = 0;
    if (time_format() == 0) {
        const int hours = str_to_int(stored, 2);
        const char *designator = am_designator();
        if (hours >= 12) {
            put_zero_padded(hours - 12, out, 2);
            designator = pm_designator();
        }
        // Designators hold at most 7 characters; the output has room for them.
        std::strncat(w, designator, kTimeTextSize - 1 - static_cast<size_t>(w - out));
    }
}

void str_to_time(const char *text, char out[8]) {
    if (!out) return;
    if (!text) text = "";
    int32_t hours = 0, minutes = 0, seconds = 0, hundredths = 0;
    const char *p = text;
    hours = read_int(p, 2);
    p = skip_digits(p);
    if (*p) {
        ++p;
        minutes = read_int(p, 2);
        p = skip_digits(p);
        if (*p) {
            ++p;
            seconds = read_int(p, 4);
            p = skip_digits(p);
            if (*p) {
                ++p;
                hundredths = read_int(p, 3);
                while (is_digit(*p) || *p == ' ') ++p;
            }
            if (time_format() == 0 && *p) {
                size_t n = std::strlen(p);
                if (n > 8) n = 8;
                const char *pm = pm_designator();
                if (std::strlen(pm) == n && same_prefix(p, pm, n)) hours += 12;
            }
        }
    }
    if (hours == 0 && minutes == 0 && seconds == 0 && hundredths == 0) {
        std::memset(out, ' ', 8);
        return;
    }
    put_zero_padded(hours, out, 2);
    put_zero_padded(minutes, out + 2, 2);
    put_zero_padded(seconds, out + 4, 2);
    put_zero_padded(hundredths, out + 6, 2);
}

int date_to_sql_date(const char stored[8], char out[kSqlDateTextSize]) {
    if (!out) return 0;
    DateParts d = stored ? read_stored(stored) : DateParts{0, 0, 0};
    const char *name = (d.month >= 1 && d.month <= 12) ? kMonthNames[d.month] : kMonthNames[0];
    int n = std::snprintf(out, kSqlDateTextSize, "%s %d %d", name, static_cast<int>(d.day),
                          static_cast<int>(d.year));
    if (n < 0) {
        out[0] = 0;
        return 0;
    }
    return n < static_cast<int>(kSqlDateTextSize) ? n : static_cast<int>(kSqlDateTextSize) - 1;
}

int str_to_sql_date(const char *text, char out[kSqlDateTextSize]) {
    char stored[8];
    str_to_date(text, stored);
    return date_to_sql_date(stored, out);
}

bool sql_date_to_date(const char *text, char out[8]) {
    if (!out) return false;
    const char *p = skip_blanks(text ? text : "");
    if (!*p) {
        std::memset(out, ' ', 8);
        return true;
    }
    int month = -1;
    for (int m = 0; m < 13; ++m) {
        if (same_prefix(p, kMonthNames[m], 3)) {
            month = m;
            p += 3;
            while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')) ++p;
            break;
        }
    }
    if (month < 0) {
        month = read_int(p, 3);
        p = skip_digits(p);
    }
    if (month < 1 || month > 12) {
        std::memset(out, ' ', 8);
        return false;
    }
    if (*p == ',') ++p;
    p = skip_blanks(p);
    const int day = read_int(p, 3);
    if (day < 1 || day > 31) return false;
    p = skip_digits(p);
    if (*p == ',') ++p;
    p = skip_blanks(p);
    const int32_t year = str_to_long(p, static_cast<int>(std::min<size_t>(std::strlen(p), 0x7fff)));
    char text8[32];
    std::snprintf(text8, sizeof text8, "%04d%02d%02d", static_cast<int>(year), month, day);
    std::memcpy(out, text8, 8);
    return true;
}

bool sql_date_to_str(const char *text, char out[kDateTextSize]) {
    if (!out) return false;
    char stored[8];
    std::memset(stored, ' ', sizeof stored);
    if (!sql_date_to_date(text, stored)) {
        out[0] = 0;
        return false;
    }
    date_to_str(stored, out);
    return true;
}

}  // namespace vdb::convert
