// The files of a table as the engine finds them.
#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "files.h"
#include "text_helpers.h"

namespace vdbtool {
namespace {

// A dot counts only after the last '/', so in "old.d/orders" it belongs to the directory and
// table_path still adds ".dbf".
bool has_extension(const std::string &name) {
    size_t slash = name.find_last_of('/');
    size_t dot = name.find_last_of('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
           dot + 1 < name.size();
}

}  // namespace

bool file_exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The name as given wins when it exists. Otherwise the directory is read and the first match in
// readdir's order, which is not sorted, is taken: "data/orders.dbf" becomes "data/ORDERS.DBF" when
// that is the entry. A directory that cannot be opened gives the path back unchanged.
std::string find_ignoring_case(const std::string &path) {
    if (file_exists(path)) return path;
    size_t slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR *d = ::opendir(dir.c_str());
    if (!d) return path;
    std::string found = path;
    while (dirent *e = ::readdir(d)) {
        std::string n = e->d_name;
        if (equal_ignoring_case(n, base)) {
            found = slash == std::string::npos ? n : path.substr(0, slash + 1) + n;
            break;
        }
    }
    ::closedir(d);
    return found;
}

std::string table_path(const std::string &name) {
    return find_ignoring_case(has_extension(name) ? name : name + ".dbf");
}

// The stream opens at the end of the file, so its position there is the size; a file that exists
// but cannot be opened for reading also gives -1.
long long file_size(const std::string &path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<long long>(in.tellg()) : -1;
}

std::string without_extension(const std::string &path, const char *separators) {
    size_t slash = path.find_last_of(separators);
    size_t dot = path.find_last_of('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
}

// Unlike table_path, this does not look in the directory, so the name keeps the case it was typed
// in.
std::string index_path(const std::string &name) {
    return without_extension(name) == name ? name + ".ntx" : name;
}

std::string memo_path(const std::string &table) {
    const std::string base = without_extension(table);
    // The engine finds the file without regard to case; so does the tool.
    for (const char *ext : {".dbt", ".DBT", ".Dbt"}) {
        std::string p = base + ext;
        if (file_size(p) >= 0) return p;
    }
    // A name comes back even when there is no memo file, so the result does not prove that one
    // exists.
    return base + ".dbt";
}

}  // namespace vdbtool
