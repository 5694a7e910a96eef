// Field values as text in the tool's output.
#include <string>

#include "value_text.h"

namespace vdbtool {

std::string csv_quote(const std::string &text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace vdbtool
