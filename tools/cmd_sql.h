// Parts of `veldadb sql` shared by its files: the options, the names the
// tool writes into SQL itself, and the commands.
#pragma once

#include <string>
#include <vector>

#include "arguments.h"

namespace vdbtool {

struct SqlTarget {
    bool sqlite = false, pg = false;
    std::string file;                    // --sqlite
    std::string server, user, database;  // --pg options
};

struct SqlOptions {
    SqlTarget target;
    std::vector<std::string> positional;
    std::string where, after_where;
    enum class Format { kAligned, kCsv, kJson, kJsonLines } format = Format::kAligned;
    long limit = -1;
    int cache = 1024;
    std::vector<std::string> key;
    bool append = false;  // copy-to: into an existing SQL table
};

// Letters, digits and underscores, optionally one schema part.
bool plain_name(const std::string &s);

int sql_copy_to(const SqlOptions &o, const Options &opt);
int sql_copy_from(const SqlOptions &o, const Options &opt);
// `veldadb sql --dbf QUERY`: SQL over DBF tables through the dbf module.
int sql_dbf(const std::vector<std::string> &args, const Options &opt);

}  // namespace vdbtool
