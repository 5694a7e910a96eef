// Workload: 100,000 exact seeks on a C(20) index of 100k, 1M and 4M records
// with page caches of 256 to 32,767 pages (the cache-size sweep). Side by
// side in one run: VELDADB's DBSEEKDLL at each cache size, SQLite's point
// lookups of the same keys, and the floor: std::lower_bound over the sorted
// keys in memory. A cache that finds its pages in constant time is never
// slower when it is larger. Then 20,000 shared-mode key changes at each
// cache size: a change costs the same whatever the size of the cache.
// Medians of VDB_BENCH_ROUNDS (default 3) runs.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "veldadb.h"
#include "workload_support.h"

using namespace workload;

namespace {

constexpr size_t kSeeks = 100000;
constexpr size_t kUpdates = 20000;
constexpr int16_t kCacheSizes[] = {256, 1024, 4096, 16384, 32767};

void run(const std::string &dir, size_t records) {
    const std::vector<Key> keys = random_keys(records, 7);
    const std::string table = dir + "/seek.dbf", index = dir + "/seek.ntx";
    if (!write_key_table(table, keys)) return;
    std::mt19937_64 rng(11);
    std::vector<size_t> probes(kSeeks);
    for (size_t &p : probes) p = rng() % records;
    const int n = rounds();
    {
        VDBHANDLE env = 0;
        DBINITDLL(1, 0, 0, 1, 256, 0, 0, &env);
        DBSETDLL(env, VDB_SET_PROGRESS_STEP, 0);
        DBUSEDLL(env, table.c_str());
        DBINDEXDLL(env, index.c_str(), "NAME");
        DBTHEENDDLL(&env);
    }
    std::printf("%zu exact seeks, C(20) index of %zu records\n", kSeeks, records);

    std::vector<Key> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    size_t floor_found = 0;
    double floor_time = median_time(n, [&] {
        floor_found = 0;
        for (size_t p : probes)
            floor_found += std::binary_search(sorted.begin(), sorted.end(), keys[p]) ? 1 : 0;
    });

    double sqlite_time = 0;
    size_t sqlite_found = 0;
    if (sqlite3 *db = open_sqlite(dir + "/seek.sqlite")) {
        sqlite3_exec(db, "CREATE TABLE t(name TEXT); BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *ins = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?)", -1, &ins, nullptr);
        for (const Key &k : keys) {
            sqlite3_bind_text(ins, 1, k.data(), 20, SQLITE_STATIC);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(db, "COMMIT; CREATE INDEX t_name ON t(name)", nullptr, nullptr, nullptr);
        sqlite3_stmt *q = nullptr;
        sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE name = ? LIMIT 1", -1, &q, nullptr);
        sqlite_time = median_time(n, [&] {
            sqlite_found = 0;
            for (size_t p : probes) {
                sqlite3_bind_text(q, 1, keys[p].data(), 20, SQLITE_STATIC);
                if (sqlite3_step(q) == SQLITE_ROW) ++sqlite_found;
                sqlite3_reset(q);
            }
        });
        sqlite3_finalize(q);
        sqlite3_close(db);
    }

    double smallest = 0;
    for (int16_t pages : kCacheSizes) {
        VDBHANDLE env = 0;
        if (DBINITDLL(1, 0, 0, 1, pages, 0, 0, &env) != 0) continue;
        if (DBUSEDLL(env, table.c_str()) != 0 || DBUSEINDEXDLL(env, index.c_str()) != 0) {
            DBTHEENDDLL(&env);
            continue;
        }
        size_t found = 0;
        char text[21];
        double t = median_time(n, [&] {
            found = 0;
            for (size_t p : probes) {
                std::memcpy(text, keys[p].data(), 20);
                text[20] = 0;
                if (DBSEEKDLL(env, text) == 0 && !DBEOFDLL(env)) ++found;
            }
        });
        DBTHEENDDLL(&env);
        if (!smallest) smallest = t;
        char label[64];
        std::snprintf(label, sizeof label, "VELDADB DBSEEKDLL, %d pages cached", pages);
        std::printf("  %-40s %8.3f s  %zu found  (/SQLite %.2f, /%d pages %.2f)\n", label, t, found,
                    sqlite_time > 0 ? t / sqlite_time : 0.0, kCacheSizes[0], t / smallest);
    }
    std::printf("  %-40s %8.3f s  %zu found\n", "SQLite point lookups", sqlite_time, sqlite_found);
    std::printf("  %-40s %8.3f s  %zu found\n", "floor: binary search in memory", floor_time, floor_found);

    // Key changes in shared mode at each cache size: a change must not cost
    // more with more pages cached.
    std::printf("%zu shared-mode key changes (GOTO+LOCK+REPLACE+UNLOCK), same index\n", kUpdates);
    smallest = 0;
    size_t round = 0;
    for (int16_t pages : kCacheSizes) {
        VDBHANDLE env = 0;
        if (DBINITDLL(1, 0, 0, 0, pages, 1, 0, &env) != 0) continue;
        DBSETDLL(env, VDB_SET_PROGRESS_STEP, 0);
        if (DBUSEDLL(env, table.c_str()) != 0 || DBUSEINDEXDLL(env, index.c_str()) != 0) {
            DBTHEENDDLL(&env);
            continue;
        }
        char text[21];
        double t = median_time(n, [&] {
            ++round;
            for (size_t i = 0; i < kUpdates; ++i) {
                const size_t p = probes[i];
                std::memcpy(text, keys[(p + round) % records].data(), 20);
                text[20] = 0;
                DBGOTODLL(env, static_cast<int32_t>(p + 1));
                DBLOCKDLL(env);
                DBREPLACEDLL(env, 0, text);
                DBUNLOCKDLL(env);
            }
        });
        DBTHEENDDLL(&env);
        if (!smallest) smallest = t;
        char label[64];
        std::snprintf(label, sizeof label, "VELDADB key changes, %d pages cached", pages);
        std::printf("  %-40s %8.3f s  (/%d pages %.2f)\n", label, t, kCacheSizes[0], t / smallest);
    }
    std::fflush(stdout);
}

}  // namespace

int main() { return run_for_each_count(run); }
