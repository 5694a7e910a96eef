// Filter evaluation speed: UPPER(NAME) = 'SMITH' .AND. AMOUNT > 100 over
// 1,000,000 record images held in memory, each run through DBPARSEREXECUTE
// as the user record of a table with that layout. Reports records/second,
// with names resolved at run time and with names bound at compile time.
//
// Before those, in the same run, two table scans side by side (printed with
// their ratios; VDB_BENCH_RECORDS sets the record count):
// - a filtered scan of a 1,000,000-record table through the filter
//   expression (DBSETFILTEREXPRDLL, then DBTOPDLL/DBSKIPDLL counting the
//   visible records), beside the same walk testing the predicate written by
//   hand in C++ (the floor) and SQLite's SELECT count(*) ... WHERE on the
//   same rows;
// - a related-table scan: a parent of 100,000 records related by key to a
//   child of 1,000,000 (DBRELATIONDLL), every child record of every parent
//   visited and its quantity summed, beside the same done by hand with a
//   seek per parent, and SQLite's join of the same rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "veldadb.h"
#include "workload_support.h"

namespace {

constexpr size_t kRecords = 1000000;
constexpr size_t kRecordLength = 1 + 10 + 8;   // deletion flag, NAME C 10, AMOUNT N 8 2

struct Setup {
    std::string dir;
    VDBHANDLE engine = 0;
    VDBHANDLE parser = 0;
    VDBPARSERENV *env = nullptr;
    std::vector<uint8_t> code = std::vector<uint8_t>(512);
    std::vector<char> records;
    bool ok = false;

    explicit Setup(int16_t key_mode) {
        char tmpl[] = "/tmp/vdb_expr_bench_XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir = tmpl;
        std::string table = dir + "/people.dbf";
        if (DBINITDLL(2, 0, 0, 1, 0, 0, 0, &engine) != 0) return;
        if (DBCREATEDLL(engine, table.c_str(), "NAME C 10 AMOUNT N 8 2") != 0) return;
        if (DBUSEDLL(engine, table.c_str()) != 0) return;
        parser = DBPARSERALLOCENVDLL(engine, 16, key_mode, nullptr, nullptr);
        env = DBPARSERLOCKENV(parser);
        const char *src = "UPPER(NAME) = 'SMITH' .AND. AMOUNT > 100";
        if (!env || DBPARSERCOMPILE(env, &src, code.data(), static_cast<int16_t>(code.size()), "bench"))
            return;
        const char *names[] = {"smith", "Jones", "SMITH", "Brown", "smithe"};
        records.assign(kRecords * kRecordLength, ' ');
        char amount[16];
        for (size_t i = 0; i < kRecords; ++i) {
            char *r = &records[i * kRecordLength];
            const char *n = names[i % 5];
            std::memcpy(r + 1, n, std::strlen(n));
            std::snprintf(amount, sizeof amount, "%8.2f", static_cast<double>((i * 37) % 250));
            std::memcpy(r + 11, amount, 8);
        }
        ok = true;
    }
    ~Setup() {
        if (parser) {
            DBPARSERUNLOCKENV(parser);
            DBPARSERFREEENV(parser);
        }
        if (engine) DBTHEENDDLL(&engine);
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
};

// Argument 0: names resolved at run time; 1: key expression mode, where the
// compiler binds the names to the fields.
void BM_FilterOverRecords(benchmark::State &state) {
    Setup s(static_cast<int16_t>(state.range(0)));
    if (!s.ok) {
        state.SkipWithError("setup failed");
        return;
    }
    size_t matches = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < kRecords; ++i) {
            char out[2];
            DBPARSEREXECUTE(s.env, s.code.data(), &s.records[i * kRecordLength], 0, out, 1);
            matches += out[0] == 'T';
        }
    }
    benchmark::DoNotOptimize(matches);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecords));
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kRecords), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FilterOverRecords)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// ---- Table scans beside the floor and SQLite ---------------------------------------

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Tables are written by the workloads' own writer (workload_support.h).
using workload::Field;
using workload::write_table;

const char *const kNames[] = {"smith", "Jones", "SMITH", "Brown", "smithe"};

void person(size_t i, char *r) {
    const char *n = kNames[i % 5];
    std::memcpy(r, n, std::strlen(n));
    char amount[16];
    std::snprintf(amount, sizeof amount, "%8.2f", static_cast<double>((i * 37) % 250));
    std::memcpy(r + 10, amount, 8);
}

// The predicate by hand: the name compared as the engine compares strings
// (the shorter side padded with blanks), the amount parsed from its text.
bool predicate(const char *name, const char *amount) {
    static const char want[] = "SMITH     ";
    for (int k = 0; k < 10; ++k) {
        char c = name[k];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != want[k]) return false;
    }
    char text[9];
    std::memcpy(text, amount, 8);
    text[8] = 0;
    return std::strtod(text, nullptr) > 100;
}

