// Memo throughput: 100,000 texts of mixed sizes (50 bytes to 20 KB,
// log-uniform) written as the memos of a table and read back, beside a
// raw sequential read of the memo file (the floor) and SQLite storing and
// reading the same texts as a TEXT column.
//
// Also: the memos read in a random order (SQLite: a lookup by id each), the
// same writes and reads with the table opened shared (the memo header lock
// and header read per memo; no SQLite peer), and the system calls per memo
// of each, counted under strace -f -c.
//
// Usage: bench_memo_bench [memos]   (default 100000)
// Prints the times and the ratios VELDADB / SQLite and read / raw read.
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "syscall_count.h"
#include "veldadb.h"

namespace {

using Clock = std::chrono::steady_clock;

// A steady clock never goes back, so a change of the system time cannot distort an interval.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The fixed seed gives the same texts in each run, and both engines get this one vector.
std::vector<std::string> make_texts(size_t n) {
    std::mt19937_64 rng(12);
    std::vector<std::string> texts(n);
    const double lo = std::log(50.0), hi = std::log(20480.0);
    for (std::string &t : texts) {
        // The draw is even in the logarithm, so each doubling of size is equally likely. A draw of
        // 500000 lands on the geometric mean, sqrt(50 * 20480), or 1011 bytes, so about half the
        // texts are shorter than that. The largest draw, 999999, gives 20479.
        size_t size = static_cast<size_t>(std::exp(lo + (hi - lo) * (rng() % 1000000) / 1e6));
        t.resize(size);
        // The characters run from the space (32) to 'y' (121). With no zero or control bytes and
        // one byte per character, the byte counts of both engines can be compared directly with
        // the sizes here.
        for (char &c : t) c = static_cast<char>(' ' + rng() % 90);
    }
    return texts;
}

struct Times {
    double write = 0, read = 0, random = 0;
    size_t bytes = 0;
};

// A random order of the records 1..n (the same in every run).
std::vector<int32_t> random_order(size_t n) {
    std::vector<int32_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = static_cast<int32_t>(i + 1);
    std::shuffle(order.begin(), order.end(), std::mt19937_64(5));
    return order;
}

VDBHANDLE open_env(bool shared) {
    VDBHANDLE env = 0;
    DBINITDLL(4, 0, 0, shared ? 0 : 1, 16, shared ? 1 : 0, 0, &env);
    return env;
}

// The memos written: shared mode locks each record it rewrites; appends
// are locked by DBAPPENDDLL itself.
void write_memos(VDBHANDLE env, const std::vector<std::string> &texts, size_t ops) {
    for (size_t i = 0; i < ops && i < texts.size(); ++i) {
        DBAPPENDDLL(env);
        DBSETMEMFIELDDLL(env, 1, texts[i].data(), static_cast<uint32_t>(texts[i].size()));
    }
    DBTOPDLL(env);  // the last record written back; no fsync (SQLite runs with synchronous=OFF)
}

size_t read_memos(VDBHANDLE env, size_t ops) {
    std::vector<char> buffer(32 * 1024);
    size_t bytes = 0, n = 0;
    for (DBTOPDLL(env); n < ops && !DBEOFDLL(env); DBSKIPDLL(env, 1), ++n)
        bytes += static_cast<size_t>(DBGETFIELDDLL(env, 1, buffer.data(), static_cast<uint32_t>(buffer.size())));
    return bytes;
}

size_t read_random(VDBHANDLE env, const std::vector<int32_t> &order, size_t ops) {
    std::vector<char> buffer(32 * 1024);
    size_t bytes = 0;
    for (size_t i = 0; i < ops && i < order.size(); ++i) {
        DBGOTODLL(env, order[i]);
        bytes += static_cast<size_t>(DBGETFIELDDLL(env, 1, buffer.data(), static_cast<uint32_t>(buffer.size())));
    }
    return bytes;
}

Times run_veldadb(const std::string &dir, const std::string &table, const std::vector<std::string> &texts,
                  bool shared) {
    Times t;
    VDBHANDLE env = open_env(shared);
    std::string name = dir + "/" + table + ".dbf";
    DBCREATEDLL(env, name.c_str(), "ID N 8 0 NOTE M");
    DBUSEDLL(env, name.c_str());
    Clock::time_point start = Clock::now();
    write_memos(env, texts, texts.size());
    t.write = seconds_since(start);
    start = Clock::now();
    t.bytes = read_memos(env, texts.size());
    t.read = seconds_since(start);
    const std::vector<int32_t> order = random_order(texts.size());
    start = Clock::now();
    read_random(env, order, order.size());
    t.random = seconds_since(start);
    DBTHEENDDLL(&env);
    return t;
}

// The child's side of the system-call counts: one phase on the files of
// dir, ops times (0: only the opening and closing, which is subtracted).
int run_phase(const std::string &phase, const std::string &dir, size_t ops) {
    const bool shared = phase.find("shared") != std::string::npos;
    const std::string name = dir + (shared ? "/shared.dbf" : "/memos.dbf");
    VDBHANDLE env = open_env(shared);
    if (phase.rfind("write", 0) == 0) {
        const std::string fresh = dir + "/counted.dbf";
        DBCREATEDLL(env, fresh.c_str(), "ID N 8 0 NOTE M");
        if (DBUSEDLL(env, fresh.c_str()) != 0) return 3;
        write_memos(env, make_texts(ops), ops);
    } else {
        if (DBUSEDLL(env, name.c_str()) != 0) return 3;
        DBTOPDLL(env);
        if (phase.rfind("random", 0) == 0) {
            const std::vector<int32_t> order = random_order(static_cast<size_t>(DBRECCOUNTDLL(env)));
            read_random(env, order, ops);
        } else {
            read_memos(env, ops);
        }
    }
    DBTHEENDDLL(&env);
    return 0;
}

// System calls per memo of a phase: its calls less those of the phase
// with no memos, over the memos.
std::string calls_per_memo(const std::string &phase, const std::string &dir, size_t ops) {
    auto counted = vdb::bench::strace_calls(phase, dir, ops);
    auto base = vdb::bench::strace_calls(phase, dir, 0);
    if (counted.empty()) return "(strace missing)";
    const auto calls = vdb::bench::calls_per_operation(counted, base, ops, 0.05);
    char b[64];
    std::snprintf(b, sizeof b, "%.2f:", calls.total);
    return b + calls.kinds;
}

// Reads the file in 1 MiB pieces and only counts the bytes. The loop ends on 0 at end of file and
// on -1 for an error; opening and closing are part of the time.
double raw_read(const std::string &path, size_t *bytes) {
    Clock::time_point start = Clock::now();
    int fd = open(path.c_str(), O_RDONLY);
    std::vector<char> buffer(1 << 20);
    *bytes = 0;
    for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;) *bytes += static_cast<size_t>(n);
    close(fd);
    return seconds_since(start);
}

