// Opens arbitrary bytes as an index over a small table, then seeks, skips
// and inserts through it: a damaged index must give errors, never a crash,
// a hang or an out-of-bounds access.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "veldadb.h"

namespace {

void write_bytes(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Index bytes: with the first input byte odd, a sound header for the key
// NAME (C 8) and an empty root page at 1024, with the rest of the input
// XOR-ed over the pages from 1024 on (so small inputs reach the tree);
// otherwise the input as it is.
std::vector<uint8_t> index_bytes(const uint8_t *data, size_t size) {
    if (size == 0 || !(data[0] & 1)) return std::vector<uint8_t>(data, data + size);
    const uint16_t key_size = 8, item = key_size + 8, max_keys = 54;
    const size_t pages = 1 + (size - 1 + 1023) / 1024;
    std::vector<uint8_t> out(1024 * (pages + 1), 0);
    put16(&out[0], 6);
    put16(&out[2], 1);
    out[5] = 4;  // root page 1024
    put16(&out[12], item);
    put16(&out[14], key_size);
    put16(&out[18], max_keys);
    put16(&out[20], max_keys / 2);
    std::memcpy(&out[22], "NAME", 4);
    for (size_t p = 1; p <= pages; ++p)
        for (uint16_t i = 0; i <= max_keys; ++i)
            put16(&out[1024 * p + 2 + 2 * i], static_cast<uint16_t>(2 * max_keys + 4 + i * item));
    for (size_t i = 1; i < size; ++i) out[1024 + i - 1] ^= data[i];
    return out;
}

void exercise(VDBHANDLE env, const std::string &table, const std::string &index) {
    if (DBUSEDLL(env, table.c_str())) return;
    if (DBUSEINDEXDLL(env, index.c_str()) == 0) {
        DBSEEKDLL(env, "CAT");
        for (int i = 0; i < 6 && !DBEOFDLL(env); ++i) DBSKIPDLL(env, 1);
        DBLTESEEKDLL(env, "M");
        DBSKIPDLL(env, -3);
        DBGTESEEKDLL(env, "B");
        DBBOTTOMDLL(env);
        DBGOTODLL(env, 2);
        DBSEARCHKEYDLL(env, 0, "D", 1);
        DBAPPENDDLL(env);
        DBREPLACEDLL(env, 0, "EMU");
        DBGOTODLL(env, 1);
        DBREPLACEDLL(env, 0, "ZEBRA");
        DBTOPDLL(env);
    }
    DBCLOSEDLL(env);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 64 * 1024) return 0;
    static const std::string base = "/tmp/vdb_fuzz_index_" + std::to_string(getpid());
    const std::string dbf = base + ".dbf", ntx = base + ".ntx";
    VDBHANDLE env = 0;
    if (DBINITDLL(2, 1, 0, 1, 4, 0, 0, &env) != 0 || !env) return 0;
    // A fresh table of four records for every input.
    if (DBCREATEDLL(env, dbf.c_str(), "NAME C 8") == 0 && DBUSEDLL(env, dbf.c_str()) == 0) {
        for (const char *name : {"DOG", "ANT", "CAT", "BEE"}) {
            DBAPPENDDLL(env);
            DBREPLACEDLL(env, 0, name);
        }
        DBCLOSEDLL(env);
    }
    std::vector<uint8_t> bytes = index_bytes(data, size);
    write_bytes(ntx, bytes.data(), bytes.size());
    exercise(env, dbf, ntx);
    DBTHEENDDLL(&env);
    std::remove(dbf.c_str());
    std::remove(ntx.c_str());
    return 0;
}
