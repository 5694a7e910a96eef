// Opens fuzzed tables of the other DBF forms (dBase II, IV, 7, FoxPro,
// Visual FoxPro) with their memo files: the input is a 2-byte length, that
// many bytes of table file, then the memo file (written as both .fpt and
// .dbt). Header, descriptor, _NullFlags and memo block parsers are also
// run on the bytes directly. Every record's fields and memos are read, one
// field is replaced and a record appended (the view's encoder and the memo
// writer); damage must give errors, never a crash, a hang or an access
// outside a buffer or the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "memo/fpt.h"
#include "table/forms_layout.h"
#include "veldadb.h"

namespace {

void write_bytes(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

const std::string &directory() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/vdb_fuzz_forms_XXXXXX";
        const char *d = mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

void parse_directly(const uint8_t *data, size_t size) {
    using namespace vdb::forms;
    Form f = detect(data, size);
    if (f == Form::ours && size) f = static_cast<Form>(1 + data[0] % 5);  // every parser, whatever the byte
    Layout l;
    if (parse(f, data, size, l) == 0) {
        std::vector<uint8_t> shown(l.shown_record_length), stored(l.record_length);
        const size_t at = std::min<size_t>(l.header_length, size);
        const uint8_t *rec = data + at;
        if (size - at >= l.record_length) {
            decode(l, rec, shown.data());
            std::memcpy(stored.data(), rec, l.record_length);
            int bad = -1;
            encode(l, shown.data(), stored.data(), &bad);
        }
        (void)shown_header(l, l.record_count);
    }
    uint32_t bs = 0, next = 0;
    for (uint8_t kind : {uint8_t{1}, uint8_t{2}}) {
        vdb::memo::parse_form_header(kind, data, size, size, &bs, &next);
        if (size >= 8) {
            uint64_t at = 0, n = 0;
            bool terminated = false;
            vdb::memo::parse_form_block(kind, data, size / 2, size, &at, &n, &terminated);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    size_t table_size = std::min<size_t>(size - 2, data[0] | (data[1] << 8));
    const uint8_t *table = data + 2;
    const uint8_t *memo = table + table_size;
    const size_t memo_size = size - 2 - table_size;
    parse_directly(table, table_size);

    const std::string base = directory() + "/t";
    write_bytes(base + ".dbf", table, table_size);
    write_bytes(base + ".fpt", memo, memo_size);
    write_bytes(base + ".dbt", memo, memo_size);

    VDBHANDLE env = 0;
    DBINITDLL(2, 0, 0, 1, 8, 0, 0, &env);
    if (!env) return 0;
    DBSETDLL(env, VDB_SET_OTHER_FORMS, 1);
    if (DBUSEDLL(env, (base + ".dbf").c_str()) == 0) {
        const int16_t fields = DBFIELDCOUNTDLL(env);
        std::vector<char> buffer(300);
        int records = 0;
        for (DBTOPDLL(env); !DBEOFDLL(env) && records < 64; DBSKIPDLL(env, 1), ++records) {
            for (int16_t f = 0; f < fields; ++f) {
                DBGETFIELDDLL(env, f, nullptr, 0);
                DBGETFIELDDLL(env, f, buffer.data(), static_cast<uint32_t>(buffer.size()));
                DBGETFIELDDLL(env, f, buffer.data(), 3);
            }
        }
        DBTOPDLL(env);
        if (!DBEOFDLL(env) && fields > 0) {
            DBREPLACEDLL(env, static_cast<int16_t>(data[0] % fields), "12");
            // Our own form's P and O fields take picture and OLE values,
            // not bytes: only text is handed to the other fields.
            const int16_t m = static_cast<int16_t>(data[1] % fields);
            const char type = static_cast<char>(DBTYPEDLL(env, m));
            const bool ours = table_size && (table[0] & 0x0F) == 3;
            if (!(ours && (type == 'P' || type == 'O'))) DBSETMEMFIELDDLL(env, m, "memo text", 9);
        }
        DBAPPENDDLL(env);
        DBUSEDLL(env, "");
    }
    DBTHEENDDLL(&env);
    return 0;
}
