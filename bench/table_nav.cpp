// Record throughput of the table layer: appends with lazy write back, and
// natural-order scans reading a field of every record.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "veldadb.h"

namespace {

// Each benchmark function builds its own, so no records carry over from one run to the next; the
// constructor leaves the new table open in env.
struct Table {
    VDBHANDLE env = 0;
    std::string dir;
    std::string name;
    Table() {
        char tmpl[] = "/tmp/vdb_bench_XXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "/tmp";
        name = dir + "/bench.dbf";
        DBINITDLL(4, 0, 0, 1, 16, 0, 0, &env);
        DBCREATEDLL(env, name.c_str(), "NAME C 20 AMOUNT N 10 2 DAY D");
        DBUSEDLL(env, name.c_str());
    }
    ~Table() {
        DBTHEENDDLL(&env);
        std::string cmd = "rm -rf '" + dir + "'";
        (void)std::system(cmd.c_str());
    }
};

void BM_Append(benchmark::State &state) {
    Table t;
    for (auto _ : state) {
        DBAPPENDDLL(t.env);
        DBREPLACEDLL(t.env, 0, "benchmark record");
        // Field 1 is AMOUNT, N 10 2: the three leading spaces pad the text to the full ten
        // characters.
        DBREPLACEDLL(t.env, 1, "   1234.50");
    }
    // Comes after the timed loop, so its cost is not part of the measured append rate.
    DBRESETDLL(t.env);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Append);

void BM_Scan(benchmark::State &state) {
    Table t;
    const int64_t records = state.range(0);
    // The table is filled before timing starts, so only the scan is measured.
    for (int64_t i = 0; i < records; ++i) {
        DBAPPENDDLL(t.env);
        DBREPLACEDLL(t.env, 0, "scan");
    }
    DBRESETDLL(t.env);
    char buf[32];
    for (auto _ : state) {
        // One iteration is a full pass, restarted from the top; DoNotOptimize keeps the call's
        // result in use.
        for (DBTOPDLL(t.env); !DBEOFDLL(t.env); DBSKIPDLL(t.env, 1))
            benchmark::DoNotOptimize(DBGETFIELDDLL(t.env, 0, buf, sizeof buf));
    }
    // A pass reads every record, so 50 iterations over 1000 records count as 50000 items.
    state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_Scan)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
