// Memo throughput: 100,000 texts of mixed sizes (50 bytes to 20 KB,
// log-uniform) written as the memos of a table and read back, beside a
// raw sequential read of the memo file (the floor) and SQLite storing and
// reading the same texts as a TEXT column.
//
// Usage: bench_memo_bench [memos]   (default 100000)
// Prints the times and the ratios VELDADB / SQLite and read / raw read.
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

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

// The bytes member adds up the text lengths read back, which main compares with the total written.
struct Times {
    double write = 0, read = 0;
    size_t bytes = 0;
};

// Times the writing of one record per text, then a walk over the table that fetches each memo.
// Creating and opening the table is not timed.
Times run_veldadb(const std::string &dir, const std::vector<std::string> &texts) {
    Times t;
    VDBHANDLE env = 0;
    DBINITDLL(4, 0, 0, 1, 16, 0, 0, &env);
    std::string name = dir + "/memos.dbf";
    DBCREATEDLL(env, name.c_str(), "ID N 8 0 NOTE M");
    DBUSEDLL(env, name.c_str());
    Clock::time_point start = Clock::now();
    for (const std::string &s : texts) {
        // The append comes first because the memo is then set on the record just added. Fields
        // count from 0, so 1 is NOTE; ID is left unset.
        DBAPPENDDLL(env);
        DBSETMEMFIELDDLL(env, 1, s.data(), static_cast<uint32_t>(s.size()));
    }
    DBTOPDLL(env);  // the last record written back; no fsync (SQLite runs with synchronous=OFF)
    t.write = seconds_since(start);
    // 32 KB holds the longest text, at most 20479 bytes, so no memo has to be read in pieces.
    std::vector<char> buffer(32 * 1024);
    start = Clock::now();
    // The move to the top falls inside the read time. The return value of DBGETFIELDDLL is added
    // up as the length of the memo.
    for (DBTOPDLL(env); !DBEOFDLL(env); DBSKIPDLL(env, 1))
        t.bytes += static_cast<size_t>(DBGETFIELDDLL(env, 1, buffer.data(), static_cast<uint32_t>(buffer.size())));
    t.read = seconds_since(start);
    DBTHEENDDLL(&env);
    return t;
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
    // An INTEGER PRIMARY KEY is the rowid itself, so ids follow the insert order and ORDER BY id
    // needs no sort.
    sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, note TEXT)", nullptr, nullptr, nullptr);
    // Timing runs from before BEGIN until after COMMIT, so the pages written out at commit count
    // as write time.
    Clock::time_point start = Clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(note) VALUES(?)", -1, &ins, nullptr);
    for (const std::string &s : texts) {
        // The texts outlive the statement, so SQLite may read them in place.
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
        // Copying the text out matches the VELDADB loop, which also fills a caller's buffer. The
        // column pointer is valid only until the next step.
        std::memcpy(buffer.data(), sqlite3_column_text(q, 0), static_cast<size_t>(n));
        t.bytes += static_cast<size_t>(n);
    }
    t.read = seconds_since(start);
    sqlite3_finalize(q);
    sqlite3_close(db);
    return t;
}

}  // namespace

int main(int argc, char **argv) {
    const size_t count = argc > 1 ? static_cast<size_t>(std::strtoul(argv[1], nullptr, 10)) : 100000;
    char tmpl[] = "/tmp/vdb_memo_bench_XXXXXX";
    // mkdtemp writes the unique name over the X characters, so the template must be a writable
    // array.
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    std::vector<std::string> texts = make_texts(count);
    size_t total = 0;
    for (const std::string &s : texts) total += s.size();

    Times v = run_veldadb(dir, texts);
    size_t raw_bytes = 0;
    // The environment has been closed by now, and the memo texts lie in the .dbt file beside the
    // table.
    double raw = raw_read(dir + "/memos.dbt", &raw_bytes);
    Times s = run_sqlite(dir, texts);
    std::filesystem::remove_all(dir);

    std::printf("memos %zu, text bytes %.1f MB, memo file %.1f MB\n", count, total / 1e6, raw_bytes / 1e6);
    std::printf("%-24s %10s %10s %10s\n", "", "VELDADB", "SQLite", "ratio");
    std::printf("%-24s %10.3f %10.3f %10.2f\n", "write all (s)", v.write, s.write, v.write / s.write);
    std::printf("%-24s %10.3f %10.3f %10.2f\n", "read all (s)", v.read, s.read, v.read / s.read);
    std::printf("raw sequential read of the memo file: %.3f s; VELDADB read / raw = %.2f\n", raw, v.read / raw);
    std::printf("bytes read back: VELDADB %zu, SQLite %zu, expected %zu\n", v.bytes, s.bytes, total);
    // Exit code 2 reports that an engine read back a different number of bytes than was written; 1
    // means there was no temporary directory.
    return v.bytes == total && s.bytes == total ? 0 : 2;
}
