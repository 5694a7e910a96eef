// The tool's command line: the options every command takes and the helpers
// with which the commands read their own arguments.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vdbtool {

// Options common to every command.
struct Options {
    bool raw = false;      // print table bytes as stored instead of converting to UTF-8
    std::string encoding;  // --encoding NAME: the table's code page, overriding what the files say
};

// Splits "A,B,C" at commas, dropping empty parts.
std::vector<std::string> split_list(const std::string &text);
// The value after option args[i] (i advances); a usage error when missing.
const std::string &option_value(const std::vector<std::string> &args, size_t &i);

}  // namespace vdbtool
