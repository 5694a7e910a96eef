// The dbf module side by side with SQLite, in one run: a full-table
// aggregate through the module, over a native SQLite table holding the same
// rows, and through SpatiaLite's VirtualDbf; 1,000 equality probes joined
// against the table through its NTX index, without the index, and against a
// native SQLite index. Record counts from VDB_BENCH_COUNTS (default 100k,
// 1M, 4M; e.g. VDB_BENCH_COUNTS=1000000).
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "veldadb.h"
#include "workload_support.h"

using namespace workload;

namespace {

// Global because the row callback in run captures nothing and reads it through
// records_of_customers, which ignores its argument. It must be set before run and must not be 0,
// since it is used as a divisor.
size_t g_customers = 1;  // records / 10
size_t records_of_customers(size_t) { return g_customers; }

// On failure prints the first 60 characters of the statement with SQLite's message, then frees
// that message, which sqlite3_exec allocated.
bool exec(sqlite3 *db, const std::string &sql) {
    char *msg = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) == SQLITE_OK) return true;
    std::fprintf(stderr, "  %s: %s\n", sql.substr(0, 60).c_str(), msg ? msg : "?");
    sqlite3_free(msg);
    return false;
}

// Returns the first column of the first row as text; an error, no row or a NULL gives an empty
// string. The text is copied before sqlite3_finalize, which invalidates SQLite's pointer.
std::string one(sqlite3 *db, const std::string &sql) {
    sqlite3_stmt *st = nullptr;
    std::string v;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
        sqlite3_column_text(st, 0))
        v = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return v;
}

// The time is the median over the rounds, while result holds the answer of the last one.
double timed(sqlite3 *db, const std::string &sql, std::string &result) {
    return median_time(rounds(), [&] { result = one(db, sql); });
}

