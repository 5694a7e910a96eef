// The files of a table as the engine finds them: the table file for a
// name typed, the memo file beside it.
#pragma once

#include <string>

namespace vdbtool {

// The file the engine opens for a table name: ".dbf" added when the name has
// no extension, the directory searched without regard to case.
std::string table_path(const std::string &name);
// The file the engine opens for an index name: ".ntx" added when the name
// has no extension.
std::string index_path(const std::string &name);
// The memo file beside a table file (".dbt", found without regard to case).
std::string memo_path(const std::string &table);
// The file of that name in its directory, compared without regard to case;
// the name itself when there is none or it exists as given.
std::string find_ignoring_case(const std::string &path);
// The path without the extension of its last part: the text from the last
// '.' that follows every separator (one of `separators`) on is cut off.
std::string without_extension(const std::string &path, const char *separators = "/");
// True when something of that name exists.
bool file_exists(const std::string &path);
// Size of a file in bytes, or -1.
long long file_size(const std::string &path);

}  // namespace vdbtool
