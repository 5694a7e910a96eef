// The helpers with which the commands read their own arguments.
#include <string>
#include <vector>

#include "arguments.h"
#include "errors.h"

namespace vdbtool {

// Cuts raw argument text into list items and option values, handing both back untrimmed and
// otherwise unchecked.
std::vector<std::string> split_list(const std::string &text) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : text) {
        if (c == ',') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // No comma follows the last part, so for "A,,B" the B is still in cur here.
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

const std::string &option_value(const std::vector<std::string> &args, size_t &i) {
    if (i + 1 >= args.size()) throw UsageError{args[i] + " needs a value"};
    // Leaves i on the value, so the caller's own ++i moves past it; the reference points into
    // args.
    return args[++i];
}

}  // namespace vdbtool
