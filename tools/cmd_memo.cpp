// packmemo: rewrites a table's memo file with only the memos its records
// point to.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli.h"

namespace vdbtool {

namespace {

// Size of a file in bytes, or -1.
long long file_size(const std::string &path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<long long>(in.tellg()) : -1;
}

}  // namespace

int cmd_packmemo(const std::vector<std::string> &args, const Options &opt) {
    if (args.size() != 1) throw UsageError{"packmemo: exactly one table is needed"};
    Session s;
    s.use(args[0], opt);
    std::vector<FieldInfo> fields = current_fields(s.env());
    bool memo = false;
    for (const FieldInfo &f : fields) memo = memo || f.type == 'M' || f.type == 'P' || f.type == 'O';
    if (!memo) throw DataError{args[0] + ": the table has no memo fields"};
    std::string dbt = memo_path(s.header().path);
    long long before = file_size(dbt);
    s.check(DBPACKMEMODLL(s.env()), args[0] + ": cannot pack the memo file");
    long long after = file_size(dbt);
    std::printf("%s: %lld bytes before, %lld after\n", dbt.c_str(), before, after);
    return engine_messages_shown() ? kExitEngine : kExitOk;
}

std::string memo_path(const std::string &table) {
    size_t slash = table.find_last_of('/');
    size_t dot = table.find_last_of('.');
    std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? table.substr(0, dot)
                                                                                               : table;
    // The engine finds the file without regard to case; so does the tool.
    for (const char *ext : {".dbt", ".DBT", ".Dbt"}) {
        std::string p = base + ext;
        if (file_size(p) >= 0) return p;
    }
    return base + ".dbt";
}

}  // namespace vdbtool
