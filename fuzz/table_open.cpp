// Opens arbitrary bytes as a table, in memory and from disk, and moves
// through it reading every field: damaged input must give errors, never a
// crash or an out-of-bounds access.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "veldadb.h"

namespace {

void write_bytes(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

void exercise(VDBHANDLE env, const std::string &name) {
    if (DBUSEDLL(env, name.c_str()) != 0 && !DBAREAACTIVEDLL(env, 0)) return;
    char buf[300];
    int16_t fields = DBFIELDCOUNTDLL(env);
    for (int step = 0; step < 8 && !DBEOFDLL(env); ++step) {
        for (int16_t f = 0; f < fields && f < 64; ++f) DBGETFIELDDLL(env, f, buf, sizeof buf);
        DBSKIPDLL(env, 1);
    }
    DBBOTTOMDLL(env);
    DBSKIPDLL(env, -2);
    DBGOTODLL(env, 2);
    DBDELETEDLL(env, 1);
    DBAPPENDDLL(env);
    if (fields > 0) DBREPLACEDLL(env, 0, "fuzz");
    DBUSEDLL(env, "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string base = "/tmp/vdb_fuzz_table_" + std::to_string(getpid());
    const std::string dbf = base + ".dbf";
    const std::string dbt = base + ".dbt";
    VDBHANDLE env = 0;
    if (DBINITDLL(2, 1, 0, 1, 4, 0, 0, &env) != 0 || !env) return 0;
    // The memo file, when the table asks for one, gets the tail of the input.
    size_t half = size / 2;
    write_bytes(dbt, data + half, size - half);
    write_bytes(dbf, data, size);
    exercise(env, "@" + dbf);
    write_bytes(dbf, data, size);
    exercise(env, dbf);
    DBTHEENDDLL(&env);
    std::remove(dbf.c_str());
    std::remove(dbt.c_str());
    return 0;
}
