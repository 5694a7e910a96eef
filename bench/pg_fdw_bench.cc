// veldadb_fdw against a native PostgreSQL table and against ogr_fdw (GDAL)
// over the same DBF file, in one run: a full-table aggregate and 10,000
// indexed lookups (prepared, one round trip each). The engine's own time
// for the same work, in this process, is the floor the wrapper stands on.
//
// Run by bench/pg_fdw_bench.sh (installs the wrapper, starts a throw-away
// cluster): pg_fdw_bench [RECORDS]
#include <libpq-fe.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "veldadb.h"

namespace {

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The one connection that one, plan and time_lookups share. It is null until main connects, after
// the engine's own timings, so none of them may be called earlier.
PGconn *pq = nullptr;

// Ends the process with code 1, so callers go on without an error path: a failed step or a
// differing result stops the run before any figures are printed.
void die(const std::string &what) {
    std::fprintf(stderr, "pg_fdw_bench: %s\n", what.c_str());
    std::exit(1);
}

// Runs a statement and gives its first row as text, the columns joined by a bar: a row of 3 and
// 4.50 becomes 3|4.50. A command or an empty result gives an empty string, an SQL error ends the
// run. Several statements may be passed at once, separated by semicolons; PQexec then returns the
// result of the last.
std::string one(const std::string &sql) {
    PGresult *r = PQexec(pq, sql.c_str());
    auto st = PQresultStatus(r);
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) die(sql + ": " + PQresultErrorMessage(r));
    std::string out = st == PGRES_TUPLES_OK && PQntuples(r) ? PQgetvalue(r, 0, 0) : "";
    for (int c = 1; st == PGRES_TUPLES_OK && PQntuples(r) && c < PQnfields(r); ++c) out += std::string("|") + PQgetvalue(r, 0, c);
    PQclear(r);
    return out;
}

// EXPLAIN without ANALYZE, so the statement is planned but not run. An error yields no rows and so
// an empty text, in which the caller's search for the index name fails.
std::string plan(const std::string &sql) {
    PGresult *r = PQexec(pq, ("EXPLAIN " + sql).c_str());
    std::string out;
    for (int i = 0; i < PQntuples(r); ++i) out += std::string(PQgetvalue(r, i, 0)) + "\n";
    PQclear(r);
    return out;
}

// The median of `runs` timings of a statement; its first result in *result.
double time_query(const std::string &sql, int runs, std::string *result) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        // The time covers the whole round trip and the turning of the first row into text.
        std::string r = one(sql);
        t.push_back(ms_since(start));
        if (i == 0 && result) *result = r;
    }
    std::sort(t.begin(), t.end());
    // With 5 runs this is t[2], the third smallest. An even count would give the upper of the two
    // middle values, and runs must be at least 1.
    return t[t.size() / 2];
}

// A repeatable sequence of ids from 1 to n, relying on unsigned wrap-around; n must not be 0. The
// low 8 bits are dropped because they repeat with a short period in such a generator. From state 7
// with n = 100000 the new state is 3429651764, shifted 13397077, so the first id is 97078.
uint32_t next_id(uint32_t &state, uint32_t n) {
    state = state * 1103515245u + 12345u;
    return 1 + (state >> 8) % n;
}

// `count` lookups through a prepared statement; ms in total; the checksum
// of the codes found in *sum.
double time_lookups(const std::string &table, int count, uint32_t n, long *sum) {
    // A statement name can be prepared only once per connection, and vdb_bench is looked up twice,
    // so the name comes from a counter.
    static int prepared = 0;
    std::string name = "look_" + std::to_string(++prepared);
    for (char &c : name)
        if (c == '.') c = '_';
    // No parameter type is given, so the server infers it from the comparison with id. Preparing
    // stays outside the timed part.
    PGresult *r = PQprepare(pq, name.c_str(), ("SELECT code FROM " + table + " WHERE id = $1").c_str(), 1, nullptr);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) die(PQresultErrorMessage(r));
    PQclear(r);
    // The same seed as in the engine's seeks in main, so every contender looks up the same ids in
    // the same order.
    uint32_t state = 7;
    *sum = 0;
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        std::string id = std::to_string(next_id(state, n));
        const char *v = id.c_str();
        r = PQexecPrepared(pq, name.c_str(), 1, &v, nullptr, nullptr, 0);
        // The ids run from 1 to n without gaps or repeats, so each lookup must find exactly one
        // row.
        if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1) die(table + ": lookup of " + id + " failed");
        *sum += std::atol(PQgetvalue(r, 0, 0) + 1);
        PQclear(r);
    }
    return ms_since(start);
}

}  // namespace

