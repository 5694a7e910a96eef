// The locale cache: the regional settings of section "intl", read once and
// kept for the whole library until DBLOADPROFILEVALUES reads them again.
#include "convert/convert.h"
#include "platform/profile.h"

namespace vdb::convert {
namespace {

// Library-wide: shared by every environment and every caller.
LocaleCache &cache() {
    static LocaleCache c;
    return c;
}

constexpr const char *kSection = "intl";

void read_char(const char *key, const char *fallback, char (&out)[2]) {
    platform::get_profile_string(kSection, key, fallback, out, sizeof out);
}

// "sShortDate" with exactly two year letters means two-digit years.
uint16_t two_digit_year_of(const char *short_date) {
    int letters = 0;
    for (const char *p = short_date; *p; ++p)
        if (*p == 'y' || *p == 'Y') ++letters;
    return letters == 2 ? 1 : 0;
}

// Reads the nine keys into a fresh record, so that a failed read leaves the
// defaults rather than a half-filled cache.
LocaleCache read_profile() {
    LocaleCache c;
    read_char("sDecimal", ".", c.decimal_character);
    read_char("sThousand", ",", c.thousands_character);
    read_char("sDate", "/", c.date_separator);
    c.date_order = static_cast<int16_t>(platform::get_profile_int(kSection, "iDate", 0));
    char short_date[32];
    platform::get_profile_string(kSection, "sShortDate", "YY", short_date, sizeof short_date);
    c.two_digit_year = two_digit_year_of(short_date);
    c.time_format = static_cast<int16_t>(platform::get_profile_int(kSection, "iTime", 1));
    read_char("sTime", ":", c.time_separator);
    platform::get_profile_string(kSection, "s1159", "", c.am_designator, sizeof c.am_designator);
    platform::get_profile_string(kSection, "s2359", "", c.pm_designator, sizeof c.pm_designator);
    return c;
}

}  // namespace

void load_profile_values() {
    LocaleCache c;
    try {
        c = read_profile();
    } catch (...) {
        c = LocaleCache{};  // no memory to read the file: the defaults
    }
    c.loaded = 1;
    cache() = c;
}

const LocaleCache &locale() {
    if (!cache().loaded) load_profile_values();
    return cache();
}

char decimal_char() {
    char c = locale().decimal_character[0];
    return c ? c : '.';
}
char thousands_char() { return locale().thousands_character[0]; }
char date_separator() { return locale().date_separator[0]; }
int16_t date_order() { return locale().date_order; }
bool two_digit_year() { return locale().two_digit_year != 0; }
int16_t time_format() { return locale().time_format; }
char time_separator() { return locale().time_separator[0]; }
const char *am_designator() { return locale().am_designator; }
const char *pm_designator() { return locale().pm_designator; }

}  // namespace vdb::convert
