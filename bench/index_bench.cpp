// Index build, exact seeks and an ordered scan on a C(20) key over
// 1,000,000 records, against SQLite doing the same (CREATE INDEX, point
// lookups, ORDER BY scan) and a plain std::sort of the keys as the floor.
//
// Usage: bench_index_bench [records]   (default 1000000)
// Prints the times and the ratios VELDADB / SQLite and build / sort.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "veldadb.h"
#include "workload_support.h"

using namespace workload;

namespace {

// Zeros stand for phases that never ran, since both run functions return t as it is when setup
// fails. The two counts are printed at the end to show that both engines did the same work.
struct Times {
    double build = 0, seeks = 0, scan = 0;
    size_t found = 0, scanned = 0;
};

// Indexes the table that main has already written as bench.dbf. Each probe is a position in keys,
// so every seek asks for a key that is in the table.
Times run_veldadb(const std::string &dir, const std::vector<Key> &keys,
                  const std::vector<size_t> &probes) {
    Times t;
    VDBHANDLE env = 0;
    if (DBINITDLL(1, 0, 0, 1, 256, 0, 0, &env) != 0) return t;
    DBSETDLL(env, VDB_SET_PROGRESS_STEP, 0);
    std::string table = dir + "/bench.dbf", index = dir + "/bench.ntx";
    if (DBUSEDLL(env, table.c_str()) != 0) {
        std::fprintf(stderr, "open failed\n");
        // The environment is released on this path too, because DBINITDLL has already succeeded.
        DBTHEENDDLL(&env);
        return t;
    }
    // The clock starts after the table is open, so build holds the index creation alone.
    Clock::time_point start = Clock::now();
    int16_t rc = DBINDEXDLL(env, index.c_str(), "NAME");
    t.build = seconds_since(start);
    if (rc) std::fprintf(stderr, "DBINDEXDLL failed: %d\n", rc);
    // The seek takes a C string while only 20 key bytes are copied, so the buffer has one more
    // byte for the terminator.
    char text[21];
    start = Clock::now();
    for (size_t p : probes) {
        std::memcpy(text, keys[p].data(), 20);
        text[20] = 0;
        // A hit needs both a zero return and a position that is not end of file.
        if (DBSEEKDLL(env, text) == 0 && !DBEOFDLL(env)) ++t.found;
    }
    t.seeks = seconds_since(start);
    start = Clock::now();
    // The seeks leave the position on the last probe, so the scan has to go back to the top first.
    // This move is part of the scan time.
    DBTOPDLL(env);
    while (!DBEOFDLL(env)) {
        ++t.scanned;
        // A failing skip ends the loop, which could otherwise go on forever without reaching end
        // of file. The current record has been counted by then.
        if (DBSKIPDLL(env, 1)) break;
    }
    t.scan = seconds_since(start);
    DBTHEENDDLL(&env);
    return t;
}

Times run_sqlite(const std::string &dir, const std::vector<Key> &keys,
                 const std::vector<size_t> &probes) {
    Times t;
    sqlite3 *db = nullptr;
    std::string path = dir + "/bench.sqlite";
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return t;
    // With no rollback journal and no syncing, SQLite's times leave out durability work.
    sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE t(name TEXT)", nullptr, nullptr, nullptr);
    // One transaction holds all the inserts; in autocommit mode each row would be a transaction of
    // its own. Loading is not timed.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?)", -1, &ins, nullptr);
    for (const Key &k : keys) {
        // SQLITE_STATIC lets SQLite read the key in place, which works because keys outlives the
        // statement. The explicit length of 20 means no terminator is needed.
        sqlite3_bind_text(ins, 1, k.data(), 20, SQLITE_STATIC);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);

    Clock::time_point start = Clock::now();
    sqlite3_exec(db, "CREATE INDEX t_name ON t(name)", nullptr, nullptr, nullptr);
    t.build = seconds_since(start);

    sqlite3_stmt *q = nullptr;
    // Both columns are held in t_name, so the index alone can answer the query. LIMIT 1 asks for
    // one match even when a key occurs twice.
    sqlite3_prepare_v2(db, "SELECT rowid, name FROM t WHERE name = ? LIMIT 1", -1, &q, nullptr);
    start = Clock::now();
    for (size_t p : probes) {
        sqlite3_bind_text(q, 1, keys[p].data(), 20, SQLITE_STATIC);
        if (sqlite3_step(q) == SQLITE_ROW) ++t.found;
        // The statement must be reset before the next bind, which SQLite refuses on a statement
        // still in progress.
        sqlite3_reset(q);
    }
    t.seeks = seconds_since(start);
    sqlite3_finalize(q);

    sqlite3_stmt *scan = nullptr;
    sqlite3_prepare_v2(db, "SELECT rowid, name FROM t ORDER BY name", -1, &scan, nullptr);
    start = Clock::now();
    while (sqlite3_step(scan) == SQLITE_ROW) ++t.scanned;
    t.scan = seconds_since(start);
    sqlite3_finalize(scan);
    sqlite3_close(db);
    return t;
}

}  // namespace

int main(int argc, char **argv) {
    const size_t records = argc > 1 ? static_cast<size_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
    // Small tables lower the number of seeks too: 5,000 records give 5,000 seeks.
    const size_t seeks = std::min<size_t>(100000, records);
    ScratchDir scratch;
    if (scratch.path.empty()) return 1;
    const std::string &dir = scratch.path;

    std::vector<Key> keys = random_keys(records, 42);
    std::mt19937_64 rng(7);
    std::vector<size_t> probes(seeks);
    // The fixed seed repeats the same probes in each run, and one record may be drawn more than
    // once. With 0 records there are no probes, so the modulo is never evaluated.
    for (size_t &p : probes) p = rng() % records;
    if (!write_key_table(dir + "/bench.dbf", keys)) return 1;

    // The floor: sorting the (key, record number) pairs in memory.
    std::vector<std::pair<Key, uint32_t>> pairs(records);
    // Record numbers start at 1, so keys[0] is paired with 1. Pairs with equal keys sort by record
    // number. Filling the vector stays outside the timing.
    for (size_t i = 0; i < records; ++i) pairs[i] = {keys[i], static_cast<uint32_t>(i + 1)};
    Clock::time_point start = Clock::now();
    std::sort(pairs.begin(), pairs.end());
    const double sort_time = seconds_since(start);

    Times v = run_veldadb(dir, keys, probes);
    Times s = run_sqlite(dir, keys, probes);

    std::printf("records %zu, seeks %zu\n", records, seeks);
    std::printf("%-22s %10s %10s %10s\n", "", "VELDADB", "SQLite", "ratio");
    // A ratio above 1 means VELDADB took longer; 3 s against 2 s prints 1.50.
    std::printf("%-22s %10.3f %10.3f %10.2f\n", "build index (s)", v.build, s.build, v.build / s.build);
    std::printf("%-22s %10.3f %10.3f %10.2f\n", "exact seeks (s)", v.seeks, s.seeks, v.seeks / s.seeks);
    std::printf("%-22s %10.3f %10.3f %10.2f\n", "ordered scan (s)", v.scan, s.scan, v.scan / s.scan);
    std::printf("found %zu / %zu, scanned %zu / %zu\n", v.found, s.found, v.scanned, s.scanned);
    std::printf("std::sort of the keys: %.3f s; build / sort = %.2f\n", sort_time, v.build / sort_time);
    return 0;
}
