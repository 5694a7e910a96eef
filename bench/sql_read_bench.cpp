// Reading 1,000,000 rows of an SQLite table through the SQLite driver's
// fetch path (query, describe, fetch into a 32-row cache, more) against the
// same rows read straight with libsqlite3 (step and read every column), the
// floor any driver stands on.
//
// With VDB_PG_DIR set (scripts/pg_test_server.sh run ...), the same for the
// PostgreSQL driver against libpq in single-row mode.
//
// Usage: bench_sql_read [rows]   (default 1000000)
// Prints the best of three runs of each and the ratio driver / floor.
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
const char *kQuery = "SELECT id, name, amount, day, r FROM t ORDER BY id";

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Fills the table from a recursive count in one INSERT. The day offset wraps at 9000, so row 9000
// gets amount 1125, day 2000-01-01 and r 4500.
bool make_table(const std::string &file, size_t rows) {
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

// The floor: every column of every row read with the client library.
size_t read_direct(const std::string &file, uint64_t &check) {
    sqlite3 *db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, kQuery, -1, &st, nullptr);
    size_t n = 0;
    // A failed prepare leaves st null, which sqlite3_step answers with an error code, so the count
    // stays 0 and main returns 1.
    while (sqlite3_step(st) == SQLITE_ROW) {
        check += uint64_t(sqlite3_column_int64(st, 0));
        // Asking for the byte count and the text pointer makes SQLite deliver the value as UTF-8;
        // the characters themselves are not read here.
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

// The driver, driven as an SQL area does it.
size_t read_driver(VDBSQLDRIVER d, const char *query, uint64_t &check) {
    // The channel number returned here is the first argument of each later call. A negative value
    // means no channel was opened, so there is nothing to close.
    int16_t ch = int16_t(d(0, VDB_SQL_OPEN_CHANNEL, 1, 0));
    if (ch < 0) return 0;
    // The query text goes to the driver as a memory handle, not a pointer, with its terminator
    // included. It is unlocked before the call and freed only after the result has been dropped.
    VDBHANDLE q = VDBGLOBALALLOC(uint32_t(std::strlen(query) + 1));
    std::memcpy(VDBGLOBALLOCK(q), query, std::strlen(query) + 1);
    VDBGLOBALUNLOCK(q);
    size_t n = 0;
    if (d(ch, VDB_SQL_QUERY, int32_t(q), 0)) {
        int32_t cols = d(ch, VDB_SQL_COLUMN_COUNT, 0, 0);
        VDBHANDLE ft = VDBGLOBALALLOC(uint32_t(cols) * VDB_SQL_ENTRY_SIZE);
        auto *e = static_cast<uint8_t *>(VDBGLOBALLOCK(ft));
        // Builds the row layout: the first value starts at byte 3 and three bytes lie between
        // neighbours. Columns of 11 and 20 bytes get offsets 3 and 17, and offset ends at 40.
        uint32_t offset = 3;
        for (int32_t i = 0; i < cols; ++i) {
            uint8_t *entry = e + i * VDB_SQL_ENTRY_SIZE;
            d(ch, VDB_SQL_DESCRIBE, i, intptr_t(entry));
            // The offset is filled in by the caller, low byte first, once the describe call has
            // returned. The length next to it is read as two bytes, also low byte first, so it
            // must be there before the next offset can be computed.
            for (int k = 0; k < 4; ++k) entry[VDB_SQL_ENTRY_OFFSET + k] = uint8_t(offset >> (8 * k));
            uint32_t len = uint32_t(entry[VDB_SQL_ENTRY_LENGTH] | entry[VDB_SQL_ENTRY_LENGTH + 1] << 8);
            offset += len + 3;
        }
        VDBGLOBALUNLOCK(ft);
        // Taking 2 off leaves a single byte after the last value. In the 11 and 20 byte example
        // the record is 38 bytes and the last value ends at byte 36, which is record - 2.
        const uint32_t record = offset - 2, cache_rows = 32;
        std::vector<uint8_t> cache(size_t(record) * (cache_rows + 1));
        // Each pass refills the same slots from 0, overwriting the previous batch, so memory stays
        // constant. 1000000 rows take 31250 full batches of 32.
        do {
            for (uint32_t slot = 0; slot < cache_rows; ++slot) {
                uint8_t *row = cache.data() + size_t(slot) * record;
                // A zero from the fetch leaves only the inner loop. Whether another batch follows
                // is decided by VDB_SQL_MORE, so a short batch does not by itself end the read.
                if (!d(ch, VDB_SQL_FETCH, int32_t(ft), intptr_t(row))) break;
                // Touches the first byte of the first column and the last byte of the last one,
                // using the layout worked out above.
                check += row[3] + row[record - 2];
                ++n;
            }
        } while (d(ch, VDB_SQL_MORE, 0, 0));
        // The result is dropped while the entry table still exists; the table, the query text and
        // the channel are released after it.
        d(ch, VDB_SQL_DROP_RESULT, 0, 0);
        VDBGLOBALFREE(ft);
    }
    VDBGLOBALFREE(q);
    d(ch, VDB_SQL_CLOSE_CHANNEL, 1, 0);
    return n;
}

// PostgreSQL: the rows streamed with libpq in single-row mode, every value read.
const char *kPgQuery = "SELECT g AS id, 'customer ' || g AS name, CAST(g / 8.0 AS NUMERIC(10,2)) AS amount, "
                       "DATE '2000-01-01' + g % 9000 AS day, CAST(g * 0.5 AS DOUBLE PRECISION) AS r "
                       "FROM generate_series(1, %zu) g";

size_t read_libpq(const char *query, uint64_t &check) {
    PGconn *c = PQconnectdb("");
    if (PQstatus(c) != CONNECTION_OK) return 0;
    size_t n = 0;
    // The mode must be set between sending the query and the first PQgetResult, or libpq would
    // buffer all rows before handing over the first.
    if (PQsendQuery(c, query) && PQsetSingleRowMode(c)) {
        while (PGresult *r = PQgetResult(c)) {
            // The stream closes with a result that holds no rows and has a different status; the
            // loop clears it without counting and stops when PQgetResult returns null.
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

// Returns without output when VDB_PG_DIR is unset or longer than the 31 characters its slot can
// hold. The result does not reach the exit status of main.
void bench_postgres(size_t rows) {
    const char *dir = std::getenv("VDB_PG_DIR");
    if (!dir || std::strlen(dir) > 31) return;
    char query[512];
    std::snprintf(query, sizeof query, kPgQuery, rows);
    // The connection block is made of 32-byte slots: type at 0, server at 32, user at 64, database
    // at 128. Copying at most 31 bytes into zeroed memory keeps a terminator in each slot, which
    // strncpy alone would not ensure.
    std::vector<char> conn(160, 0);
    std::strcpy(conn.data(), "POSTGRESQL");
    std::strncpy(conn.data() + 32, dir, 31);
    if (const char *u = std::getenv("PGUSER")) std::strncpy(conn.data() + 64, u, 31);
    if (const char *db = std::getenv("PGDATABASE")) std::strncpy(conn.data() + 128, db, 31);
    VDBSQLDRIVER d = VDBSQLDRIVERVALIDATOR()(conn.data());
    double floor = 1e30, driver = 1e30;
    size_t n_floor = 0, n_driver = 0;
    uint64_t check = 0;
    // Floor and driver alternate, so both meet similar machine conditions, and the minimum drops
    // runs slowed by other work.
    for (int run = 0; run < 3; ++run) {
        Clock::time_point t = Clock::now();
        n_floor = read_libpq(query, check);
        floor = std::min(floor, since(t));
        t = Clock::now();
        n_driver = read_driver(d, query, check);
        driver = std::min(driver, since(t));
    }
    std::printf("\nPostgreSQL, rows %zu (read %zu with libpq, %zu through the driver)\n", rows, n_floor, n_driver);
    std::printf("%-34s %10.3f %12.0f\n", "libpq single-row mode (floor)", floor, double(n_floor) / floor);
    std::printf("%-34s %10.3f %12.0f\n", "driver fetch into the row cache", driver, double(n_driver) / driver);
    std::printf("ratio driver / floor: %.2f\n", driver / floor);
}

}  // namespace

int main(int argc, char **argv) {
    const size_t rows = argc > 1 ? size_t(std::strtoul(argv[1], nullptr, 10)) : 1000000;
    char tmpl[] = "/tmp/vdbsqb.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl, file = dir + "/b.db";
    if (!make_table(file, rows)) return 1;

    std::vector<char> conn(160, 0);
    std::strcpy(conn.data(), "SQLITE");
    // The path must fit in 31 characters or it would be cut. The temporary directory name has 18
    // and "/b.db" adds 5, giving 23.
    std::strncpy(conn.data() + 128, file.c_str(), 31);
    VDBSQLDRIVER d = VDBSQLDRIVERVALIDATOR()(conn.data());

    double floor = 1e30, driver = 1e30;
    size_t n_floor = 0, n_driver = 0;
    uint64_t check = 0;
    for (int run = 0; run < 3; ++run) {
        Clock::time_point t = Clock::now();
        n_floor = read_direct(file, check);
        floor = std::min(floor, since(t));
        t = Clock::now();
        n_driver = read_driver(d, kQuery, check);
        driver = std::min(driver, since(t));
    }
    // The database file is no longer needed once the three rounds are over; the PostgreSQL part
    // below does not use this directory.
    std::filesystem::remove_all(dir);

    std::printf("rows %zu (read %zu direct, %zu through the driver)  [check %llu]\n", rows, n_floor, n_driver,
                (unsigned long long)check);
    std::printf("%-34s %10s %12s\n", "", "seconds", "rows/s");
    std::printf("%-34s %10.3f %12.0f\n", "libsqlite3 step + columns (floor)", floor, double(n_floor) / floor);
    std::printf("%-34s %10.3f %12.0f\n", "driver fetch into the row cache", driver, double(n_driver) / driver);
    // A ratio of 1.00 would mean the driver adds nothing over the client library; 1.50 means half
    // as much time again.
    std::printf("ratio driver / floor: %.2f\n", driver / floor);
    bench_postgres(rows);
    return n_floor == rows && n_driver == rows ? 0 : 1;
}
