// The key-order walk alone: DBTOPDLL / DBSKIPDLL over an index on NAME
// C(20) reading the key field, exclusive and shared, beside SQLite's
// SELECT name ORDER BY name over an index on name (a covering index scan),
// with the time per record and the system calls per record of each walk.
// The table and index are those of bench_speed_rows (same rows, same key).
//
// Usage: bench_index_walk_bench [records]   (default 1000000)
//        bench_index_walk_bench --make DIR RECORDS, then
//        bench_index_walk_bench --phase walk-exclusive|walk-back-exclusive|walk-shared|walk-sqlite DIR RECORDS
// Ratios are ours over theirs; above 1 means slower.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "veldadb.h"
#include "syscall_count.h"
#include "workload_support.h"

using namespace workload;

namespace {

// Writes exactly 20 characters and a terminating NUL, so out needs 21 bytes. The multiplier and
// the modulus share no factor, so any i below 100000007 gets its own key, and the keys come out
// scattered: i = 0 gives NAME0000000000000000, i = 1 gives NAME0000000054435579. Record order is
// thus far from key order.
void name_of(size_t i, char *out) { std::snprintf(out, 21, "NAME%016zu", (i * 2654435761u) % 100000007u); }

// Gives 0 on any failure, with nothing left open for the caller to release. An empty index name
// opens the table alone, which make_files needs while the index does not exist yet.
VDBHANDLE open_table(const std::string &table, const std::string &index, bool shared) {
    VDBHANDLE env = 0;
    if (DBINITDLL(1, 0, 0, shared ? 0 : 1, 256, shared ? 1 : 0, 0, &env) != 0) return 0;
    DBSETDLL(env, VDB_SET_PROGRESS_STEP, 0);
    // The index is attached only once the table is open. Past this point the environment exists,
    // so a failure must end it before returning.
    if (DBUSEDLL(env, table.c_str()) != 0 || (!index.empty() && DBUSEINDEXDLL(env, index.c_str()) != 0)) {
        DBTHEENDDLL(&env);
        return 0;
    }
    return env;
}

// Starts from the top on each call, so one handle can be walked many times. With ops = 0 it only
// positions and reads no key, which serves as the baseline in print_calls.
size_t walk(VDBHANDLE env, size_t ops) {
    size_t sum = 0, n = 0;
    for (DBTOPDLL(env); n < ops && !DBEOFDLL(env); DBSKIPDLL(env, 1), ++n) {
        const char *key = DBADLL(env, 0);
        // NAME is 20 wide, so key[19] is its last digit. Adding it to the result makes every step
        // depend on the field's bytes.
        sum += static_cast<unsigned char>(key[19]);
    }
    return sum + n;
}

// The same walk backward, from the bottom.
size_t walk_back(VDBHANDLE env, size_t ops) {
    size_t sum = 0, n = 0;
    // Besides ops, the only stop is DBBOFDLL, raised by the skip back from the first key.
    for (DBBOTTOMDLL(env); n < ops && !DBBOFDLL(env); DBSKIPDLL(env, -1), ++n) {
        const char *key = DBADLL(env, 0);
        sum += static_cast<unsigned char>(key[19]);
    }
    return sum + n;
}

// The child's side of the system-call counts. Exit code 3 means that the table or index did not
// open, 2 that the phase name is unknown.
int run_phase(const std::string &phase, const std::string &dir, size_t ops) {
    // The volatile store keeps the walk's result in use, so the compiler cannot drop the work.
    volatile size_t sink = 0;
    if (phase == "walk-exclusive" || phase == "walk-shared") {
        VDBHANDLE env = open_table(dir + "/rows.dbf", dir + "/rows.ntx", phase == "walk-shared");
        if (!env) return 3;
        sink = walk(env, ops);
        DBTHEENDDLL(&env);
    } else if (phase == "walk-back-exclusive") {
        VDBHANDLE env = open_table(dir + "/rows.dbf", dir + "/rows.ntx", false);
        if (!env) return 3;
        sink = walk_back(env, ops);
        DBTHEENDDLL(&env);
    } else if (phase == "walk-sqlite") {
        sink = sqlite_walk(dir + "/rows.sqlite", ops);
    } else {
        return 2;
    }
    (void)sink;
    return 0;
}

void print_calls(const std::string &phase, const std::string &dir, size_t ops) {
    auto counted = vdb::bench::strace_calls(phase, dir, ops);
    // The same phase with no records costs only its opening, positioning and closing; these calls
    // are taken off before dividing by ops.
    auto base = vdb::bench::strace_calls(phase, dir, 0);
    if (counted.empty()) {
        std::printf("    system calls: strace not available\n");
        return;
    }
    const auto calls = vdb::bench::calls_per_operation(counted, base, ops, 0.005);
    std::printf("    system calls per record: %.2f (%s )\n", calls.total, calls.kinds.c_str());
}

// The table, its index on NAME and the SQLite copy, in dir.
void make_files(const std::string &dir, size_t records) {
    const std::string table = dir + "/rows.dbf", index = dir + "/rows.ntx", lite = dir + "/rows.sqlite";
    // The widths add up to 49 bytes: 20 + 10 + 8 + 10 + 1. The fixed offsets in the lambda below
    // depend on this order and on these widths.
    write_table(table, {{"NAME", 'C', 20, 0}, {"AMOUNT", 'N', 10, 2}, {"DAY", 'D', 8, 0}, {"CITY", 'C', 10, 0},
                        {"PAID", 'L', 1, 0}},
                records, [](size_t i, char *r) {
                    char b[32];
                    // The name must go in first: its NUL lands on r[20], the first byte of AMOUNT,
                    // and the copy to r + 20 then overwrites it.
                    name_of(i, r);
                    // Formatted in b so that the NUL stays out of the record. i = 7 gives 1.75
                    // padded to ten characters; the largest value, 24999.75, fits too.
                    std::snprintf(b, sizeof b, "%10.2f", static_cast<double>(i % 100000) / 4);
                    std::memcpy(r + 20, b, 10);
                    // Fills DAY, CITY and PAID in one copy: 8 + 10 + 1 = 19 bytes, with Lisbon
                    // padded by blanks to its full width.
                    std::memcpy(r + 30, "20261225Lisbon    T", 19);
                });
    {
        VDBHANDLE env = open_table(table, "", false);
        DBINDEXDLL(env, index.c_str(), "NAME");
        DBTHEENDDLL(&env);
    }
    {
        sqlite3 *db = open_sqlite(lite);
        sqlite3_exec(db, "CREATE TABLE t(name TEXT, amount REAL, day TEXT, city TEXT, paid INTEGER)", nullptr,
                     nullptr, nullptr);
        // One transaction around all the inserts; otherwise each row would be committed by itself.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *ins = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, '20261225', 'Lisbon', 1)", -1, &ins, nullptr);
        char name[24];
        for (size_t i = 0; i < records; ++i) {
            name_of(i, name);
            // SQLITE_STATIC makes SQLite read name in place, so the buffer may change only after
            // the step has run, as it does on the next pass.
            sqlite3_bind_text(ins, 1, name, 20, SQLITE_STATIC);
            sqlite3_bind_double(ins, 2, static_cast<double>(i % 100000) / 4);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        // The query needs only name, so this index alone can answer it, already in order.
        sqlite3_exec(db, "CREATE INDEX t_name ON t(name)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 4 && std::strcmp(argv[1], "--phase") == 0)
        return run_phase(argv[2], argv[3], std::strtoul(argv[4], nullptr, 10));
    // --make DIR RECORDS: only the files, kept (for profiling a phase).
    if (argc > 3 && std::strcmp(argv[1], "--make") == 0) {
        make_files(argv[2], std::strtoul(argv[3], nullptr, 10));
        return 0;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const size_t records = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    // Also catches an argument that is not a number, which strtoul turns into 0; the times per
    // record below divide by this count.
    if (records == 0) return 2;
    ScratchDir scratch;
    if (scratch.path.empty()) return 1;
    const std::string &dir = scratch.path;
    const std::string table = dir + "/rows.dbf", index = dir + "/rows.ntx", lite = dir + "/rows.sqlite";
    const int n = rounds();
    make_files(dir, records);
    // The count of system calls is a figure per record, so at most 100,000 records are walked for
    // it, whatever the table's size.
    const size_t counted = std::min<size_t>(records, 100000);
    std::printf("records %zu, medians of %d runs; ratio = VELDADB / SQLite (above 1 = slower)\n", records, n);
    const double s = median_time(n, [&] { sqlite_walk(lite, records); });
    std::printf("SQLite SELECT name ORDER BY name (covering)      %8.3f s  %6.0f ns/record\n", s,
                s * 1e9 / static_cast<double>(records));
    print_calls("walk-sqlite", dir, counted);
    for (bool shared : {false, true}) {
        // Opened once outside the timed lambda, so the medians hold the walks alone and not the
        // opening or closing.
        VDBHANDLE env = open_table(table, index, shared);
        const double t = median_time(n, [&] { walk(env, records); });
        DBTHEENDDLL(&env);
        std::printf("VELDADB key-order walk, %-9s open            %8.3f s  %6.0f ns/record\n",
                    shared ? "shared" : "exclusive", t, t * 1e9 / static_cast<double>(records));
        ratio_line("walk / SQLite", t, s);
        print_calls(shared ? "walk-shared" : "walk-exclusive", dir, counted);
    }
    {
        VDBHANDLE env = open_table(table, index, false);
        const double t = median_time(n, [&] { walk_back(env, records); });
        DBTHEENDDLL(&env);
        std::printf("VELDADB key-order walk backward, exclusive open   %8.3f s  %6.0f ns/record\n", t,
                    t * 1e9 / static_cast<double>(records));
        // The backward walk is also set against s, the time of SQLite's forward walk.
        ratio_line("walk / SQLite", t, s);
        print_calls("walk-back-exclusive", dir, counted);
    }
    return 0;
}