Times run_sqlite(const std::string &dir, const std::vector<std::string> &texts) {
    Times t;
    sqlite3 *db = nullptr;
    std::string path = dir + "/memos.sqlite";
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return t;
    sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, note TEXT)", nullptr, nullptr, nullptr);
    Clock::time_point start = Clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(note) VALUES(?)", -1, &ins, nullptr);
    for (const std::string &s : texts) {
        sqlite3_bind_text(ins, 1, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    t.write = seconds_since(start);
    sqlite3_stmt *q = nullptr;
    sqlite3_prepare_v2(db, "SELECT note FROM t ORDER BY id", -1, &q, nullptr);
    std::vector<char> buffer(32 * 1024);
    start = Clock::now();
    while (sqlite3_step(q) == SQLITE_ROW) {
        int n = sqlite3_column_bytes(q, 0);
        std::memcpy(buffer.data(), sqlite3_column_text(q, 0), static_cast<size_t>(n));
        t.bytes += static_cast<size_t>(n);
    }
    t.read = seconds_since(start);
    sqlite3_finalize(q);
    sqlite3_prepare_v2(db, "SELECT note FROM t WHERE id = ?", -1, &q, nullptr);
    const std::vector<int32_t> order = random_order(texts.size());
    start = Clock::now();
    for (int32_t id : order) {
        sqlite3_bind_int(q, 1, id);
        if (sqlite3_step(q) == SQLITE_ROW) {
            int n = sqlite3_column_bytes(q, 0);
            std::memcpy(buffer.data(), sqlite3_column_text(q, 0), static_cast<size_t>(n));
        }
        sqlite3_reset(q);
    }
    t.random = seconds_since(start);
    sqlite3_finalize(q);
    sqlite3_close(db);
    return t;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 4 && std::strcmp(argv[1], "--phase") == 0)
        return run_phase(argv[2], argv[3], std::strtoul(argv[4], nullptr, 10));
    const size_t count = argc > 1 ? static_cast<size_t>(std::strtoul(argv[1], nullptr, 10)) : 100000;
    char tmpl[] = "/tmp/vdb_memo_bench_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    std::vector<std::string> texts = make_texts(count);
    size_t total = 0;
    for (const std::string &s : texts) total += s.size();

    Times v = run_veldadb(dir, "memos", texts, false);
    Times sh = run_veldadb(dir, "shared", texts, true);
    size_t raw_bytes = 0;
    double raw = raw_read(dir + "/memos.dbt", &raw_bytes);
    Times s = run_sqlite(dir, texts);

    std::printf("memos %zu, text bytes %.1f MB, memo file %.1f MB\n", count, total / 1e6, raw_bytes / 1e6);
    std::printf("%-24s %10s %10s %10s %10s\n", "", "VELDADB", "SQLite", "ratio", "shared");
    std::printf("%-24s %10.3f %10.3f %10.2f %10.3f\n", "write all (s)", v.write, s.write, v.write / s.write, sh.write);
    std::printf("%-24s %10.3f %10.3f %10.2f %10.3f\n", "read all (s)", v.read, s.read, v.read / s.read, sh.read);
    std::printf("%-24s %10.3f %10.3f %10.2f %10.3f\n", "read in random order (s)", v.random, s.random,
                v.random / s.random, sh.random);
    std::printf("raw sequential read of the memo file: %.3f s; VELDADB read / raw = %.2f\n", raw, v.read / raw);
    std::printf("bytes read back: VELDADB %zu, shared %zu, SQLite %zu, expected %zu\n", v.bytes, sh.bytes, s.bytes,
                total);
    const size_t counted = std::min<size_t>(count, 10000);
    std::printf("system calls per memo (strace -f -c, %zu memos):\n", counted);
    for (const char *phase : {"write", "read", "random", "write-shared", "read-shared", "random-shared"})
        std::printf("  %-14s %s\n", phase, calls_per_memo(phase, dir, counted).c_str());
    std::filesystem::remove_all(dir);
    return v.bytes == total && sh.bytes == total && s.bytes == total ? 0 : 2;
}
