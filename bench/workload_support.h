// Shared pieces of the side-by-side workload programs: a DBF writer that
// bypasses the engine, a steady clock, medians, SQLite setup and the record
// counts to run (100k, 1M and 4M unless VDB_BENCH_COUNTS names others, e.g.
// "100000,1000000").
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace workload {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Times fn() `rounds` times and returns the median.
template <class Fn>
double median_time(int rounds, Fn &&fn) {
    std::vector<double> t;
    for (int i = 0; i < rounds; ++i) {
        Clock::time_point start = Clock::now();
        fn();
        t.push_back(seconds_since(start));
    }
    return median(t);
}

inline std::vector<size_t> record_counts() {
    std::vector<size_t> counts;
    const char *env = std::getenv("VDB_BENCH_COUNTS");
    std::string text = env && *env ? env : "100000,1000000,4000000";
    size_t pos = 0;
    while (pos < text.size()) {
        size_t comma = text.find(',', pos);
        if (comma == std::string::npos) comma = text.size();
        size_t n = std::strtoul(text.substr(pos, comma - pos).c_str(), nullptr, 10);
        if (n) counts.push_back(n);
        pos = comma + 1;
    }
    return counts;
}

inline int rounds() {
    const char *env = std::getenv("VDB_BENCH_ROUNDS");
    int n = env ? std::atoi(env) : 3;
    return n > 0 ? n : 3;
}

struct Field {
    const char *name;
    char type;
    uint8_t length, decimals;
};

inline void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Writes a DBF table of `count` records; fill(i, record) fills record i
// (0-based) after its deletion flag. Returns the header length (0 on failure).
template <class Fill>
uint16_t write_table(const std::string &path, const std::vector<Field> &fields, size_t count, Fill &&fill) {
    uint16_t record_length = 1;
    for (const Field &f : fields) record_length = static_cast<uint16_t>(record_length + f.length);
    const uint16_t header_length = static_cast<uint16_t>(32 + 32 * fields.size() + 1);
    std::vector<uint8_t> head(header_length, 0);
    head[0] = 0x03;
    head[1] = 126;
    head[2] = 12;
    head[3] = 25;
    put32(&head[4], static_cast<uint32_t>(count));
    put16(&head[8], header_length);
    put16(&head[10], record_length);
    for (size_t i = 0; i < fields.size(); ++i) {
        uint8_t *d = &head[32 + 32 * i];
        std::memcpy(d, fields[i].name, std::strlen(fields[i].name));
        d[11] = static_cast<uint8_t>(fields[i].type);
        d[16] = fields[i].length;
        d[17] = fields[i].decimals;
    }
    head[header_length - 1] = 0x0D;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(head.data(), 1, head.size(), f);
    std::vector<char> rec(record_length);
    for (size_t i = 0; i < count; ++i) {
        std::memset(rec.data(), ' ', rec.size());
        fill(i, rec.data() + 1);
        std::fwrite(rec.data(), 1, rec.size(), f);
    }
    std::fputc(0x1A, f);
    return std::fclose(f) == 0 ? header_length : 0;
}

// Reads the whole file in 1 MB pieces and hands each piece to fn(data, size).
template <class Fn>
bool read_file(const std::string &path, Fn &&fn) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<char> buf(1 << 20);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) fn(buf.data(), n);
    std::fclose(f);
    return true;
}

inline sqlite3 *open_sqlite(const std::string &path) {
    std::filesystem::remove(path);
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return nullptr;
    sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
    return db;
}

// A scratch folder removed when the program leaves.
struct ScratchDir {
    std::string path;
    ScratchDir() {
        char tmpl[] = "/tmp/vdb_workload_XXXXXX";
        path = mkdtemp(tmpl) ? tmpl : "";
    }
    ~ScratchDir() {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
};

// n keys of 20 random capital letters; the same seed gives the same keys.
using Key = std::array<char, 20>;
inline std::vector<Key> random_keys(size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<Key> keys(n);
    for (Key &k : keys)
        for (char &c : k) c = static_cast<char>('A' + rng() % 26);
    return keys;
}

// A one-field C(20) table holding keys in record order.
inline bool write_key_table(const std::string &path, const std::vector<Key> &keys) {
    return write_table(path, {{"NAME", 'C', 20, 0}}, keys.size(),
                       [&](size_t i, char *r) { std::memcpy(r, keys[i].data(), 20); }) != 0;
}

// A workload program's main: run(dir, records) for every record count, in
// one scratch directory.
template <class Run>
int run_for_each_count(Run &&run) {
    ScratchDir dir;
    if (dir.path.empty()) return 1;
    for (size_t records : record_counts()) run(dir.path, records);
    return 0;
}

inline void ratio_line(const char *what, double ours, double theirs) {
    std::printf("    ratio %-40s %6.2f\n", what, theirs > 0 ? ours / theirs : 0.0);
}

// SQLite's walk in name order over the index on name (a covering index
// scan) of table t, reading each name's 20th byte, for at most ops rows.
inline size_t sqlite_walk(const std::string &path, size_t ops) {
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 0;
    sqlite3_stmt *q = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM t ORDER BY name", -1, &q, nullptr);
    size_t sum = 0, n = 0;
    while (n < ops && sqlite3_step(q) == SQLITE_ROW) {
        sum += static_cast<unsigned char>(reinterpret_cast<const char *>(sqlite3_column_text(q, 0))[19]);
        ++n;
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
    return sum + n;
}

}  // namespace workload
