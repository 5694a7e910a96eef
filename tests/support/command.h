// Runs a shell command for a test and gives back its standard output.
#pragma once

#include <cstdio>
#include <string>

namespace vdb::test {

// The standard output of cmd; *status (when given) receives pclose's status.
inline std::string run(const std::string &cmd, int *status = nullptr) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (status) *status = rc;
    return out;
}

}  // namespace vdb::test
