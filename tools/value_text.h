// Field values as text in the tool's output.
#pragma once

#include <string>

namespace vdbtool {

// A CSV cell: the text as it is, or quoted (quotes doubled) when it holds a
// comma, a quote or a line break.
std::string csv_quote(const std::string &text);

}  // namespace vdbtool
