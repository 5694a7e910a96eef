// System calls counted for the benchmarks: a phase of the benchmark run
// again as a child of strace -f -c, its calls of each kind summed.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vdb::bench {

// The running program's own file, to run one of its phases as a child.
inline std::string self_path() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The calls of each kind that `SELF --phase PHASE DIR OPS` makes under
// strace -f -c; empty when strace is missing or the phase fails.
inline std::map<std::string, double> strace_calls(const std::string &phase, const std::string &dir, size_t ops) {
    std::map<std::string, double> calls;
    const std::string out = dir + "/strace.txt";
    const std::string cmd = "strace -f -c -o '" + out + "' '" + self_path() + "' --phase " + phase + " '" + dir +
                            "' " + std::to_string(ops) + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return calls;
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;) w.push_back(x);
        // "% time seconds usecs/call calls [errors] syscall"
        if (w.size() < 5 || w[0].find_first_not_of("0123456789.") != std::string::npos) continue;
        calls[w.back()] += std::strtod(w[3].c_str(), nullptr);
    }
    return calls;
}

// The calls per operation of a phase run with ops operations, less those of
// the same phase run with none: their sum, and the kinds of at least
// `shown_from` per operation as " name n.nn" each.
struct CallsPerOperation {
    double total = 0;
    std::string kinds;
};

inline CallsPerOperation calls_per_operation(const std::map<std::string, double> &counted,
                                             const std::map<std::string, double> &base, size_t ops,
                                             double shown_from) {
    CallsPerOperation out;
    for (const auto &[name, n] : counted) {
        if (name == "total") continue;
        auto b = base.find(name);
        const double per = (n - (b == base.end() ? 0.0 : b->second)) / static_cast<double>(ops);
        out.total += per;
        if (per >= shown_from) {
            char text[64];
            std::snprintf(text, sizeof text, " %s %.2f", name.c_str(), per);
            out.kinds += text;
        }
    }
    return out;
}

}  // namespace vdb::bench
