// Workload: building an index on a C(20) key over 100k, 1M and 4M records.
// Side by side in one run: VELDADB's DBINDEXDLL, SQLite's CREATE INDEX on the
// same rows, and the floor: std::sort of the same keys (with their record
// numbers) and a raw read of the table file. Medians of VDB_BENCH_ROUNDS
// (default 3) builds; ratio above 1 = slower.
#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "veldadb.h"
#include "workload_support.h"

using namespace workload;

namespace {


void run(const std::string &dir, size_t records) {
    const std::vector<Key> keys = random_keys(records, 42);
    const std::string table = dir + "/build.dbf", index = dir + "/build.ntx";
    if (!write_key_table(table, keys)) return;
    const int n = rounds();

    double raw_time = median_time(n, [&] { read_file(table, [](const char *, size_t) {}); });
    double sort_time = median_time(n, [&] {
        std::vector<std::pair<Key, uint32_t>> v(records);
        for (size_t i = 0; i < records; ++i) v[i] = {keys[i], static_cast<uint32_t>(i + 1)};
        std::sort(v.begin(), v.end());
    });

    // Each build in a fresh environment: the index file is written anew.
    int16_t rc = 0;
    std::vector<double> builds;
    for (int round = 0; round < n; ++round) {
        VDBHANDLE env = 0;
        if (DBINITDLL(1, 0, 0, 1, 256, 0, 0, &env) != 0) return;
        DBSETDLL(env, VDB_SET_PROGRESS_STEP, 0);
        if (DBUSEDLL(env, table.c_str()) != 0) return;
        Clock::time_point start = Clock::now();
        rc = DBINDEXDLL(env, index.c_str(), "NAME");
        builds.push_back(seconds_since(start));
        DBTHEENDDLL(&env);
        std::filesystem::remove(index);
    }
    const double build_time = median(builds);
    if (rc) std::printf("DBINDEXDLL failed: %d\n", rc);

    double sqlite_time = 0;
    if (sqlite3 *db = open_sqlite(dir + "/build.sqlite")) {
        sqlite3_exec(db, "CREATE TABLE t(name TEXT); BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *ins = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?)", -1, &ins, nullptr);
        for (const Key &k : keys) {
            sqlite3_bind_text(ins, 1, k.data(), 20, SQLITE_STATIC);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        std::vector<double> creates;
        for (int round = 0; round < n; ++round) {
            sqlite3_exec(db, "DROP INDEX IF EXISTS t_name", nullptr, nullptr, nullptr);
            Clock::time_point start = Clock::now();
            sqlite3_exec(db, "CREATE INDEX t_name ON t(name)", nullptr, nullptr, nullptr);
            creates.push_back(seconds_since(start));
        }
        sqlite_time = median(creates);
        sqlite3_close(db);
    }
    std::printf("index build on C(20), %zu records\n", records);
    std::printf("  %-36s %8.3f s\n", "VELDADB DBINDEXDLL", build_time);
    std::printf("  %-36s %8.3f s\n", "SQLite CREATE INDEX", sqlite_time);
    std::printf("  %-36s %8.3f s\n", "floor: std::sort of the keys", sort_time);
    std::printf("  %-36s %8.3f s\n", "floor: raw read of the table", raw_time);
    ratio_line("VELDADB / SQLite", build_time, sqlite_time);
    ratio_line("VELDADB / std::sort", build_time, sort_time);
    ratio_line("VELDADB / raw read", build_time, raw_time);
    std::fflush(stdout);
}

}  // namespace

int main() { return run_for_each_count(run); }
