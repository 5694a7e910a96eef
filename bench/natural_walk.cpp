// Natural-order walks and locks in one run, beside the physical floor (the
// table file read once in 64 KB blocks), with the system calls per record:
// - DBTOPDLL / DBSKIPDLL in record order reading a field, exclusive and
//   shared, and shared with a filter that keeps one record in ten;
// - DBGOTODLL of every record in a scattered order reading a field,
//   exclusive (the record reads of index walks, relations and seeks);
// - DBGOTODLL + DBLOCKDLL + DBUNLOCKDLL of every record of a table opened
//   shared in read-only mode (VDBSETREADONLY: the locks of a descriptor
//   opened for reading only).
// System calls are counted by running the walk in a child process under
// `strace -f -c` (when strace is installed) for the whole table, less the
// calls of the same child walking no record.
//
// Usage: bench_natural_walk [records]   (default 1000000)
// Ratios are ours over the floor; above 1 means slower.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "veldadb.h"
#include "syscall_count.h"
#include "workload_support.h"

using namespace workload;

namespace {

using vdb::bench::self_path;
using vdb::bench::strace_calls;

VDBHANDLE open_table(const std::string &table, bool shared, bool read_only) {
    VDBHANDLE env = 0;
    VDBSETREADONLY(read_only ? 1 : 0);
    if (DBINITDLL(1, 0, 0, shared ? 0 : 1, 256, shared ? 1 : 0, 0, &env) != 0) return 0;
    DBSETDLL(env, VDB_SET_PROGRESS_STEP, 0);
    if (DBUSEDLL(env, table.c_str()) != 0) {
        DBTHEENDDLL(&env);
        return 0;
    }
    return env;
}

size_t walk(VDBHANDLE env, size_t ops) {
    size_t sum = 0, n = 0;
    for (DBTOPDLL(env); n < ops && !DBEOFDLL(env); DBSKIPDLL(env, 1), ++n) sum += DBADLL(env, 0)[1];
    return sum + n;
}

size_t lock_walk(VDBHANDLE env, size_t ops) {
    size_t locked = 0;
    for (size_t n = 1; n <= ops; ++n) {
        DBGOTODLL(env, static_cast<int32_t>(n));
        locked += DBLOCKDLL(env) == 0;
        DBUNLOCKDLL(env);
    }
    return locked;
}

// Every record once, in an order that is never the next or the previous
// record (a stride prime to the count).
size_t scattered_walk(VDBHANDLE env, size_t ops) {
    const int32_t count = DBRECCOUNTDLL(env);
    if (count <= 0) return 0;
    const size_t stride = static_cast<size_t>(count) % 7919 ? 7919 : 1;
    size_t sum = 0, at = 0;
    for (size_t n = 0; n < ops; ++n) {
        at = (at + stride) % static_cast<size_t>(count);
        DBGOTODLL(env, static_cast<int32_t>(at + 1));
        sum += DBADLL(env, 0)[1];
    }
    return sum;
}

int run_phase(const std::string &phase, const std::string &dir, size_t ops) {
    const std::string table = dir + "/walk.dbf";
    volatile size_t sink = 0;
    const bool shared = phase != "exclusive" && phase != "scattered";
    VDBHANDLE env = open_table(table, shared, phase == "locks");
    if (!env) return 3;
    if (phase == "filter" && DBSETFILTEREXPRDLL(env, "VAL(ID) % 10 = 0") != 0) return 4;
    if (ops)
        sink = phase == "locks" ? lock_walk(env, ops) : phase == "scattered" ? scattered_walk(env, ops) : walk(env, ops);
    DBTHEENDDLL(&env);
    return sink == 12345 ? 1 : 0;
}


void print_calls(const std::string &phase, const std::string &dir, size_t ops) {
    if (std::system("strace -V >/dev/null 2>&1") != 0) return;
    auto counted = strace_calls(phase, dir, ops);
    auto base = strace_calls(phase, dir, 0);
    const auto calls = vdb::bench::calls_per_operation(counted, base, ops, 0.01);
    std::printf("    system calls per record: %.2f (strace -f -c, %zu records):%s\n", calls.total, ops,
                calls.kinds.c_str());
}

double floor_read(const std::string &path) {
    return median_time(rounds(), [&] {
        int fd = ::open(path.c_str(), O_RDONLY);
        std::vector<char> b(65536);
        while (::read(fd, b.data(), b.size()) > 0) {
        }
        ::close(fd);
    });
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 5 && std::strcmp(argv[1], "--phase") == 0)
        return run_phase(argv[2], argv[3], std::strtoul(argv[4], nullptr, 10));
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const size_t records = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    if (records == 0) return 2;
    ScratchDir scratch;
    if (scratch.path.empty()) return 1;
    const std::string &dir = scratch.path;
    const std::string table = dir + "/walk.dbf";
    write_table(table, {{"ID", 'C', 8, 0}, {"NAME", 'C', 20, 0}}, records, [](size_t i, char *rec) {
        std::snprintf(rec, 9, "%08zu", i + 1);
        std::memset(rec + 8, 'x', 20);
    });
    const double floor = floor_read(table);
    std::printf("records %zu, medians of %d runs; ratio = VELDADB / floor (above 1 = slower)\n", records, rounds());
    std::printf("  %-48s %8.3f s\n", "floor: the table file read in 64 KB blocks", floor);
    for (const char *phase : {"exclusive", "shared", "filter", "locks", "scattered"}) {
        const double t = median_time(rounds(), [&] { run_phase(phase, dir, records); });
        if (std::strcmp(phase, "scattered") == 0)
            std::printf("scattered order (DBGOTODLL), exclusive\n");
        else
            std::printf("natural order, %s\n", phase);
        std::printf("  %-48s %8.3f s\n", "VELDADB", t);
        ratio_line("walk / floor", t, floor);
        print_calls(phase, dir, records);
    }
    return 0;
}
