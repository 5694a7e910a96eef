// Reading 1,000,000 rows of a query through an SQL area (DBTOPDLL, then
// DBSKIPDLL 1 per row, every field's bytes touched through DBADLL) with row
// caches of 32, 1,024 and 32,768 rows, beside the same rows read straight
// with the client library (the floor: step and read every column) and a
// scan of a DBF table holding the same values through the same exports.
//
// SQLite always; PostgreSQL as well when VDB_PG_DIR is set
// (scripts/pg_test_server.sh run bench_sql).
//
// Usage: bench_sql [rows]   (default 1000000). Best of three runs each;
// ratios are time / floor.
#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "veldadb.h"
#include "veldadb/sql_drivers.h"

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// id is the INTEGER PRIMARY KEY and therefore the rowid, so SQLite can walk the table in key order
// without a separate sort inside the measured time.
const char *kSqliteQuery = "SELECT id, name, amount, day, r FROM t ORDER BY id";
const char *kPgQuery = "SELECT g AS id, 'customer ' || g AS name, CAST(g / 8.0 AS NUMERIC(10,2)) AS amount, "
                       "DATE '2000-01-01' + g % 9000 AS day, CAST(g * 0.5 AS DOUBLE PRECISION) AS r "
                       "FROM generate_series(1, %zu) g";

