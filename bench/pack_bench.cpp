// Pack and structure change of a table of 1,000,000 records (30% deleted),
// beside the physical floor (a copy of the same bytes, flushed) and SQLite
// on the same rows: VACUUM after the same deletions, and the table rebuild
// SQLite prescribes for a changed column (new table, INSERT ... SELECT,
// DROP, RENAME) for the structure change. Ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "veldadb.h"

namespace fs = std::filesystem;

namespace {

// Both templates, the items count and the printed summary depend on this number.
constexpr int kRecords = 1000000;

// Builds the two template files once, with the same rows and the same deletions. The benchmarks
// work on copies, because packing or rebuilding changes the file and a second run would otherwise
// start from different data.
struct Fixture {
    std::string dir;
    std::string table;   // template table
    std::string db;      // template SQLite database (deletions done)
    Fixture() {
        char tmpl[] = "/tmp/vdb_pack_bench_XXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "/tmp";
        table = dir + "/template.dbf";
        db = dir + "/template.db";
        make_table();
        make_database();
    }
    ~Fixture() { fs::remove_all(dir); }

    // Rows whose number ends in 0, 1 or 2 are deleted, which gives 30%. The DELETE in
    // make_database has to pick the same rows.
    static bool deleted(int i) { return i % 10 < 3; }
    // Fills one row from its number alone, so both templates get equal values. Each text has
    // exactly the width of its field: "customer " is 9 characters and the padded number 11,
    // together 20. Row 100 gets the day 19800517.
    static void row(int i, char *name, char *code, char *amount, char *day) {
        std::snprintf(name, 21, "customer %-11d", i);
        // The product reaches about 7.9 billion for the last rows, beyond a 32-bit int, hence the
        // wider type. Row 2000 gives 15838000, cut to C5838000.
        std::snprintf(code, 9, "C%07lld", (static_cast<long long>(i) * 7919) % 10000000);
        std::snprintf(amount, 11, "%10.2f", (i % 100000) / 4.0);
        // Days stop at 28, so each date exists in whatever month it falls.
        std::snprintf(day, 9, "%04d%02d%02d", 1950 + i % 70, 1 + i % 12, 1 + i % 28);
    }
    void make_table() {
        VDBHANDLE env = 0;
        DBINITDLL(4, 0, 0, 1, 16, 0, 0, &env);
        DBCREATEDLL(env, table.c_str(), "NAME C 20 CODE C 8 AMOUNT N 10 2 DAY D");
        // The environment is ended before the file is opened directly, so the library no longer
        // works on it while rows are added.
        DBTHEENDDLL(&env);
        // The records are written straight into the file: header count, then rows.
        FILE *f = std::fopen(table.c_str(), "r+b");
        std::fseek(f, 0, SEEK_END);
        long end = std::ftell(f);
        std::fseek(f, end - 1, SEEK_SET);  // over the 0x1A
        // A record is one flag byte plus the field widths 20, 8, 10 and 8, in total 47.
        std::vector<char> rec(47);
        char name[32], code[16], amount[16], day[16];
        for (int i = 0; i < kRecords; ++i) {
            row(i, name, code, amount, day);
            // The first byte is the deletion flag, with '*' for deleted. The fields follow at the
            // running sums of the widths: 1, 21, 29 and 39.
            rec[0] = deleted(i) ? '*' : ' ';
            std::memcpy(&rec[1], name, 20);
            std::memcpy(&rec[21], code, 8);
            std::memcpy(&rec[29], amount, 10);
            std::memcpy(&rec[39], day, 8);
            std::fwrite(rec.data(), 1, rec.size(), f);
        }
        std::fputc(0x1A, f);
        // The header keeps the record count at offset 4, low byte first: 1,000,000 is 0x0F4240,
        // stored as 40 42 0F 00. Without this the header would still hold the count of the empty
        // table.
        uint8_t count[4] = {static_cast<uint8_t>(kRecords), static_cast<uint8_t>(kRecords >> 8),
                            static_cast<uint8_t>(kRecords >> 16), static_cast<uint8_t>(kRecords >> 24)};
        std::fseek(f, 4, SEEK_SET);
        std::fwrite(count, 1, 4, f);
        std::fclose(f);
    }
    void make_database() {
        sqlite3 *s = nullptr;
        sqlite3_open(db.c_str(), &s);
        sqlite3_exec(s, "CREATE TABLE t(name TEXT, code TEXT, amount REAL, day TEXT); BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *ins = nullptr;
        sqlite3_prepare_v2(s, "INSERT INTO t VALUES(?,?,?,?)", -1, &ins, nullptr);
        char name[32], code[16], amount[16], day[16];
        for (int i = 0; i < kRecords; ++i) {
            row(i, name, code, amount, day);
            // SQLITE_TRANSIENT makes SQLite take its own copy, so row() can refill the buffers for
            // the next record.
            sqlite3_bind_text(ins, 1, name, 20, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 2, code, 8, SQLITE_TRANSIENT);
            sqlite3_bind_double(ins, 3, std::atof(amount));
            sqlite3_bind_text(ins, 4, day, 8, SQLITE_TRANSIENT);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        // Rowids start at 1, so row i has rowid i + 1 and the endings 1, 2 and 3 match deleted().
        // The deletions belong to the template and never enter a timing.
        sqlite3_exec(s, "COMMIT; DELETE FROM t WHERE rowid % 10 IN (1, 2, 3)", nullptr, nullptr, nullptr);
        sqlite3_close(s);
    }
};

// The static is built on the first call. Each benchmark calls this before its loop, so the
// building stays out of the measured time.
Fixture &fixture() {
    static Fixture f;
    return f;
}

// The keys are the short names given to timed(), and main looks them up by the same spelling.
std::map<std::string, double> g_best;  // seconds, best run of each benchmark

void note(const std::string &name, double seconds) {
    auto it = g_best.find(name);
    if (it == g_best.end() || seconds < it->second) g_best[name] = seconds;
}

// Runs setup before each iteration with the clock stopped, then times work alone. The result goes
// both to the benchmark library and to g_best.
template <class Setup, class Work>
void timed(benchmark::State &state, const char *name, Setup setup, Work work) {
    for (auto _ : state) {
        setup();
        auto start = std::chrono::steady_clock::now();
        work();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The library uses this value in place of its own clock only because the benchmarks are
        // registered with UseManualTime().
        state.SetIterationTime(s);
        note(name, s);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

std::string work_table() { return fixture().dir + "/work.dbf"; }
std::string work_db() { return fixture().dir + "/work.db"; }

// Overwriting is needed since the previous iteration leaves its changed table under the same name.
void copy_template() { fs::copy_file(fixture().table, work_table(), fs::copy_options::overwrite_existing); }
void copy_database() {
    // SQLite would take a leftover journal as belonging to the new copy and could roll its old
    // pages into it. Removing a file that does not exist is no error here.
    fs::remove(work_db() + "-journal");
    fs::copy_file(fixture().db, work_db(), fs::copy_options::overwrite_existing);
}

// The floor: the same bytes read and written to a new file, flushed.
void BM_CopyFloor(benchmark::State &state) {
    fixture();
    const std::string out = fixture().dir + "/copy.dbf";
    timed(state, "copy", [&] { fs::remove(out); }, [&] {
        int in = ::open(fixture().table.c_str(), O_RDONLY), to = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char> buf(1 << 20);
        ssize_t n;
        while ((n = ::read(in, buf.data(), buf.size())) > 0) benchmark::DoNotOptimize(::write(to, buf.data(), n));
        ::fsync(to);
        ::close(in);
        ::close(to);
    });
}
// The summary in main says "best of 3 runs", so that text and these iteration counts belong
// together.
BENCHMARK(BM_CopyFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Starting the environment, opening the table and ending the environment are timed along with the
// pack.
void BM_Pack(benchmark::State &state) {
    fixture();
    timed(state, "pack", copy_template, [] {
        VDBHANDLE env = 0;
        DBINITDLL(4, 0, 0, 1, 16, 0, 0, &env);
        DBUSEDLL(env, work_table().c_str());
        if (DBPACKDLL(env) != 0) std::fprintf(stderr, "pack failed\n");
        DBTHEENDDLL(&env);
    });
}
BENCHMARK(BM_Pack)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ModifyStructure(benchmark::State &state) {
    fixture();
    timed(state, "modify", copy_template, [] {
        VDBHANDLE env = 0;
        DBINITDLL(4, 0, 0, 1, 16, 0, 0, &env);
        DBUSEDLL(env, work_table().c_str());
        // NAME grows from 20 to 30 and AMOUNT from 10 to 12 with 4 decimals, so a record goes from
        // 47 to 59 bytes and every row has to be laid out again.
        if (DBMODIFYSTRUCTDLL(env, "NAME C 30 CODE C 8 AMOUNT N 12 4 DAY D") != 0)
            std::fprintf(stderr, "modify failed\n");
        DBTHEENDDLL(&env);
    });
}
BENCHMARK(BM_ModifyStructure)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void sqlite_run(const char *sql) {
    sqlite3 *s = nullptr;
    sqlite3_open(work_db().c_str(), &s);
    if (sqlite3_exec(s, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::fprintf(stderr, "%s\n", sqlite3_errmsg(s));
    sqlite3_close(s);
}

void BM_SqliteVacuum(benchmark::State &state) {
    fixture();
    timed(state, "vacuum", copy_database, [] { sqlite_run("VACUUM"); });
}
BENCHMARK(BM_SqliteVacuum)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SqliteRebuild(benchmark::State &state) {
    fixture();
    timed(state, "rebuild", copy_database, [] {
        // The order matters: the rows are copied before t is dropped, and the name t must be free
        // before the rename. sqlite3_exec stops at the first error, and closing the connection
        // then rolls the open transaction back.
        sqlite_run("BEGIN; CREATE TABLE n(name VARCHAR(30), code TEXT, amount NUMERIC(12,4), day TEXT);"
                   "INSERT INTO n SELECT name, code, round(amount, 4), day FROM t; DROP TABLE t;"
                   "ALTER TABLE n RENAME TO t; COMMIT");
    });
}
BENCHMARK(BM_SqliteRebuild)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char **argv) {
    // The library takes its own flags out of argv here, among them the filter that selects
    // benchmarks.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto ratio = [](const char *a, const char *b) {
        // A pair is skipped unless both sides have run, as happens when a filter leaves one out.
        // Times of 0.5 s and 0.25 s print 2.00 (500 ms / 250 ms).
        if (!g_best.count(a) || !g_best.count(b)) return;
        std::printf("%-8s / %-8s = %6.2f  (%.0f ms / %.0f ms)\n", a, b, g_best[a] / g_best[b], g_best[a] * 1000,
                    g_best[b] * 1000);
    };
    std::printf("\n%d records, 30%% deleted (best of 3 runs):\n", kRecords);
    ratio("pack", "copy");
    ratio("pack", "vacuum");
    ratio("modify", "copy");
    ratio("modify", "rebuild");
    return 0;
}