sqlite3 *open_sqlite(const std::string &path) {
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return nullptr;
    sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
    return db;
}

constexpr int kRounds = 3;

// The best of kRounds runs of a one-value query.
double sqlite_count(sqlite3 *db, const char *sql, double *value) {
    double best = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        sqlite3_stmt *q = nullptr;
        Clock::time_point start = Clock::now();
        sqlite3_prepare_v2(db, sql, -1, &q, nullptr);
        if (sqlite3_step(q) == SQLITE_ROW) *value = sqlite3_column_double(q, 0);
        sqlite3_finalize(q);
        best = std::min(best, seconds_since(start));
    }
    return best;
}

void filtered_scan(const std::string &dir, size_t records) {
    const std::string table = dir + "/scan.dbf";
    if (!write_table(table, {{"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 8, 2}}, records, person)) return;
    VDBHANDLE engine = 0;
    if (DBINITDLL(4, 0, 0, 1, 64, 0, 0, &engine) != 0 || DBUSEDLL(engine, table.c_str()) != 0) return;
    const char *pred = "UPPER(NAME) = 'SMITH' .AND. AMOUNT > 100";

    // The floor: the same walk, the predicate written by hand.
    const char *name = DBADLL(engine, 0);
    const char *amount = DBADLL(engine, 1);
    // Each side runs kRounds times, alternating; the best time counts.
    size_t floor_count = 0, filter_count = 0;
    double floor_time = 1e9, filter_time = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        floor_count = 0;
        DBSETFILTEREXPRDLL(engine, nullptr);
        Clock::time_point start = Clock::now();
        DBTOPDLL(engine);
        while (!DBEOFDLL(engine)) {
            if (predicate(name, amount)) ++floor_count;
            DBSKIPDLL(engine, 1);
        }
        floor_time = std::min(floor_time, seconds_since(start));

        filter_count = 0;
        start = Clock::now();
        DBSETFILTEREXPRDLL(engine, pred);
        DBTOPDLL(engine);
        while (!DBEOFDLL(engine)) {
            ++filter_count;
            DBSKIPDLL(engine, 1);
        }
        filter_time = std::min(filter_time, seconds_since(start));
    }
    DBTHEENDDLL(&engine);

    double sqlite_matches = 0;
    double sqlite_time = 0;
    if (sqlite3 *db = open_sqlite(dir + "/scan.sqlite")) {
        sqlite3_exec(db, "CREATE TABLE people(name TEXT, amount REAL); BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *ins = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO people VALUES(?, ?)", -1, &ins, nullptr);
        for (size_t i = 0; i < records; ++i) {
            const char *n = kNames[i % 5];
            sqlite3_bind_text(ins, 1, n, -1, SQLITE_STATIC);
            sqlite3_bind_double(ins, 2, static_cast<double>((i * 37) % 250));
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite_time = sqlite_count(
            db, "SELECT count(*) FROM people WHERE upper(name) = 'SMITH' AND amount > 100",
            &sqlite_matches);
        sqlite3_close(db);
    }
    std::printf("filtered scan of %zu records: %s\n", records, pred);
    std::printf("  %-34s %8.3f s  %8zu records\n", "filter expression (DBSETFILTEREXPRDLL)", filter_time,
                filter_count);
    std::printf("  %-34s %8.3f s  %8zu records\n", "hand-written predicate (floor)", floor_time, floor_count);
    std::printf("  %-34s %8.3f s  %8.0f records\n", "SQLite SELECT count(*) WHERE", sqlite_time,
                sqlite_matches);
    std::printf("  ratio filter / floor %.2f, filter / SQLite %.2f\n", filter_time / floor_time,
                sqlite_time > 0 ? filter_time / sqlite_time : 0.0);
}

void related_scan(const std::string &dir, size_t child_records) {
    const size_t parents = std::max<size_t>(1, child_records / 10);
    const std::string parent_table = dir + "/parent.dbf", child_table = dir + "/child.dbf";
    auto cno = [](size_t i, char *r) {
        char t[24];
        std::snprintf(t, sizeof t, "%06zu", i);
        std::memcpy(r, t, 6);
    };
    if (!write_table(parent_table, {{"CNO", 'C', 6, 0}, {"NAME", 'C', 10, 0}}, parents,
                     [&](size_t i, char *r) {
                         cno(i, r);
                         std::memcpy(r + 6, kNames[i % 5], std::strlen(kNames[i % 5]));
                     }) ||
        !write_table(child_table, {{"CNO", 'C', 6, 0}, {"QTY", 'N', 5, 0}}, child_records,
                     [&](size_t j, char *r) {
                         cno((j * 7919) % parents, r);
                         char q[24];
                         std::snprintf(q, sizeof q, "%5zu", j % 100);
                         std::memcpy(r + 6, q, 5);
                     }))
        return;
    VDBHANDLE engine = 0;
    if (DBINITDLL(4, 0, 0, 1, 256, 0, 0, &engine) != 0) return;
    DBSELECTDLL(engine, 1);
    if (DBUSEDLL(engine, child_table.c_str()) || DBINDEXDLL(engine, (dir + "/child.ntx").c_str(), "CNO"))
        return;
    const char *child_cno = DBADLL(engine, 0);
    const char *child_qty = DBADLL(engine, 1);
    DBSELECTDLL(engine, 0);
    if (DBUSEDLL(engine, parent_table.c_str())) return;
    const char *parent_cno = DBADLL(engine, 0);
    auto qty = [&]() {
        char t[6];
        std::memcpy(t, child_qty, 5);
        t[5] = 0;
        return std::strtol(t, nullptr, 10);
    };

    // By hand: a seek per parent, then the child's records while the key
    // matches; beside it the relation doing the same. Alternating rounds,
    // the best time counts.
    long hand_total = 0, related_total = 0;
    double hand_time = 1e9, related_time = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        hand_total = 0;
        DBCLEARRELATIONDLL(engine);
        Clock::time_point start = Clock::now();
        DBTOPDLL(engine);
        while (!DBEOFDLL(engine)) {
            char key[7];
            std::memcpy(key, parent_cno, 6);
            key[6] = 0;
            DBSELECTDLL(engine, 1);
            DBSEEKDLL(engine, key);
            while (!DBEOFDLL(engine) && std::memcmp(child_cno, key, 6) == 0) {
                hand_total += qty();
                DBSKIPDLL(engine, 1);
            }
            DBSELECTDLL(engine, 0);
            DBSKIPDLL(engine, 1);
        }
        hand_time = std::min(hand_time, seconds_since(start));

        related_total = 0;
        start = Clock::now();
        DBRELATIONDLL(engine, "CNO", 1);
        DBTOPDLL(engine);
        while (!DBEOFDLL(engine)) {
            DBSELECTDLL(engine, 1);
            while (!DBEOFDLL(engine)) {
                related_total += qty();
                DBSKIPDLL(engine, 1);
            }
            DBSELECTDLL(engine, 0);
            DBSKIPDLL(engine, 1);
        }
        related_time = std::min(related_time, seconds_since(start));
    }
    DBTHEENDDLL(&engine);

    double sqlite_total = 0, sqlite_time = 0;
    if (sqlite3 *db = open_sqlite(dir + "/join.sqlite")) {
        sqlite3_exec(db, "CREATE TABLE parent(cno TEXT, name TEXT); CREATE TABLE child(cno TEXT, qty INTEGER); BEGIN",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt *ins = nullptr;
        char t[24];
        sqlite3_prepare_v2(db, "INSERT INTO parent VALUES(?, ?)", -1, &ins, nullptr);
        for (size_t i = 0; i < parents; ++i) {
            std::snprintf(t, sizeof t, "%06zu", i);
            sqlite3_bind_text(ins, 1, t, 6, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 2, kNames[i % 5], -1, SQLITE_STATIC);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_prepare_v2(db, "INSERT INTO child VALUES(?, ?)", -1, &ins, nullptr);
        for (size_t j = 0; j < child_records; ++j) {
            std::snprintf(t, sizeof t, "%06zu", (j * 7919) % parents);
            sqlite3_bind_text(ins, 1, t, 6, SQLITE_TRANSIENT);
            sqlite3_bind_int(ins, 2, static_cast<int>(j % 100));
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(db, "COMMIT; CREATE INDEX child_cno ON child(cno)", nullptr, nullptr, nullptr);
        sqlite_time = sqlite_count(db, "SELECT sum(c.qty) FROM parent p JOIN child c ON c.cno = p.cno",
                                   &sqlite_total);
        sqlite3_close(db);
    }
    std::printf("related-table scan: parent %zu records, child %zu records by key\n", parents,
                child_records);
    std::printf("  %-34s %8.3f s  total %ld\n", "relation (DBRELATIONDLL)", related_time, related_total);
    std::printf("  %-34s %8.3f s  total %ld\n", "seek per parent by hand", hand_time, hand_total);
    std::printf("  %-34s %8.3f s  total %.0f\n", "SQLite join", sqlite_time, sqlite_total);
    std::printf("  ratio relation / by hand %.2f, relation / SQLite %.2f\n", related_time / hand_time,
                sqlite_time > 0 ? related_time / sqlite_time : 0.0);
}

void table_scans() {
    const char *n = std::getenv("VDB_BENCH_RECORDS");
    const size_t records = n ? std::max<size_t>(10, std::strtoul(n, nullptr, 10)) : kRecords;
    char tmpl[] = "/tmp/vdb_expr_scan_XXXXXX";
    if (!mkdtemp(tmpl)) return;
    const std::string dir = tmpl;
    filtered_scan(dir, records);
    related_scan(dir, records);
    std::filesystem::remove_all(dir);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    table_scans();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
