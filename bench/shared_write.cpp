// Workload: shared-mode writes with record locks, on a table of five fields
// with an index on the first, over 100k, 1M and 4M records.
// - append: DBAPPENDDLL + DBLOCKDLL + 5 DBREPLACEDLL + DBUNLOCKDLL per record
//   into a new table opened shared (its index kept up to date);
// - update: DBGOTODLL + DBLOCKDLL + DBREPLACEDLL (the indexed field) +
//   DBUNLOCKDLL for 100,000 random records of the full table.
// Side by side in one run: SQLite doing the same inserts and updates in one
// transaction with an index on the same column, and the floor: pwrite of
// the same record bytes, one call per record. Medians of VDB_BENCH_ROUNDS
// (default 3) runs; ratio above 1 = slower.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "veldadb.h"
#include "workload_support.h"

using namespace workload;

namespace {

// Upper limit on updates per round; run takes the smaller of this and the record count, so a table
// of 5,000 records gets 5,000 updates.
constexpr size_t kUpdates = 100000;
// 50 bytes: the leading flag byte, then NAME, AMOUNT, DAY, CITY and PAID at the widths make_empty
// declares. A change to that field list has to be repeated here, or the floor writes records of
// another size.
constexpr size_t kRecordLength = 1 + 20 + 10 + 8 + 10 + 1;

// Writes 20 characters and a terminator, so out needs at least 21 bytes. The multiplication
// scatters consecutive numbers over the key range: 0 gives NAME0000000000000000 and 1 gives
// NAME0000000054435579. The modulus is prime, so different i below it give different names.
void name_of(size_t i, char *out) { std::snprintf(out, 21, "NAME%016zu", (i * 2654435761u) % 100000007u); }

// Returns 0 on failure with the environment already ended; otherwise the caller must end it with
// DBTHEENDDLL.
VDBHANDLE open_shared(const std::string &table, const std::string &index) {
    VDBHANDLE env = 0;
    if (DBINITDLL(1, 0, 0, 0, 256, 1, 0, &env) != 0) return 0;
    DBSETDLL(env, VDB_SET_PROGRESS_STEP, 0);
    if (DBUSEDLL(env, table.c_str()) != 0 || DBUSEINDEXDLL(env, index.c_str()) != 0) {
        DBTHEENDDLL(&env);
        return 0;
    }
    return env;
}

// A new empty table and its index.
bool make_empty(const std::string &table, const std::string &index) {
    std::filesystem::remove(table);
    std::filesystem::remove(index);
    VDBHANDLE env = 0;
    if (DBINITDLL(1, 0, 0, 1, 256, 0, 0, &env) != 0) return false;
    // The order of the fields here fixes the numbers 0 to 4 that DBREPLACEDLL is given later. The
    // && chain stops at the first failure, and the environment is ended either way.
    bool ok = DBCREATEDLL(env, table.c_str(), "NAME C 20 AMOUNT N 10 2 DAY D CITY C 10 PAID L") == 0 &&
              DBUSEDLL(env, table.c_str()) == 0 && DBINDEXDLL(env, index.c_str(), "NAME") == 0;
    DBTHEENDDLL(&env);
    return ok;
}

// The clock covers the record loop alone; creating, opening and closing the table fall outside it.
// Returns 0 if the table cannot be made or opened.
double veldadb_append(const std::string &table, const std::string &index, size_t records) {
    if (!make_empty(table, index)) return 0;
    VDBHANDLE env = open_shared(table, index);
    if (!env) return 0;
    char name[24], amount[16];
    Clock::time_point start = Clock::now();
    for (size_t i = 0; i < records; ++i) {
        name_of(i, name);
        // Quarters are exact in binary, so two decimals lose nothing: i = 5 gives 1.25, and the
        // largest value, 24999.75, fits the ten columns.
        std::snprintf(amount, sizeof amount, "%10.2f", static_cast<double>(i % 100000) / 4);
        DBAPPENDDLL(env);
        DBLOCKDLL(env);
        DBREPLACEDLL(env, 0, name);
        DBREPLACEDLL(env, 1, amount);
        DBREPLACEDLL(env, 2, "20261225");
        DBREPLACEDLL(env, 3, "Lisbon");
        DBREPLACEDLL(env, 4, "T");
        DBUNLOCKDLL(env);
    }
    double t = seconds_since(start);
    if (DBRECCOUNTDLL(env) != static_cast<int32_t>(records)) std::printf("append count wrong\n");
    DBTHEENDDLL(&env);
    return t;
}

// Needs the table and index that veldadb_append leaves behind. Targets count from 0 and record
// numbers from 1, hence r + 1 below.
double veldadb_update(const std::string &table, const std::string &index, const std::vector<size_t> &targets) {
    VDBHANDLE env = open_shared(table, index);
    if (!env) return 0;
    char name[24];
    Clock::time_point start = Clock::now();
    size_t k = 0;
    for (size_t r : targets) {
        // k grows before use, so the first target r = 10 gets the name of 17, and the same record
        // drawn second gets that of 24. The new name therefore differs from the appended one even
        // when a record is drawn twice, and each replace really changes the key.
        name_of(r + 7 * ++k, name);
        DBGOTODLL(env, static_cast<int32_t>(r + 1));
        DBLOCKDLL(env);
        DBREPLACEDLL(env, 0, name);
        DBUNLOCKDLL(env);
    }
    double t = seconds_since(start);
    DBTHEENDDLL(&env);
    return t;
}

double sqlite_append(const std::string &path, size_t records) {
    sqlite3 *db = open_sqlite(path);
    if (!db) return 0;
    // The index exists before the first insert, so SQLite too maintains it row by row within the
    // timed part.
    sqlite3_exec(db,
                 "CREATE TABLE t(name TEXT, amount REAL, day TEXT, city TEXT, paid INTEGER);"
                 "CREATE INDEX t_name ON t(name)",
                 nullptr, nullptr, nullptr);
    char name[24];
    Clock::time_point start = Clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, '20261225', 'Lisbon', 1)", -1, &ins, nullptr);
    for (size_t i = 0; i < records; ++i) {
        name_of(i, name);
        // SQLITE_STATIC makes SQLite use the buffer in place, so name must stay unchanged until
        // the step is done. The length of 20 leaves out the terminator.
        sqlite3_bind_text(ins, 1, name, 20, SQLITE_STATIC);
        sqlite3_bind_double(ins, 2, static_cast<double>(i % 100000) / 4);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    double t = seconds_since(start);
    sqlite3_close(db);
    return t;
}

// Works on the rows sqlite_append has just inserted. They got rowids from 1 in insertion order, so
// rowid r + 1 is the same record that veldadb_update changes.
double sqlite_update(const std::string &path, const std::vector<size_t> &targets) {
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 0;
    char name[24];
    Clock::time_point start = Clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *up = nullptr;
    sqlite3_prepare_v2(db, "UPDATE t SET name = ? WHERE rowid = ?", -1, &up, nullptr);
    size_t k = 0;
    for (size_t r : targets) {
        name_of(r + 7 * ++k, name);
        sqlite3_bind_text(up, 1, name, 20, SQLITE_STATIC);
        sqlite3_bind_int64(up, 2, static_cast<sqlite3_int64>(r + 1));
        sqlite3_step(up);
        sqlite3_reset(up);
    }
    sqlite3_finalize(up);
    // The commit is inside the timed part, as it is for the inserts.
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    double t = seconds_since(start);
    sqlite3_close(db);
    return t;
}

// The floor: one pwrite of a record image per record at its place.
double raw_writes(const std::string &path, size_t count, const std::vector<size_t> *targets) {
    // Each call starts from an empty file, so with targets the writes land at scattered offsets
    // and extend the file as they go.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 0;
    char rec[kRecordLength];
    std::memset(rec, ' ', sizeof rec);
    Clock::time_point start = Clock::now();
    for (size_t i = 0; i < count; ++i) {
        // Without targets the records go out in sequence; with them, count must not exceed their
        // number. Record 3 starts at byte 150.
        size_t r = targets ? (*targets)[i] : i;
        // The terminator lands on rec[21], the first byte after the name, still inside the record.
        name_of(i, rec + 1);
        if (::pwrite(fd, rec, sizeof rec, static_cast<off_t>(r * sizeof rec)) < 0) break;
    }
    double t = seconds_since(start);
    ::close(fd);
    return t;
}

void run(const std::string &dir, size_t records) {
    const std::string table = dir + "/shared.dbf", index = dir + "/shared.ntx";
    const std::string lite = dir + "/shared.sqlite", raw = dir + "/shared.raw";
    const int n = rounds();
    std::vector<double> va, sa, ra, vu, su, ru;
    std::mt19937_64 rng(3);
    std::vector<size_t> targets(std::min(kUpdates, records));
    // The fixed seed gives the same targets for a given record count, and a record may be drawn
    // more than once.
    for (size_t &t : targets) t = rng() % records;
    for (int round = 0; round < n; ++round) {
        // Appends come before updates in each round: they rebuild the tables, so the updates start
        // from the original names again. Every vector gains one sample per round.
        va.push_back(veldadb_append(table, index, records));
        sa.push_back(sqlite_append(lite, records));
        ra.push_back(raw_writes(raw, records, nullptr));
        vu.push_back(veldadb_update(table, index, targets));
        su.push_back(sqlite_update(lite, targets));
        ru.push_back(raw_writes(raw, targets.size(), &targets));
    }
    std::printf("shared-mode append with locks, %zu records (5 fields, 1 index)\n", records);
    std::printf("  %-44s %8.3f s\n", "VELDADB APPEND+LOCK+5 REPLACE+UNLOCK", median(va));
    std::printf("  %-44s %8.3f s\n", "SQLite INSERT, one transaction", median(sa));
    std::printf("  %-44s %8.3f s\n", "floor: one pwrite per record", median(ra));
    ratio_line("VELDADB / SQLite", median(va), median(sa));
    ratio_line("VELDADB / pwrite", median(va), median(ra));
    std::printf("shared-mode update with locks, %zu random records of %zu\n", targets.size(), records);
    std::printf("  %-44s %8.3f s\n", "VELDADB GOTO+LOCK+REPLACE(key)+UNLOCK", median(vu));
    std::printf("  %-44s %8.3f s\n", "SQLite UPDATE by rowid, one transaction", median(su));
    std::printf("  %-44s %8.3f s\n", "floor: one pwrite per record", median(ru));
    ratio_line("VELDADB / SQLite", median(vu), median(su));
    ratio_line("VELDADB / pwrite", median(vu), median(ru));
    std::fflush(stdout);
}

}  // namespace

int main() { return run_for_each_count(run); }