void run(const std::string &dir, size_t records) {
    const std::string dbf = dir + "/orders.dbf", ntx = dir + "/bycust.ntx";
    // CUST C 10 (records / 10 customers), AMT N 10 2.
    write_table(dbf, {{"CUST", 'C', 10, 0}, {"AMT", 'N', 10, 2}}, records, [](size_t i, char *r) {
        char b[32];
        // The multiplier scatters customers over the file instead of leaving them in key order.
        // With 10000 customers, i = 1 gives K000007919 and i = 2 gives K000005838. As 7919 shares
        // no factor with 10000, any 10000 consecutive i hit each customer once.
        std::snprintf(b, sizeof b, "K%09zu", (i * 7919) % (records_of_customers(i)));
        std::memcpy(r, b, 10);
        std::snprintf(b, sizeof b, "%10.2f", double(i % 100000) / 100);
        std::memcpy(r + 10, b, 10);
    });
    VDBHANDLE env = 0;
    // This environment exists only to build the NTX file and is ended on both paths, before SQLite
    // opens the same files.
    DBINITDLL(1, 0, 0, 1, 64, 0, 0, &env);
    DBSELECTDLL(env, 0);
    if (DBUSEDLL(env, dbf.c_str()) != 0 || DBINDEXDLL(env, ntx.c_str(), "CUST") != 0) {
        std::fprintf(stderr, "cannot build the index\n");
        DBTHEENDDLL(&env);
        return;
    }
    DBTHEENDDLL(&env);

    sqlite3 *db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_enable_load_extension(db, 1);
    char *msg = nullptr;
    if (sqlite3_load_extension(db, VDB_SQLITE_MODULE_PATH, "sqlite3_veldadb_init", &msg) != SQLITE_OK) {
        std::fprintf(stderr, "cannot load the module: %s\n", msg ? msg : "?");
        return;
    }
    // SpatiaLite is optional: if the library fails to load, or its table cannot be created below,
    // the flag turns false and only its figures are left out.
    bool spatialite = sqlite3_load_extension(db, "mod_spatialite", nullptr, &msg) == SQLITE_OK;
    exec(db, "CREATE VIRTUAL TABLE o USING dbf('" + dbf + "', '" + ntx + "')");
    // Same DBF as o but without the NTX, so the difference between the two in the probe timings
    // comes from the index.
    exec(db, "CREATE VIRTUAL TABLE plain USING dbf('" + dbf + "')");
    if (spatialite) spatialite = exec(db, "CREATE VIRTUAL TABLE s USING VirtualDbf('" + dbf + "', 'CP1252')");
    // The copy and the index build are timed separately because the last ratio adds them up as the
    // price of moving the data into SQLite first.
    Clock::time_point t0 = Clock::now();
    exec(db, "CREATE TABLE n AS SELECT cust, amt FROM o");
    double copy = seconds_since(t0);
    t0 = Clock::now();
    exec(db, "CREATE INDEX n_cust ON n(cust)");
    double native_index = seconds_since(t0);
    exec(db, "CREATE TABLE probes(k TEXT)");
    // Makes 1,000 keys with the same K and nine-digit pattern as the table, so they compare equal
    // as text. With 10000 customers, i = 1 gives 102947 % 10000, or K000002947. Taking the
    // remainder by the customer count keeps each key within the range of numbers used in the
    // table.
    exec(db, "WITH RECURSIVE p(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM p WHERE i < 999) "
             "INSERT INTO probes SELECT printf('K%09d', (i * 7919 * 13) % " + std::to_string(records_of_customers(0)) + ") FROM p");

    std::printf("dbf module, %zu records (%zu customers), median of %d\n", records, records_of_customers(0), rounds());
    std::string r1, r2, r3;
    // Count and sum are joined into one string with the sum rounded to two decimals, so results
    // can be compared as text without tiny floating-point differences showing.
    const char *agg = "SELECT count(*) || ' ' || printf('%.2f', sum(amt)) FROM ";
    double ours = timed(db, std::string(agg) + "o", r1);
    double native = timed(db, std::string(agg) + "n", r2);
    std::printf("  aggregate: module %.3f s, native SQLite table %.3f s (same result: %s)\n", ours, native,
                r1 == r2 ? "yes" : "NO");
    ratio_line("aggregate, module / native table", ours, native);
    double alone = 0, alone_seek = 0;
    {
        // The table opened exclusive (no other program may share it) on a
        // connection of its own, while the shared ones are closed.
        exec(db, "DROP TABLE o; DROP TABLE plain");
        sqlite3 *db2 = nullptr;
        sqlite3_open(":memory:", &db2);
        // Extensions and in-memory tables belong to one connection, so db2 has to load the module
        // again and receive its own copy of the probes.
        sqlite3_enable_load_extension(db2, 1);
        sqlite3_load_extension(db2, VDB_SQLITE_MODULE_PATH, "sqlite3_veldadb_init", nullptr);
        exec(db2, "CREATE VIRTUAL TABLE alone USING dbf('" + dbf + "', '" + ntx + "', 'exclusive')");
        // WHERE 0 creates an empty table with the column k; the loop below fills it from db. The
        // keys consist of K and digits, so they can be put between quotes without escaping.
        exec(db2, "CREATE TABLE probes AS SELECT * FROM (SELECT 1 k) WHERE 0");
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, "SELECT k FROM probes", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            exec(db2, "INSERT INTO probes VALUES ('" + std::string(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))) + "')");
        sqlite3_finalize(st);
        alone = timed(db2, std::string(agg) + "alone", r3);
        std::string r4;
        alone_seek = timed(db2, "SELECT count(*) || ' ' || printf('%.2f', sum(amt)) FROM probes JOIN alone ON alone.cust = probes.k", r4);
        // Closing db2 gives up the exclusive table, and must come before o and plain are created
        // again for the probe timings.
        sqlite3_close(db2);
        exec(db, "CREATE VIRTUAL TABLE o USING dbf('" + dbf + "', '" + ntx + "')");
        exec(db, "CREATE VIRTUAL TABLE plain USING dbf('" + dbf + "')");
        std::printf("  1,000 probes on the table opened exclusive: %.4f s\n", alone_seek);
    }
    std::printf("  aggregate: module on a table opened exclusive %.3f s (same result: %s)\n", alone, r3 == r1 ? "yes" : "NO");
    ratio_line("aggregate, module exclusive / native table", alone, native);
    if (spatialite) {
        // r1 still holds the module's aggregate at this point. The probe timings further down
        // overwrite r1, r2 and r3, so this comparison has to stay above them.
        double sp = timed(db, std::string(agg) + "s", r3);
        std::printf("  aggregate: SpatiaLite VirtualDbf %.3f s (same result: %s)\n", sp, r3 == r1 ? "yes" : "NO");
        ratio_line("aggregate, module / VirtualDbf", ours, sp);
        ratio_line("aggregate, module exclusive / VirtualDbf", alone, sp);
    } else {
        std::printf("  SpatiaLite's mod_spatialite could not be loaded: no VirtualDbf figures\n");
    }
    const char *probe = "SELECT count(*) || ' ' || printf('%.2f', sum(amt)) FROM probes JOIN ";
    // The three timings run the same join and differ only in the table on the right, so their
    // counts and sums should be identical.
    double seek = timed(db, std::string(probe) + "o ON o.cust = probes.k", r1);
    double noindex = timed(db, std::string(probe) + "plain ON plain.cust = probes.k", r2);
    double nat = timed(db, std::string(probe) + "n ON n.cust = probes.k", r3);
    std::printf("  1,000 probes: through the NTX %.4f s, module without the index %.3f s, native index %.4f s"
                " (same: %s)\n", seek, noindex, nat, r1 == r2 && r2 == r3 ? "yes" : "NO");
    std::printf("  copying into SQLite %.3f s and indexing there %.3f s\n", copy, native_index);
    ratio_line("probes, NTX / without index", seek, noindex);
    ratio_line("probes, NTX / native SQLite index", seek, nat);
    ratio_line("probes, NTX exclusive / native SQLite index", alone_seek, nat);
    // Compares probing the DBF in place with the full cost of importing it, indexing it and then
    // probing, for data that is queried just once.
    ratio_line("probes, NTX / (copy + index + probes)", seek, copy + native_index + nat);
    sqlite3_close(db);
}

}  // namespace

int main() {
    return run_for_each_count([](const std::string &dir, size_t records) {
        // Fewer than 10 records would give 0 customers, and the key formula takes a remainder by
        // this number, so it is held at 1 or more.
        g_customers = std::max<size_t>(records / 10, 1);
        run(dir, records);
    });
}
