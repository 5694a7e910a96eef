// The engine-side rows of the speed table in one run, each beside SQLite
// (journal off, synchronous off, one transaction) or the physical floor,
// with the system calls each operation makes:
// - key-order walk: DBTOPDLL / DBSKIPDLL over an index on NAME reading the
//   key field, exclusive and shared; SQLite SELECT name ORDER BY name over
//   an index on name (a covering index scan);
// - shared append, fields set one by one: DBAPPENDDLL, DBLOCKDLL, five
//   DBREPLACEDLL (or five writes through DBADLL), DBUNLOCKDLL per record
//   into a table opened shared with its index; SQLite INSERT with an index
//   on the same column;
// - shared update: DBGOTODLL, DBLOCKDLL, DBREPLACEDLL of the key field,
//   DBUNLOCKDLL for 100,000 random records; SQLite UPDATE by rowid;
// - append (exclusive, no index) against SQLite INSERT;
// - memos: 100,000 texts of 50 B to 20 KB written and read back, against
//   SQLite TEXT and a raw read of the memo file;
// - index build: time against SQLite CREATE INDEX and its peak resident
//   memory (a process of its own).
// System calls are counted by running the operation in a child process
// under `strace -f -c` (when strace is installed) for up to 100,000
// operations, less the calls of the same child doing none; without strace
// the child's read and write calls of /proc/self/io are shown instead.
//
// Usage: bench_speed_rows [records] [memos]   (defaults 1000000, 100000)
// Ratios are ours over theirs; above 1 means slower.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "veldadb.h"
#include "syscall_count.h"
#include "workload_support.h"

using namespace workload;

