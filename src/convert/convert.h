// Conversions for the other subsystems: the locale cache, numbers between
// their text forms (point form, locale form, sorted form) and dates and times
// between stored, display and SQL forms. The exports of the convert family
// forward to these functions one to one.
//
// Nothing here reports an error or throws; every input gives a defined value
// and no function writes beyond the width or buffer size it documents. The
// functions that use a regional setting load the cache first when it has not
// been loaded yet.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vdb::convert {

// ---- Locale cache ----------------------------------------------------------

struct LocaleCache {
    uint8_t loaded = 0;
    char decimal_character[2] = {'.', 0};
    char thousands_character[2] = {',', 0};  // NUL: no grouping
    char date_separator[2] = {'/', 0};
    int16_t date_order = 0;                  // 0 MDY, 1 DMY, else YMD
    uint16_t two_digit_year = 1;
    int16_t time_format = 1;                 // 0: 12-hour clock
    char time_separator[2] = {':', 0};
    char am_designator[8] = {};
    char pm_designator[8] = {};
};

// Rereads section "intl" of the profile into the cache.
void load_profile_values();
// The cache, loaded first when needed.
const LocaleCache &locale();

// Characters as the conversions use them. decimal_char() is "." when the
// profile sets an empty decimal character (a NUL never enters a number text);
// thousands_char() is 0 when there is no grouping.
char decimal_char();
char thousands_char();
char date_separator();
int16_t date_order();
bool two_digit_year();
int16_t time_format();
char time_separator();
const char *am_designator();
const char *pm_designator();

// ---- Numbers ---------------------------------------------------------------

// Blanks, one sign, decimal digits with wrap-around in the result's width.
int32_t str_to_long(const char *text, int count);
int16_t str_to_int(const char *text, int count);

// Locale form: digits with thousands characters skipped, the decimal
// character, fraction digits. Returns the value; *fraction_digits (when not
// null) receives the number of fraction digits read.
double str_to_float(const char *text, int count, int *fraction_digits = nullptr);
// Point form: "." and "," fixed, base 16 after "0x".
double str_to_float_point(const char *text, int count, int *fraction_digits = nullptr);

bool is_numeric(const char *text);

// The exact double of a number text (the nearest double, so that the
// shortest text of the result reads back to it): blanks around it, an
// optional sign, digits with one decimal point ("." always, and "," too
// when comma is true), an optional exponent. False for anything else (an
// empty text, "abc", "1,5" without comma, "inf", "nan", a number beyond
// the range of a double); out is then left as it was.
bool exact_double(const char *text, size_t length, bool comma, double &out);
// The shortest text that reads back as the same double ("3.5", "0.1",
// "1e+300", "-0"), NUL-terminated in out; its length, or 0 when it does not
// fit size (then out is empty) or the value is not finite.
size_t shortest_text(double value, char *out, size_t size);

// Right-aligned integer text of exactly width characters; high digits are
// dropped when the field is full, the sign written only when there is room.
void long_to_str(int32_t value, char *buffer, int width);
void int_to_str(int16_t value, char *buffer, int width);

// Real formatting into exactly width characters. A value that does not fit,
// an infinity or a NaN gives a field of "*".
void float_to_str(double value, char *buffer, int width, int decimals);        // locale form
void float_point_to_str(double value, char *buffer, int width, int decimals);  // point form
void float_to_sorted_str(double value, char *buffer, int width, int decimals);

// Turns a locale-form numeric text field (as float_to_str writes it, or a
// numeric field of a record in buffer form) into the sorted form, in place.
void to_sorted_form(char *field, int width);

// In-place conversions of a numeric text field; fields longer than
// kMaxNumericField are left as they are.
inline constexpr int kMaxNumericField = 255;
void comma_value(char *field, int length);  // point form -> locale form
void point_value(char *field, int length);  // locale form -> point form

// ---- Dates and times -------------------------------------------------------

inline constexpr size_t kDateTextSize = 11;     // display date with NUL
inline constexpr size_t kTimeTextSize = 19;     // display time with NUL
inline constexpr size_t kSqlDateTextSize = 12;  // SQL date with NUL

// Stored date YYYYMMDD and stored time HHMMSSCC: 8 characters, no NUL.
void str_to_date(const char *text, char out[8]);
void date_to_str(const char stored[8], char out[kDateTextSize]);
bool is_date(const char *text);
void current_date(char out[8]);
void current_time(char out[8]);
int32_t date_to_days(const char stored[8]);
void days_to_date(int32_t day_number, char out[8]);
int16_t weekday(const char stored[8]);
void time_to_str(const char stored[8], char out[kTimeTextSize]);
void str_to_time(const char *text, char out[8]);
// Return the number of characters written before the NUL.
int date_to_sql_date(const char stored[8], char out[kSqlDateTextSize]);
int str_to_sql_date(const char *text, char out[kSqlDateTextSize]);
// Return true on success.
bool sql_date_to_date(const char *text, char out[8]);
bool sql_date_to_str(const char *text, char out[kDateTextSize]);

}  // namespace vdb::convert
