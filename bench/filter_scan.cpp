// Workload: a filtered scan, UPPER(NAME) = 'SM' .AND. AMOUNT > 100, over
// 100k, 1M and 4M records. Side by side in one run: VELDADB counting the
// visible records through DBSETFILTEREXPRDLL and DBSKIPDLL, SQLite's
// SELECT count(*) ... WHERE on the same rows, and the floor: a raw read of
// the file, and the same read testing the predicate written by hand.
// Medians of VDB_BENCH_ROUNDS (default 3) runs; ratio above 1 = slower.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "veldadb.h"
#include "workload_support.h"

using namespace workload;

namespace {

const char *const kNames[] = {"sm", "Jones", "SM", "Brown", "smith"};

void person(size_t i, char *r) {
    const char *n = kNames[i % 5];
    std::memcpy(r, n, std::strlen(n));
    char amount[16];
    std::snprintf(amount, sizeof amount, "%10.2f", static_cast<double>((i * 37) % 250));
    std::memcpy(r + 20, amount, 10);
}

// UPPER(NAME) = 'SM': the name equals "SM" padded with blanks after
// upper-casing (ASCII suffices for these rows); the amount parsed from text.
bool predicate(const char *name, const char *amount) {
    static const char want[] = "SM                  ";
    for (int k = 0; k < 20; ++k) {
        char c = name[k];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != want[k]) return false;
    }
    char text[11];
    std::memcpy(text, amount, 10);
    text[10] = 0;
    return std::strtod(text, nullptr) > 100;
}

// The timed loops, kept out of line so that a profile (callgrind's
// --toggle-collect) can take each one alone.
[[gnu::noinline]] size_t count_veldadb(VDBHANDLE engine) {
    size_t count = 0;
    for (DBTOPDLL(engine); !DBEOFDLL(engine); DBSKIPDLL(engine, 1)) ++count;
    return count;
}

[[gnu::noinline]] double count_sqlite(sqlite3 *db) {
    double matches = 0;
    sqlite3_stmt *q = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM people WHERE upper(name) = 'SM' AND amount > 100", -1, &q,
                       nullptr);
    if (sqlite3_step(q) == SQLITE_ROW) matches = sqlite3_column_double(q, 0);
    sqlite3_finalize(q);
    return matches;
}

void run(const std::string &dir, size_t records) {
    const std::string table = dir + "/scan.dbf";
    const uint16_t header =
        write_table(table, {{"NAME", 'C', 20, 0}, {"AMOUNT", 'N', 10, 2}}, records, person);
    if (!header) return;
    const int n = rounds();
    const size_t record_length = 31;

    double raw_time = median_time(n, [&] {
        size_t bytes = 0;
        read_file(table, [&](const char *, size_t k) { bytes += k; });
        if (bytes == 0) std::printf("read failed\n");
    });
    size_t floor_count = 0;
    double floor_time = median_time(n, [&] {
        floor_count = 0;
        std::string carry;
        size_t offset = 0;  // bytes of the file seen so far
        read_file(table, [&](const char *p, size_t k) {
            for (size_t i = 0; i < k; ++i, ++offset) {
                if (offset < header) continue;
                carry.push_back(p[i]);
                if (carry.size() == record_length) {
                    if (carry[0] != '*' && predicate(&carry[1], &carry[21])) ++floor_count;
                    carry.clear();
                }
            }
        });
    });

    VDBHANDLE engine = 0;
    if (DBINITDLL(4, 0, 0, 1, 64, 0, 0, &engine) != 0 || DBUSEDLL(engine, table.c_str()) != 0) return;
    const char *pred = "UPPER(NAME) = 'SM' .AND. AMOUNT > 100";
    DBSETFILTEREXPRDLL(engine, pred);
    size_t filter_count = 0;
    double filter_time = median_time(n, [&] { filter_count = count_veldadb(engine); });
    DBTHEENDDLL(&engine);

    double sqlite_matches = 0;
    double sqlite_time = 0;
    if (sqlite3 *db = open_sqlite(dir + "/scan.sqlite")) {
        sqlite3_exec(db, "CREATE TABLE people(name TEXT, amount REAL); BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *ins = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO people VALUES(?, ?)", -1, &ins, nullptr);
        for (size_t i = 0; i < records; ++i) {
            sqlite3_bind_text(ins, 1, kNames[i % 5], -1, SQLITE_STATIC);
            sqlite3_bind_double(ins, 2, static_cast<double>((i * 37) % 250));
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite_time = median_time(n, [&] { sqlite_matches = count_sqlite(db); });
        sqlite3_close(db);
    }
    std::printf("filtered scan, %zu records: %s\n", records, pred);
    std::printf("  %-36s %8.3f s  %8zu records\n", "VELDADB filter (DBSETFILTEREXPRDLL)", filter_time,
                filter_count);
    std::printf("  %-36s %8.3f s  %8.0f records\n", "SQLite SELECT count(*) WHERE", sqlite_time,
                sqlite_matches);
    std::printf("  %-36s %8.3f s  %8zu records\n", "floor: read + hand-written predicate", floor_time,
                floor_count);
    std::printf("  %-36s %8.3f s\n", "floor: raw read of the file", raw_time);
    ratio_line("VELDADB / SQLite", filter_time, sqlite_time);
    ratio_line("VELDADB / hand-written predicate", filter_time, floor_time);
    ratio_line("VELDADB / raw read", filter_time, raw_time);
    std::fflush(stdout);
}

}  // namespace

int main() { return run_for_each_count(run); }