namespace {

using vdb::bench::self_path;
using vdb::bench::strace_calls;

constexpr size_t kUpdates = 100000;
constexpr size_t kCountedOps = 100000;
const char *const kFields = "NAME C 20 AMOUNT N 10 2 DAY D CITY C 10 PAID L";

void name_of(size_t i, char *out) { std::snprintf(out, 21, "NAME%016zu", (i * 2654435761u) % 100000007u); }

// Index page cache slots (1 KB pages) of the environments the rows open.
// 2048 slots are the memory of SQLite's default page cache (2 MB).
int16_t g_cache_slots = 256;

VDBHANDLE open_env(bool shared) {
    VDBHANDLE env = 0;
    if (DBINITDLL(1, 0, 0, shared ? 0 : 1, g_cache_slots, shared ? 1 : 0, 0, &env) != 0) return 0;
    DBSETDLL(env, VDB_SET_PROGRESS_STEP, 0);
    return env;
}

VDBHANDLE open_table(const std::string &table, const std::string &index, bool shared) {
    VDBHANDLE env = open_env(shared);
    if (!env) return 0;
    if (DBUSEDLL(env, table.c_str()) != 0 || (!index.empty() && DBUSEINDEXDLL(env, index.c_str()) != 0)) {
        DBTHEENDDLL(&env);
        return 0;
    }
    return env;
}

// ---- The operations, each run on its own or inside a counted child -------

// Walks in index order reading the key field; ops = records visited.
size_t walk(VDBHANDLE env, size_t ops) {
    size_t sum = 0, n = 0;
    for (DBTOPDLL(env); n < ops && !DBEOFDLL(env); DBSKIPDLL(env, 1), ++n) {
        const char *key = DBADLL(env, 0);
        sum += static_cast<unsigned char>(key[19]);
    }
    return sum + n;
}

// Appends ops records setting the five fields one by one: with DBREPLACEDLL
// (in shared mode each replace is written at once), or through the fields'
// addresses in buffer A, written once at the unlock.
void append_fields(VDBHANDLE env, size_t ops, bool locks, bool through_addresses = false) {
    char name[24], amount[16];
    for (size_t i = 0; i < ops; ++i) {
        name_of(i, name);
        std::snprintf(amount, sizeof amount, "%10.2f", static_cast<double>(i % 100000) / 4);
        DBAPPENDDLL(env);
        if (locks) DBLOCKDLL(env);
        if (through_addresses) {
            std::memcpy(DBADLL(env, 0), name, 20);
            std::memcpy(DBADLL(env, 1), amount, 10);
            std::memcpy(DBADLL(env, 2), "20261225", 8);
            std::memcpy(DBADLL(env, 3), "Lisbon    ", 10);
            std::memcpy(DBADLL(env, 4), "T", 1);
        } else {
            DBREPLACEDLL(env, 0, name);
            DBREPLACEDLL(env, 1, amount);
            DBREPLACEDLL(env, 2, "20261225");
            DBREPLACEDLL(env, 3, "Lisbon");
            DBREPLACEDLL(env, 4, "T");
        }
        if (locks) DBUNLOCKDLL(env);
    }
    // The last record written back, without a flush to the disk: SQLite
    // runs with synchronous off, so neither side waits for the disk.
    DBTOPDLL(env);
}

std::vector<size_t> update_targets(size_t records) {
    std::mt19937_64 rng(3);
    std::vector<size_t> targets(std::min(kUpdates, records));
    for (size_t &t : targets) t = rng() % records;
    return targets;
}

// The name update k of a round gives its record: each round (and the
// counted run) gives new names, so that no update finds its name already
// there and writes nothing.
void update_name(const std::vector<size_t> &targets, size_t k, unsigned round, char *name) {
    name_of(targets[k] + 7 * (k + 1) + static_cast<size_t>(round) * 1000003u, name);
}

void update(VDBHANDLE env, const std::vector<size_t> &targets, size_t ops, unsigned round) {
    char name[24];
    for (size_t k = 0; k < ops && k < targets.size(); ++k) {
        update_name(targets, k, round, name);
        DBGOTODLL(env, static_cast<int32_t>(targets[k] + 1));
        DBLOCKDLL(env);
        DBREPLACEDLL(env, 0, name);
        DBUNLOCKDLL(env);
    }
    DBTOPDLL(env);  // the last update written back, no flush (as SQLite's)
}

std::vector<std::string> make_texts(size_t n) {
    std::mt19937_64 rng(12);
    std::vector<std::string> texts(n);
    const double lo = std::log(50.0), hi = std::log(20480.0);
    for (std::string &t : texts) {
        t.resize(static_cast<size_t>(std::exp(lo + (hi - lo) * static_cast<double>(rng() % 1000000) / 1e6)));
        for (char &c : t) c = static_cast<char>(' ' + rng() % 90);
    }
    return texts;
}

void memo_write(VDBHANDLE env, const std::vector<std::string> &texts, size_t ops) {
    for (size_t i = 0; i < ops && i < texts.size(); ++i) {
        DBAPPENDDLL(env);
        DBSETMEMFIELDDLL(env, 1, texts[i].data(), static_cast<uint32_t>(texts[i].size()));
    }
    DBTOPDLL(env);  // the last record written back, no flush (as SQLite's)
}

size_t memo_read(VDBHANDLE env, size_t ops) {
    std::vector<char> buffer(32 * 1024);
    size_t bytes = 0, n = 0;
    for (DBTOPDLL(env); n < ops && !DBEOFDLL(env); DBSKIPDLL(env, 1), ++n)
        bytes += static_cast<size_t>(DBGETFIELDDLL(env, 1, buffer.data(), static_cast<uint32_t>(buffer.size())));
    return bytes;
}

// The child's side: one operation on the files of dir, ops times (0: only
// the opening and closing, the baseline that is subtracted).
int run_phase(const std::string &phase, const std::string &dir, size_t ops) {
    const std::string table = dir + "/rows.dbf", index = dir + "/rows.ntx";
    volatile size_t sink = 0;
    if (phase == "walk-exclusive" || phase == "walk-shared") {
        VDBHANDLE env = open_table(table, index, phase == "walk-shared");
        if (!env) return 3;
        sink = walk(env, ops);
        DBTHEENDDLL(&env);
    } else if (phase == "walk-sqlite") {
        sink = sqlite_walk(dir + "/rows.sqlite", ops);
    } else if (phase == "append-shared" || phase == "append-shared-addresses") {
        VDBHANDLE env = open_table(dir + "/append.dbf", dir + "/append.ntx", true);
        if (!env) return 3;
        append_fields(env, ops, true, phase == "append-shared-addresses");
        DBTHEENDDLL(&env);
    } else if (phase == "append-exclusive") {
        VDBHANDLE env = open_table(dir + "/plain.dbf", "", false);
        if (!env) return 3;
        append_fields(env, ops, false);
        DBTHEENDDLL(&env);
    } else if (phase == "update-shared") {
        VDBHANDLE env = open_table(table, index, true);
        if (!env) return 3;
        DBGOTODLL(env, 1);
        const std::vector<size_t> targets = update_targets(static_cast<size_t>(DBRECCOUNTDLL(env)));
        update(env, targets, ops, 1000);
        DBTHEENDDLL(&env);
    } else if (phase == "memo-read") {
        VDBHANDLE env = open_table(dir + "/memos.dbf", "", false);
        if (!env) return 3;
        sink = memo_read(env, ops);
        DBTHEENDDLL(&env);
    } else if (phase == "memo-write") {
        VDBHANDLE env = open_table(dir + "/memow.dbf", "", false);
        if (!env) return 3;
        memo_write(env, make_texts(ops), ops);
        DBTHEENDDLL(&env);
    } else if (phase == "build") {
        VDBHANDLE env = open_table(table, "", false);
        if (!env) return 3;
        if (ops && DBINDEXDLL(env, (dir + "/build.ntx").c_str(), "NAME") != 0) return 4;
        DBTHEENDDLL(&env);
    } else {
        return 2;
    }
    (void)sink;
    return 0;
}

// ---- The parent's side: the counted children ----------------------------

bool have_strace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// Runs the phase in a child; its peak resident memory in kB.
long child_peak_kb(const std::string &phase, const std::string &dir, size_t ops) {
    pid_t pid = fork();
    if (pid == 0) {
        const std::string n = std::to_string(ops);
        execl(self_path().c_str(), "bench_speed_rows", "--phase", phase.c_str(), dir.c_str(), n.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    int st = 0;
    struct rusage ru {};
    wait4(pid, &st, 0, &ru);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? ru.ru_maxrss : -1;
}


// The child's read and write calls from /proc/self/io (no strace).
std::map<std::string, double> io_calls(const std::string &phase, const std::string &dir, size_t ops) {
    std::map<std::string, double> calls;
    const std::string out = dir + "/io.txt";
    const std::string cmd = "'" + self_path() + "' --phase-io " + phase + " '" + dir + "' " + std::to_string(ops) +
                            " >'" + out + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return calls;
    std::ifstream in(out);
    std::string key;
    double v = 0;
    while (in >> key >> v)
        if (key == "syscr:" || key == "syscw:") calls[key == "syscr:" ? "read calls" : "write calls"] = v;
    return calls;
}

// The calls per operation: the phase with ops operations less the phase
// with none, kinds of fewer than 0.05 per operation left out.
void print_calls(const char *what, const std::string &phase, const std::string &dir, size_t ops, bool strace) {
    auto counted = strace ? strace_calls(phase, dir, ops) : io_calls(phase, dir, ops);
    auto base = strace ? strace_calls(phase, dir, 0) : io_calls(phase, dir, 0);
    const auto calls = vdb::bench::calls_per_operation(counted, base, ops, 0.05);
    std::printf("    system calls per %s: %.2f (%s, %zu operations):%s\n", what, calls.total,
                strace ? "strace -f -c" : "/proc/self/io", ops, calls.kinds.c_str());
}

int phase_main(int argc, char **argv, bool io) {
    if (argc < 5) return 2;
    const int rc = run_phase(argv[2], argv[3], std::strtoul(argv[4], nullptr, 10));
    if (io) {
        std::ifstream in("/proc/self/io");
        std::cout << in.rdbuf();
    }
    return rc;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "--phase") == 0) return phase_main(argc, argv, false);
    if (argc > 1 && std::strcmp(argv[1], "--phase-io") == 0) return phase_main(argc, argv, true);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it is measured
    const size_t records = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    const size_t memos = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100000;
    if (records == 0 || memos == 0) return 2;
    ScratchDir scratch;
    if (scratch.path.empty()) return 1;
    const std::string &dir = scratch.path;
    const std::string table = dir + "/rows.dbf", index = dir + "/rows.ntx", lite = dir + "/rows.sqlite";
    const bool strace = have_strace();
    const int n = rounds();
    const size_t counted = std::min(kCountedOps, records);
    std::printf("records %zu, memos %zu, medians of %d runs; ratio = VELDADB / peer (above 1 = slower)\n", records,
                memos, n);

    // The table: written directly, then indexed by the engine; SQLite holds
    // the same rows with an index on name.
    write_table(table, {{"NAME", 'C', 20, 0}, {"AMOUNT", 'N', 10, 2}, {"DAY", 'D', 8, 0}, {"CITY", 'C', 10, 0},
                        {"PAID", 'L', 1, 0}},
                records, [](size_t i, char *r) {
                    char b[32];
                    name_of(i, r);
                    std::snprintf(b, sizeof b, "%10.2f", static_cast<double>(i % 100000) / 4);
                    std::memcpy(r + 20, b, 10);
                    std::memcpy(r + 30, "20261225Lisbon    T", 19);
                });

    // Index build: time against SQLite's CREATE INDEX, and its peak memory.
    double build = median_time(n, [&] {
        VDBHANDLE env = open_table(table, "", false);
        DBINDEXDLL(env, index.c_str(), "NAME");
        DBTHEENDDLL(&env);
    });
    double sqlite_index = 0;
    {
        sqlite3 *db = open_sqlite(lite);
        sqlite3_exec(db, "CREATE TABLE t(name TEXT, amount REAL, day TEXT, city TEXT, paid INTEGER)", nullptr,
                     nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *ins = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, '20261225', 'Lisbon', 1)", -1, &ins, nullptr);
        char name[24];
        for (size_t i = 0; i < records; ++i) {
            name_of(i, name);
            sqlite3_bind_text(ins, 1, name, 20, SQLITE_STATIC);
            sqlite3_bind_double(ins, 2, static_cast<double>(i % 100000) / 4);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        Clock::time_point start = Clock::now();
        sqlite3_exec(db, "CREATE INDEX t_name ON t(name)", nullptr, nullptr, nullptr);
        sqlite_index = seconds_since(start);
        sqlite3_close(db);
    }
    const long peak = child_peak_kb("build", dir, 1), peak_base = child_peak_kb("build", dir, 0);
    std::printf("index build on NAME C(20)\n");
    std::printf("  %-48s %8.3f s\n", "VELDADB DBINDEXDLL", build);
    std::printf("  %-48s %8.3f s\n", "SQLite CREATE INDEX", sqlite_index);
    ratio_line("build / SQLite", build, sqlite_index);
    std::printf("    peak resident memory of the build: %.1f MB (the process without the build: %.1f MB)\n",
                peak / 1024.0, peak_base / 1024.0);

    // Key-order walk reading the key field.
    for (bool shared : {false, true}) {
        VDBHANDLE env = open_table(table, index, shared);
        double t = median_time(n, [&] { walk(env, records); });
        DBTHEENDDLL(&env);
        double s = median_time(n, [&] { sqlite_walk(lite, records); });
        std::printf("key-order walk reading the key field, %s open\n", shared ? "shared" : "exclusive");
        std::printf("  %-48s %8.3f s\n", "VELDADB DBTOPDLL/DBSKIPDLL in index order", t);
        std::printf("  %-48s %8.3f s\n", "SQLite SELECT name ORDER BY name (covering)", s);
        ratio_line("walk / SQLite", t, s);
        print_calls("record", shared ? "walk-shared" : "walk-exclusive", dir, counted, strace);
    }
    print_calls("row (SQLite)", "walk-sqlite", dir, counted, strace);

    // Shared updates of the key field, then shared appends field by field.
    {
        const std::vector<size_t> targets = update_targets(records);
        unsigned ours_round = 0, their_round = 0;
        double t = median_time(n, [&] {
            VDBHANDLE env = open_table(table, index, true);
            update(env, targets, targets.size(), ++ours_round);
            DBTHEENDDLL(&env);
        });
        g_cache_slots = 2048;
        double t2048 = median_time(n, [&] {
            VDBHANDLE env = open_table(table, index, true);
            update(env, targets, targets.size(), ++ours_round);
            DBTHEENDDLL(&env);
        });
        g_cache_slots = 256;
        double s = median_time(n, [&] {
            sqlite3 *db = nullptr;
            sqlite3_open(lite.c_str(), &db);
            sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr);
            sqlite3_stmt *up = nullptr;
            sqlite3_prepare_v2(db, "UPDATE t SET name = ? WHERE rowid = ?", -1, &up, nullptr);
            char name[24];
            ++their_round;
            for (size_t k = 0; k < targets.size(); ++k) {
                update_name(targets, k, their_round, name);
                sqlite3_bind_text(up, 1, name, 20, SQLITE_STATIC);
                sqlite3_bind_int64(up, 2, static_cast<sqlite3_int64>(targets[k] + 1));
                sqlite3_step(up);
                sqlite3_reset(up);
            }
            sqlite3_finalize(up);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        });
        std::printf("shared update of the key field, %zu random records\n", targets.size());
        std::printf("  %-48s %8.3f s\n", "VELDADB GOTO+LOCK+REPLACE+UNLOCK", t);
        std::printf("  %-48s %8.3f s\n", "  the same with a 2 MB page cache (SQLite's)", t2048);
        std::printf("  %-48s %8.3f s\n", "SQLite UPDATE by rowid", s);
        ratio_line("update / SQLite", t, s);
        ratio_line("update with a 2 MB cache / SQLite", t2048, s);
        print_calls("update", "update-shared", dir, std::min(counted, targets.size()), strace);
    }
    auto empty_table = [&](const std::string &name, const std::string &fields, bool with_index) {
        std::filesystem::remove(dir + "/" + name + ".dbf");
        std::filesystem::remove(dir + "/" + name + ".ntx");
        std::filesystem::remove(dir + "/" + name + ".dbt");
        VDBHANDLE env = open_env(false);
        DBCREATEDLL(env, (dir + "/" + name + ".dbf").c_str(), fields.c_str());
        if (with_index) {
            DBUSEDLL(env, (dir + "/" + name + ".dbf").c_str());
            DBINDEXDLL(env, (dir + "/" + name + ".ntx").c_str(), "NAME");
        }
        DBTHEENDDLL(&env);
    };
    auto sqlite_insert = [&](bool with_index) {
        return median_time(n, [&] {
            sqlite3 *db = open_sqlite(dir + "/append.sqlite");
            sqlite3_exec(db, "CREATE TABLE t(name TEXT, amount REAL, day TEXT, city TEXT, paid INTEGER)", nullptr,
                         nullptr, nullptr);
            if (with_index) sqlite3_exec(db, "CREATE INDEX t_name ON t(name)", nullptr, nullptr, nullptr);
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            sqlite3_stmt *ins = nullptr;
            sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, '20261225', 'Lisbon', 1)", -1, &ins, nullptr);
            char name[24];
            for (size_t i = 0; i < records; ++i) {
                name_of(i, name);
                sqlite3_bind_text(ins, 1, name, 20, SQLITE_STATIC);
                sqlite3_bind_double(ins, 2, static_cast<double>(i % 100000) / 4);
                sqlite3_step(ins);
                sqlite3_reset(ins);
            }
            sqlite3_finalize(ins);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        });
    };
    const double shared_insert = sqlite_insert(true);
    for (bool addresses : {false, true}) {
        double t = median_time(n, [&] {
            empty_table("append", kFields, true);
            VDBHANDLE env = open_table(dir + "/append.dbf", dir + "/append.ntx", true);
            Clock::time_point start = Clock::now();
            append_fields(env, records, true, addresses);
            DBTHEENDDLL(&env);
            return seconds_since(start);
        });
        std::printf(addresses ? "shared append, five fields set through their addresses, with an index\n"
                              : "shared append, five fields set one by one, with an index\n");
        std::printf("  %-48s %8.3f s\n",
                    addresses ? "VELDADB APPEND+LOCK+5 DBADLL+UNLOCK" : "VELDADB APPEND+LOCK+5 REPLACE+UNLOCK", t);
        std::printf("  %-48s %8.3f s\n", "SQLite INSERT with an index", shared_insert);
        ratio_line("shared append / SQLite", t, shared_insert);
        empty_table("append", kFields, true);
        print_calls("record", addresses ? "append-shared-addresses" : "append-shared", dir, counted, strace);
    }
    {
        double t = median_time(n, [&] {
            empty_table("plain", kFields, false);
            VDBHANDLE env = open_table(dir + "/plain.dbf", "", false);
            append_fields(env, records, false);
            DBTHEENDDLL(&env);
        });
        const double s = sqlite_insert(false);
        std::printf("append (exclusive, no index)\n");
        std::printf("  %-48s %8.3f s\n", "VELDADB APPEND+5 REPLACE", t);
        std::printf("  %-48s %8.3f s\n", "SQLite INSERT", s);
        ratio_line("append / SQLite", t, s);
        empty_table("plain", kFields, false);
        print_calls("record", "append-exclusive", dir, counted, strace);
    }

