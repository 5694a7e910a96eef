// Doubles as text and back, exactly: the text a double is shown as is the
// shortest one that reads back as the same double, and a text read as a
// double gives the double nearest to it (the round trip keeps every bit).
#pragma once

#include <string>
#include <string_view>

namespace vdbtool {

// The shortest text that reads back as `v` ("3.5", "0.3333333333333333",
// "1e+300", "-0"); "nan", "inf" and "-inf" for the values that are no number.
std::string shortest_double(double v);

// Reads all of `text` (blanks around it allowed) as a decimal number in the
// C locale's form ("1,5", "abc", "nan" and "inf" are no numbers, nor is a
// number beyond the range of a double); true with `out` set to
// the nearest double, false otherwise. An empty text is no number.
bool parse_double_exact(std::string_view text, double &out);

}  // namespace vdbtool