// A recursive CTE counts from 1 to rows and a single INSERT stores the result, so the load is one
// transaction. Row 8 becomes 'customer 8', amount 1, day 2000-01-09 and r 4.0.
bool make_sqlite(const std::string &file, size_t rows) {
    sqlite3 *db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return false;
    std::string sql =
        "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20), amount NUMERIC(10,2), day DATE, r REAL);"
        "WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < " +
        std::to_string(rows) +
        ") INSERT INTO t SELECT n, 'customer ' || n, n / 8.0, date('2000-01-01', '+' || (n % 9000) || ' days'), "
        "n * 0.5 FROM g;";
    bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// YYYYMMDD of 2000-01-01 + days.
void stored_date(int days, char *out) {
    int z = days + 10957 + 719468;  // days since 1970-01-01, shifted to 0000-03-01
    // Years are counted from 1 March, which puts the leap day last, and grouped into 400-year eras
    // of 146097 days. For days = 0, z is 730425, era is 4, doe is 146037 and yoe is 399.
    // Truncating division is enough because z is positive for the offsets 0 to 8999 passed in.
    int era = z / 146097, doe = z - era * 146097;
    int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    // mp counts months from March as 0. Continuing with days = 0: y is 1999, doy 306 and mp 10,
    // which gives d = 1 and m = 1.
    int y = yoe + era * 400, doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    int d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so the calendar year is one higher: 1999
    // becomes 2000 and the example ends as 20000101.
    if (m <= 2) ++y;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
    std::memcpy(out, buf, 8);
}

// The same values as a DBF file: ID N 11, NAME C 20, AMOUNT N 12 2, DAY D, R R.
bool make_dbf(const std::string &file, size_t rows) {
    // These lengths must agree with the sum in record and with the offsets written by hand in the
    // row loop; a changed field means changing all of them.
    struct F {
        const char *name;
        char type;
        uint8_t length, decimals;
    } fields[] = {{"ID", 'N', 11, 0}, {"NAME", 'C', 20, 0}, {"AMOUNT", 'N', 12, 2}, {"DAY", 'D', 8, 0}, {"R", 'R', 8, 0}};
    // The header is 32 fixed bytes, five 32-byte field descriptors and a closing byte, 193 in all.
    // The record is a deletion flag plus the field lengths, 60 bytes.
    const uint16_t header = 32 + 5 * 32 + 1, record = 1 + 11 + 20 + 12 + 8 + 8;
    std::vector<uint8_t> h(header, 0);
    h[0] = 0x03;
    h[1] = 124, h[2] = 12, h[3] = 25;
    // DBF header numbers are stored low byte first: 1000000 rows is written as 40 42 0F 00 in
    // hexadecimal.
    for (int k = 0; k < 4; ++k) h[4 + k] = uint8_t(rows >> (8 * k));
    h[8] = uint8_t(header), h[9] = uint8_t(header >> 8);
    h[10] = uint8_t(record), h[11] = uint8_t(record >> 8);
    for (int i = 0; i < 5; ++i) {
        uint8_t *d = h.data() + 32 + 32 * i;
        std::memcpy(d, fields[i].name, std::strlen(fields[i].name));
        d[11] = uint8_t(fields[i].type);
        d[16] = fields[i].length;
        d[17] = fields[i].decimals;
    }
    h[header - 1] = 0x0D;
    FILE *f = std::fopen(file.c_str(), "wb");
    if (!f) return false;
    std::fwrite(h.data(), 1, h.size(), f);
    std::vector<char> rec(record);
    char buf[64];
    for (size_t n = 1; n <= rows; ++n) {
        // Blanking the record pads NAME and leaves a space in byte 0, the mark of a record that is
        // not deleted. The fields then start at bytes 1, 12, 32, 44 and 52.
        std::memset(rec.data(), ' ', record);
        std::snprintf(buf, sizeof buf, "%11zu", n);
        std::memcpy(&rec[1], buf, 11);
        int len = std::snprintf(buf, sizeof buf, "customer %zu", n);
        std::memcpy(&rec[12], buf, size_t(len));
        std::snprintf(buf, sizeof buf, "%12.2f", double(n) / 8.0);
        std::memcpy(&rec[32], buf, 12);
        stored_date(int(n % 9000), &rec[44]);
        double r = double(n) * 0.5;
        // R holds the eight raw bytes of the double in host byte order, not digits.
        std::memcpy(&rec[52], &r, 8);
        std::fwrite(rec.data(), 1, record, f);
    }
    std::fputc(0x1A, f);
    return std::fclose(f) == 0;
}

// Moves through the current area to its end, touching every field's bytes.
size_t scan_area(VDBHANDLE env, uint64_t &check) {
    // The area must already stand on its first row. Field numbers start at 0, and the lengths are
    // fetched once so that the row loop needs only DBADLL per field.
    int16_t fields = DBFIELDCOUNTDLL(env);
    std::vector<int16_t> lengths(static_cast<size_t>(fields));
    for (int16_t f = 0; f < fields; ++f) lengths[size_t(f)] = DBLDLL(env, f);
    size_t n = 0;
    while (!DBEOFDLL(env)) {
        for (int16_t f = 0; f < fields; ++f) {
            const char *p = DBADLL(env, f);
            // Reads the first and last byte of the field, so a length must be at least 1. The sum
            // reaches the output through check, which keeps the reads from being optimised away.
            check += uint8_t(p[0]) + uint8_t(p[lengths[size_t(f)] - 1]);
        }
        ++n;
        // The row is counted before the move, so an error here ends the scan with the rows read so
        // far and the short count shows in the report.
        if (DBSKIPDLL(env, 1)) break;
    }
    return n;
}

// A timed run covers opening the area, setting the cache, querying, positioning and scanning. The
// cache size is set before the query is sent. An error from the open or from DBTOPDLL yields 0
// rows.
size_t read_sql_area(VDBHANDLE env, const char *query, int32_t cache, uint64_t &check) {
    if (DBUSESQLDLL(env, "BENCH", 0)) return 0;
    DBSQLMAXBUFFERDLL(env, &cache, nullptr);
    DBSQLQUERYDLL(env, query, nullptr);
    size_t n = DBTOPDLL(env) == 0 ? scan_area(env, check) : 0;
    DBUSEDLL(env, nullptr);
    return n;
}

size_t read_dbf(VDBHANDLE env, const std::string &file, uint64_t &check) {
    if (DBUSEDLL(env, file.c_str())) return 0;
    size_t n = scan_area(env, check);
    DBUSEDLL(env, nullptr);
    return n;
}

size_t read_sqlite(const std::string &file, uint64_t &check) {
    sqlite3 *db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, kSqliteQuery, -1, &st, nullptr);
    size_t n = 0;
    // If the statement could not be prepared, st is null and sqlite3_step returns an error code
    // instead of SQLITE_ROW, so the failure shows as 0 rows.
    while (sqlite3_step(st) == SQLITE_ROW) {
        check += uint64_t(sqlite3_column_int64(st, 0));
        check += size_t(sqlite3_column_bytes(st, 1)) + (sqlite3_column_text(st, 1) ? 1 : 0);
        check += uint64_t(sqlite3_column_double(st, 2));
        check += size_t(sqlite3_column_bytes(st, 3)) + (sqlite3_column_text(st, 3) ? 1 : 0);
        check += uint64_t(sqlite3_column_double(st, 4));
        ++n;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

size_t read_libpq(const char *query, uint64_t &check) {
    // The empty string makes libpq take its settings from environment variables such as PGHOST, so
    // these must lead to the server named by VDB_PG_DIR for the ratio to mean anything.
    PGconn *c = PQconnectdb("");
    if (PQstatus(c) != CONNECTION_OK) {
        PQfinish(c);
        return 0;
    }
    size_t n = 0;
    // Single-row mode has to be chosen after sending the query and before the first PQgetResult;
    // without it libpq collects the whole result in memory first.
    if (PQsendQuery(c, query) && PQsetSingleRowMode(c)) {
        while (PGresult *r = PQgetResult(c)) {
            // Each row arrives as its own result. A final result with no rows has another status,
            // so it is cleared but not counted.
            if (PQresultStatus(r) == PGRES_SINGLE_TUPLE) {
                for (int k = 0; k < PQnfields(r); ++k) check += size_t(PQgetlength(r, 0, k)) + PQgetvalue(r, 0, k)[0];
                ++n;
            }
            PQclear(r);
        }
    }
    PQfinish(c);
    return n;
}

// seconds starts far above any real time so that the first run replaces it. measure keeps the
// lowest time but the row count of the latest run.
struct Line {
    std::string what;
    double seconds = 1e30;
    size_t rows = 0;
};

template <class Read>
void measure(Line &l, Read &&read) {
    Clock::time_point t = Clock::now();
    l.rows = read();
    l.seconds = std::min(l.seconds, since(t));
}

// lines[0] must be the floor, since each ratio divides by its time; its own ratio prints as 1.00.
void print(const char *title, std::vector<Line> &lines, size_t rows) {
    std::printf("\n%s, %zu rows\n%-40s %9s %12s %8s\n", title, rows, "", "seconds", "rows/s", "/ floor");
    for (auto &l : lines)
        std::printf("%-40s %9.3f %12.0f %8.2f%s\n", l.what.c_str(), l.seconds, double(l.rows) / l.seconds,
                    l.seconds / lines[0].seconds, l.rows == rows ? "" : "  (row count differs)");
}

}  // namespace

int main(int argc, char **argv) {
    const size_t rows = argc > 1 ? size_t(std::strtoul(argv[1], nullptr, 10)) : 1000000;
    char tmpl[] = "/tmp/vdbsb.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl, db = dir + "/b.db", dbf = dir + "/b.dbf";
    if (!make_sqlite(db, rows) || !make_dbf(dbf, rows)) return 1;

    VDBHANDLE env = 0;
    if (DBINITDLL(4, 0, 0, 1, 32, 0, 0, &env)) return 1;
    VDBSQLREGISTERDRIVERS(env);
    const int32_t caches[] = {32, 1024, 32768};
    uint64_t check = 0;
    bool ok = true;

    std::vector<Line> lite = {{"libsqlite3 step + columns (floor)"},
                              {"SQL area, cache 32"},
                              {"SQL area, cache 1024"},
                              {"SQL area, cache 32768"},
                              {"DBF scan of the same values"}};
    DBSQLTYPEDLL(env, "SQLITE", nullptr);
    DBSQLDATABASEDLL(env, db.c_str(), nullptr);
    // The readers take turns within each round, so a passing slowdown of the machine is less
    // likely to spoil all three runs of one reader.
    for (int run = 0; run < 3; ++run) {
        measure(lite[0], [&] { return read_sqlite(db, check); });
        for (int c = 0; c < 3; ++c) measure(lite[size_t(c) + 1], [&] { return read_sql_area(env, kSqliteQuery, caches[c], check); });
        measure(lite[4], [&] { return read_dbf(env, dbf, check); });
    }
    print("SQLite", lite, rows);
    for (auto &l : lite) ok = ok && l.rows == rows;

    const char *pg = std::getenv("VDB_PG_DIR");
    // A longer path skips the PostgreSQL half, leaving the exit status to the SQLite counts alone.
    if (pg && std::strlen(pg) <= 31) {
        char query[512];
        std::snprintf(query, sizeof query, kPgQuery, rows);
        DBSQLTYPEDLL(env, "POSTGRESQL", nullptr);
        DBSQLSERVERDLL(env, pg, nullptr);
        DBSQLUSERDLL(env, std::getenv("PGUSER") ? std::getenv("PGUSER") : "", nullptr);
        DBSQLDATABASEDLL(env, std::getenv("PGDATABASE") ? std::getenv("PGDATABASE") : "", nullptr);
        std::vector<Line> post = {{"libpq single-row mode (floor)"},
                                  {"SQL area, cache 32"},
                                  {"SQL area, cache 1024"},
                                  {"SQL area, cache 32768"},
                                  {"DBF scan of the same values"}};
        for (int run = 0; run < 3; ++run) {
            measure(post[0], [&] { return read_libpq(query, check); });
            for (int c = 0; c < 3; ++c) measure(post[size_t(c) + 1], [&] { return read_sql_area(env, query, caches[c], check); });
            measure(post[4], [&] { return read_dbf(env, dbf, check); });
        }
        print("PostgreSQL", post, rows);
        for (auto &l : post) ok = ok && l.rows == rows;
    }
    std::printf("[check %llu]\n", static_cast<unsigned long long>(check));
    // The environment is ended before the directory holding the tables it opened is deleted.
    DBTHEENDDLL(&env);
    std::filesystem::remove_all(dir);
    return ok ? 0 : 1;
}