    // Memos.
    {
        const std::vector<std::string> texts = make_texts(memos);
        size_t total = 0;
        for (const std::string &s : texts) total += s.size();
        double w = median_time(n, [&] {
            empty_table("memos", "ID N 8 0 NOTE M", false);
            VDBHANDLE env = open_table(dir + "/memos.dbf", "", false);
            memo_write(env, texts, texts.size());
            DBTHEENDDLL(&env);
        });
        size_t got = 0;
        double r = median_time(n, [&] {
            VDBHANDLE env = open_table(dir + "/memos.dbf", "", false);
            got = memo_read(env, texts.size());
            DBTHEENDDLL(&env);
        });
        double raw = median_time(n, [&] { read_file(dir + "/memos.dbt", [](const char *, size_t) {}); });
        size_t sgot = 0;
        double sw = median_time(n, [&] {
            sqlite3 *db = open_sqlite(dir + "/memos.sqlite");
            sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, note TEXT); BEGIN", nullptr, nullptr, nullptr);
            sqlite3_stmt *ins = nullptr;
            sqlite3_prepare_v2(db, "INSERT INTO t(note) VALUES(?)", -1, &ins, nullptr);
            for (const std::string &s : texts) {
                sqlite3_bind_text(ins, 1, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
                sqlite3_step(ins);
                sqlite3_reset(ins);
            }
            sqlite3_finalize(ins);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        });
        double sr = median_time(n, [&] {
            sqlite3 *db = nullptr;
            sqlite3_open((dir + "/memos.sqlite").c_str(), &db);
            sqlite3_stmt *q = nullptr;
            sqlite3_prepare_v2(db, "SELECT note FROM t ORDER BY id", -1, &q, nullptr);
            std::vector<char> buffer(32 * 1024);
            sgot = 0;
            while (sqlite3_step(q) == SQLITE_ROW) {
                const int len = sqlite3_column_bytes(q, 0);
                std::memcpy(buffer.data(), sqlite3_column_text(q, 0), static_cast<size_t>(len));
                sgot += static_cast<size_t>(len);
            }
            sqlite3_finalize(q);
            sqlite3_close(db);
        });
        std::printf("memos: %zu texts of 50 B to 20 KB, %.1f MB\n", texts.size(), total / 1e6);
        std::printf("  %-48s %8.3f s\n", "VELDADB write (APPEND+SETMEMFIELD)", w);
        std::printf("  %-48s %8.3f s\n", "SQLite INSERT TEXT", sw);
        ratio_line("memo write / SQLite", w, sw);
        std::printf("  %-48s %8.3f s\n", "VELDADB read (SKIP+GETFIELD)", r);
        std::printf("  %-48s %8.3f s\n", "SQLite SELECT note", sr);
        std::printf("  %-48s %8.3f s\n", "floor: raw read of the memo file", raw);
        ratio_line("memo read / SQLite", r, sr);
        ratio_line("memo read / raw read", r, raw);
        if (got != total || sgot != total) std::printf("    bytes read back differ: %zu, %zu of %zu\n", got, sgot, total);
        const size_t memo_ops = std::min(counted, texts.size());
        print_calls("memo read", "memo-read", dir, memo_ops, strace);
        empty_table("memow", "ID N 8 0 NOTE M", false);
        print_calls("memo written", "memo-write", dir, memo_ops, strace);
    }
    std::fflush(stdout);
    return 0;
}