int main(int argc, char **argv) {
    const uint32_t n = argc > 1 ? static_cast<uint32_t>(std::atol(argv[1])) : 100000;
    const int lookups = 10000, ogr_lookups = 50;
    const char *dir = std::getenv("VDB_FDW_DATA");
    if (!dir) die("VDB_FDW_DATA is not set (run bench/pg_fdw_bench.sh)");
    // The files created below keep all the permission bits the engine asks for, since the server
    // opens them from its own process.
    umask(0);
    const std::string table = std::string(dir) + "/bench.dbf", index = std::string(dir) + "/bench_id.ntx";

    // The table, written by the engine.
    {
        VDBHANDLE env = 0;
        DBINITDLL(4, 1, 0, 1, 64, 0, 0, &env);
        if (DBCREATEDLL(env, table.c_str(), "ID N 8 0 CODE C 10 AMT N 12 2 DAY D") != 0) die("create " + table);
        if (DBUSEDLL(env, table.c_str()) != 0) die("open " + table);
        for (uint32_t i = 1; i <= n; ++i) {
            char id[16], code[16], amt[16], day[16];
            std::snprintf(id, sizeof id, "%8u", i);
            // A letter and seven digits: i = 1 gives C0007919, i = 200 gives C0583800.
            // time_lookups skips the letter and sums the digits.
            std::snprintf(code, sizeof code, "C%07u", (i * 7919u) % 1000000u);
            std::snprintf(amt, sizeof amt, "%12.2f", (i * 37 % 100000) / 100.0);
            // The day stays within 1 to 28, so the date is valid in every month: i = 1 gives
            // 20010202.
            std::snprintf(day, sizeof day, "%04u%02u%02u", 2000 + i % 25, 1 + i % 12, 1 + i % 28);
            DBAPPENDDLL(env);
            DBREPLACEDLL(env, 0, id);
            DBREPLACEDLL(env, 1, code);
            DBREPLACEDLL(env, 2, amt);
            DBREPLACEDLL(env, 3, day);
        }
        if (DBINDEXDLL(env, index.c_str(), "ID") != 0) die("index " + index);
        // The table and index must be closed here, as they were opened exclusively and are next
        // opened shared.
        DBTHEENDDLL(&env);
    }

    // The engine alone, in shared mode as the wrapper: the floor.
    double engine_scan = 0, engine_seeks = 0, engine_sum = 0;
    {
        VDBHANDLE env = 0;
        DBINITDLL(4, 1, 0, 0, 64, 1, 0, &env);
        DBUSEDLL(env, table.c_str());
        auto start = Clock::now();
        // The scan goes by record number and runs before the index is attached, so it measures the
        // records alone.
        int32_t count = DBRECCOUNTDLL(env);
        for (int32_t r = 1; r <= count; ++r) {
            DBGOTODLL(env, r);
            char buf[16];
            DBGETFIELDDLL(env, 2, buf, sizeof buf);
            // This sum is kept as the reference for ogr_fdw's aggregate later on.
            engine_sum += std::atof(buf);
        }
        engine_scan = ms_since(start);
        DBUSEINDEXDLL(env, index.c_str());
        uint32_t state = 7;
        start = Clock::now();
        for (int i = 0; i < lookups; ++i) {
            char key[16];
            // The key must have the form the index holds for ID, a number 8 wide with no decimals;
            // the line after it adds the terminator.
            FLOATTOSORTEDSTR(next_id(state, n), key, 8, 0);
            key[8] = 0;
            DBSEEKDLL(env, key);
            // Every id sought exists, so ending at end of file means that the seek missed.
            if (DBEOFDLL(env)) die("engine seek failed");
        }
        engine_seeks = ms_since(start);
        DBTHEENDDLL(&env);
    }

    // The empty string takes the connection settings from the PG environment variables and libpq's
    // defaults.
    pq = PQconnectdb("");
    if (PQstatus(pq) != CONNECTION_OK) die(PQerrorMessage(pq));
    one("SET client_min_messages = warning");
    one("CREATE EXTENSION IF NOT EXISTS veldadb_fdw");
    one("CREATE EXTENSION IF NOT EXISTS ogr_fdw");
    // Clears what an earlier run left in the database. CASCADE removes the foreign tables along
    // with their servers; native_bench belongs to no server and is dropped by name.
    one("DROP SERVER IF EXISTS dbf CASCADE; DROP SERVER IF EXISTS ogr CASCADE; DROP TABLE IF EXISTS native_bench");
    one("CREATE SERVER dbf FOREIGN DATA WRAPPER veldadb_fdw");
    one("CREATE FOREIGN TABLE vdb_bench (id integer, code text, amt numeric(12,2), day date) SERVER dbf "
        "OPTIONS (table '" + table + "', indexes 'bench_id.ntx')");
    one("CREATE SERVER ogr FOREIGN DATA WRAPPER ogr_fdw OPTIONS (datasource '" + std::string(dir) + "', format 'ESRI Shapefile')");
    one("CREATE SCHEMA IF NOT EXISTS ogr");
    one("IMPORT FOREIGN SCHEMA ogr_all LIMIT TO (bench) FROM SERVER ogr INTO ogr");
    // The native table is filled through the wrapper, so both hold the same rows. The primary key
    // follows the load and gives the native lookups their index.
    one("CREATE TABLE native_bench AS SELECT * FROM vdb_bench");
    one("ALTER TABLE native_bench ADD PRIMARY KEY (id)");
    one("ANALYZE native_bench; ANALYZE vdb_bench");
    // Without the index the lookups would time full scans, so the plan has to name the index file.
    if (plan("SELECT code FROM vdb_bench WHERE id = 1").find("bench_id.ntx") == std::string::npos)
        die("the wrapper's plan does not use the index");

    const int runs = 5;
    std::string r_vdb, r_native, r_ogr;
    const std::string agg = "SELECT count(*), sum(amt) FROM ";
    double agg_vdb = time_query(agg + "vdb_bench", runs, &r_vdb);
    double agg_native = time_query(agg + "native_bench", runs, &r_native);
    double agg_ogr = time_query(agg + "ogr.bench", runs, &r_ogr);
    if (r_vdb != r_native) die("aggregates differ: " + r_vdb + " / " + r_native);
    // The text is count|sum. The count is compared exactly, the sum within 0.5, because engine_sum
    // is added up in floating point.
    double ogr_sum = std::atof(r_ogr.substr(r_ogr.find('|') + 1).c_str());
    if (std::fabs(ogr_sum - engine_sum) > 0.5 || r_ogr.substr(0, r_ogr.find('|')) != std::to_string(n))
        die("ogr_fdw's aggregate differs: " + r_ogr);

    long s_vdb, s_native, s_ogr;
    double look_vdb = time_lookups("vdb_bench", lookups, n, &s_vdb);
    // Repeats the same lookups with the setting on, then resets it so that it covers this timing
    // only.
    one("SET veldadb_fdw.keep_files_open = on");
    long s_kept;
    double look_kept = time_lookups("vdb_bench", lookups, n, &s_kept);
    one("RESET veldadb_fdw.keep_files_open");
    double look_native = time_lookups("native_bench", lookups, n, &s_native);
    // Only 50 lookups are run and the time is multiplied by 200 to stand for 10,000. Their
    // checksum covers fewer ids and is left out of the comparison below.
    double look_ogr = time_lookups("ogr.bench", ogr_lookups, n, &s_ogr) * lookups / ogr_lookups;
    if (s_vdb != s_native || s_kept != s_native) die("lookups differ");
    PQfinish(pq);

    std::printf("veldadb_fdw benchmark: %u records of 39 bytes (N 8, C 10, N 12.2, D), index on ID\n", n);
    std::printf("%-34s %12s %12s %12s %14s\n", "", "veldadb_fdw", "native", "ogr_fdw", "engine alone");
    std::printf("%-34s %12.1f %12.1f %12.1f %14.1f\n", "count(*), sum(amt), median ms", agg_vdb, agg_native, agg_ogr, engine_scan);
    std::printf("%-34s %12.1f %12.1f %12.1f %14.1f\n", "10,000 lookups by id, ms", look_vdb, look_native, look_ogr, engine_seeks);
    std::printf("%-34s %12.1f   (veldadb_fdw.keep_files_open = on)\n", "10,000 lookups, files kept open", look_kept);
    std::printf("  (ogr_fdw has no index: a full scan per lookup, timed over %d lookups and scaled)\n", ogr_lookups);
    std::printf("ratios (time / veldadb_fdw's):\n");
    // Each figure is divided by the wrapper's own time, so above 1 means slower than veldadb_fdw.
    std::printf("  aggregate: native %.2f, ogr_fdw %.2f, engine alone %.2f\n", agg_native / agg_vdb, agg_ogr / agg_vdb, engine_scan / agg_vdb);
    std::printf("  lookups:   native %.2f, ogr_fdw %.1f, engine alone %.2f; kept open / opened each time %.2f\n",
                look_native / look_vdb, look_ogr / look_vdb, engine_seeks / look_vdb, look_kept / look_vdb);
    // Milliseconds in total become microseconds per lookup: 500 ms over 10,000 lookups is 50 us.
    std::printf("per lookup: veldadb_fdw %.1f us (kept open %.1f us), native %.1f us, ogr_fdw %.0f us, engine alone %.1f us\n",
                look_vdb * 1000 / lookups, look_kept * 1000 / lookups, look_native * 1000 / lookups, look_ogr * 1000 / lookups, engine_seeks * 1000 / lookups);
    return 0;
}
