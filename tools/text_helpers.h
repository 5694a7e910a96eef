// Small text helpers the commands share: trimming, names compared without
// regard to case, counts in words, CSV cells, and dates and numbers typed
// as text.
#pragma once

#include <string>
#include <string_view>

namespace vdbtool {

// `s` without the leading and trailing characters found in `pad`.
std::string trim(const std::string &s, std::string_view pad = " ");

// `s` without the blanks at its end.
std::string without_trailing_blanks(std::string s);

// True when the texts are equal but for the case of ASCII letters.
bool equal_ignoring_case(std::string_view a, std::string_view b);

// The count and the word, the word in the plural unless the count is 1:
// "1 record", "3 records".
std::string count_text(long n, const char *what);

// A CSV cell: the text as it is, or quoted (quotes doubled) when it holds a
// comma, a quote or a line break.
std::string csv_quote(const std::string &text);
// The same cell appended to `out`.
void append_csv(std::string &out, std::string_view text);

// True when the text is a date as stored, YYYYMMDD, and a day of the
// engine's calendar (whose leap years are every fourth).
bool possible_date(const std::string &yyyymmdd);

// Reads a number typed as text: all of it must be the number, but for
// blanks after it, and the number must be finite. False for "".
bool read_number(const std::string &text, double &value);

// A number of the engine's language (a computed value, which carries its
// decimals) as text: with those decimals when that text reads back as the
// same double ("150.00"), else the shortest text that does ("2.5" for 10 / 4
// with no decimals, "0.3333333333333333" for 1 / 3). Never loses a digit.
std::string number_text(double value, int decimals);

}  // namespace vdbtool
