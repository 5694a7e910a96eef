// Reads every memo of a fuzzed table and memo file pair: the records' M, P
// and O fields and the whole DBT come from the input. Every memo is read
// without a buffer, into short and long buffers, rewritten, and the file is
// packed; damaged pointers and headers must give errors or empty memos,
// never a crash, a hang or an access outside a buffer.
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

// A table with fields NOTE M, PIC P, OBJ O and ID C 4 whose records hold
// the given bytes after their deletion flag.
std::vector<uint8_t> table_image(const uint8_t *records, size_t count) {
    const char *names[] = {"NOTE", "PIC", "OBJ", "ID"};
    const char types[] = {'M', 'P', 'O', 'C'};
    const uint8_t widths[] = {10, 10, 10, 4};
    const uint16_t record_length = 1 + 34;
    const uint16_t header_length = 32 + 4 * 32 + 1;
    std::vector<uint8_t> t(header_length, 0);
    t[0] = 0x83;
    t[1] = 126;
    t[2] = 12;
    t[3] = 25;
    t[4] = static_cast<uint8_t>(count);
    t[8] = static_cast<uint8_t>(header_length);
    t[9] = static_cast<uint8_t>(header_length >> 8);
    t[10] = static_cast<uint8_t>(record_length);
    uint32_t offset = 1;
    for (int f = 0; f < 4; ++f) {
        uint8_t *d = t.data() + 32 + 32 * f;
        std::memcpy(d, names[f], std::strlen(names[f]));
        d[11] = static_cast<uint8_t>(types[f]);
        d[12] = static_cast<uint8_t>(offset);
        d[16] = widths[f];
        offset += widths[f];
    }
    t[header_length - 1] = 0x0D;
    for (size_t r = 0; r < count; ++r) {
        t.push_back(' ');
        t.insert(t.end(), records + r * 34, records + r * 34 + 34);
    }
    t.push_back(0x1A);
    return t;
}

void read_all(VDBHANDLE env) {
    std::vector<char> big(70000);
    char small[12];
    char picture[48];
    void *object[2];
    for (DBTOPDLL(env); !DBEOFDLL(env); DBSKIPDLL(env, 1)) {
        int32_t n = DBGETFIELDDLL(env, 0, nullptr, 0);
        (void)n;
        DBGETFIELDDLL(env, 0, small, sizeof small);
        DBGETFIELDDLL(env, 0, big.data(), static_cast<uint32_t>(big.size()));
        DBGETFIELDDLL(env, 1, nullptr, 0);
        DBGETFIELDDLL(env, 1, picture, sizeof picture);
        DBGETFIELDDLL(env, 1, small, sizeof small);
        DBGETFIELDDLL(env, 2, nullptr, 0);
        DBGETFIELDDLL(env, 2, reinterpret_cast<char *>(object), sizeof object);
    }
}

void exercise(VDBHANDLE env, const std::string &name) {
    if (DBUSEDLL(env, name.c_str()) != 0) return;
    read_all(env);
    // Rewrites in place and at the end, an empty memo, a picture header.
    static const std::string texts[] = {"short", std::string(700, 'x'), "", std::string(3, 'y')};
    int i = 0;
    for (DBTOPDLL(env); !DBEOFDLL(env) && i < 4; DBSKIPDLL(env, 1), ++i)
        DBSETMEMFIELDDLL(env, 0, texts[i].data(), static_cast<uint32_t>(texts[i].size()));
    uint8_t header[48] = {2, 100, 0, 0, 0};
    DBTOPDLL(env);
    if (!DBEOFDLL(env)) DBSETMEMFIELDDLL(env, 1, header, sizeof header);
    DBPACKMEMODLL(env);
    read_all(env);
    DBUSEDLL(env, "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static const std::string base = "/tmp/vdb_fuzz_memo_" + std::to_string(getpid());
    const std::string dbf = base + ".dbf", dbt = base + ".dbt";
    size_t count = std::min<size_t>(data[0] % 8, (size - 1) / 34);
    const uint8_t *records = data + 1;
    const uint8_t *memo = records + count * 34;
    size_t memo_size = size - 1 - count * 34;
    std::vector<uint8_t> table = table_image(records, count);
    VDBHANDLE env = 0;
    if (DBINITDLL(2, 0, 0, 1, 4, 0, 0, &env) != 0 || !env) return 0;
    for (const std::string &name : {"@" + dbf, dbf}) {
        write_bytes(dbf, table.data(), table.size());
        write_bytes(dbt, memo, memo_size);
        exercise(env, name);
    }
    DBTHEENDDLL(&env);
    std::remove(dbf.c_str());
    std::remove(dbt.c_str());
    std::remove((base + ".$$$").c_str());
    std::remove((base + ".$mj").c_str());
    return 0;
}
