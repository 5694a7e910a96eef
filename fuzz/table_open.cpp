// Opens tables made from the fuzz bytes, in memory and from disk, and works
// on them: damaged input must give errors, never a crash, a hang or an
// out-of-bounds access.
//
// Most inputs are read structure-aware: a valid header and field
// descriptors are built from the first bytes (field count, types, lengths,
// decimals, version byte, a record count that may or may not match), then
// the records (and a memo file when the table has memo fields) take the
// rest, and a few header bytes may be damaged on purpose. That gets past the
// header checks into the record, memo and index code at once. The other
// inputs are opened as raw bytes, as before. Each fuzz worker (process)
// works in a directory of its own.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "veldadb.h"

namespace {

class Bytes {
public:
    Bytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
    size_t left() const { return size_ - at_; }
    const uint8_t *rest() const { return data_ + at_; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

void put16(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

void write_bytes(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

struct Made {
    std::vector<uint8_t> table, memo;
    bool numeric_first = false;
};

// A table built from the bytes: header, descriptors, records, memo file.
Made structured(Bytes &in) {
    Made m;
    static const char kTypes[] = "CNDLMRPO";
    const int fields = 1 + in.next() % 8;
    std::vector<uint8_t> desc;
    uint32_t record_length = 1;
    bool memo = false;
    for (int i = 0; i < fields; ++i) {
        uint8_t d[32] = {};
        std::snprintf(reinterpret_cast<char *>(d), 11, "F%d", i);
        const uint8_t t = in.next(), l = in.next();
        char type = kTypes[t % 8];
        uint8_t length = 1, decimals = 0;
        switch (type) {
        case 'C': length = static_cast<uint8_t>(1 + l % 40); break;
        case 'N':
            length = static_cast<uint8_t>(1 + l % 20);
            decimals = length > 2 ? static_cast<uint8_t>((l >> 5) % (length - 1)) : 0;
            break;
        case 'D': length = 8; break;
        case 'L': length = 1; break;
        case 'R': length = 8; break;
        default: length = 10; memo = true; break;  // M, P, O
        }
        if (t & 0x80) length = l;  // now and then a length the type does not have
        d[11] = static_cast<uint8_t>(type);
        d[16] = length;
        d[17] = decimals;
        desc.insert(desc.end(), d, d + 32);
        record_length += length;
        if (i == 0) m.numeric_first = type == 'N';
    }
    const uint8_t flags = in.next();
    const uint32_t records = in.next() % 24;
    const uint32_t header_length = 32 + 32u * static_cast<uint32_t>(fields) + 1;
    m.table.assign(32, 0);
    m.table[0] = flags & 1 ? 0xF3 : memo ? 0x83 : 0x03;
    m.table[1] = 99;
    m.table[2] = 1;
    m.table[3] = 1;
    // The stated count: right, one too many or too few, or any.
    uint32_t stated = records;
    switch ((flags >> 1) & 3) {
    case 1: stated = records + 1; break;
    case 2: stated = records ? records - 1 : 0; break;
    case 3: stated = static_cast<uint32_t>(in.next()) << 8 | in.next(); break;
    default: break;
    }
    put32(m.table, 4, stated);
    put16(m.table, 8, header_length);
    put16(m.table, 10, record_length);
    m.table.insert(m.table.end(), desc.begin(), desc.end());
    m.table.push_back(0x0D);
    // Records: the deletion flag, then the fields' bytes from the input
    // (digits and blanks where the input byte says so, to reach numbers).
    for (uint32_t r = 0; r < records; ++r) {
        const uint8_t flag = in.next();
        m.table.push_back(flag & 1 ? '*' : ' ');
        for (uint32_t k = 1; k < record_length; ++k) {
            uint8_t b = in.left() ? in.next() : static_cast<uint8_t>(' ');
            if (flag & 2) b = " 0123456789.-"[b % 13];
            m.table.push_back(b);
        }
    }
    if (!(flags & 8)) m.table.push_back(0x1A);
    if (flags & 16) m.table.resize(m.table.size() - in.next() % (m.table.size() / 2 + 1));  // cut off
    if (flags & 32) {
        // A few bytes of the header or descriptors damaged on purpose.
        for (int i = 0; i < 3 && !m.table.empty(); ++i) {
            const size_t at = (static_cast<size_t>(in.next()) << 8 | in.next()) % m.table.size();
            m.table[at] = in.next();
        }
    }
    if (memo) {
        // A memo file: its header (next free block) and then the rest.
        m.memo.assign(512, 0);
        put32(m.memo, 0, 1 + in.next() % 8);
        m.memo.insert(m.memo.end(), in.rest(), in.rest() + in.left());
    }
    return m;
}

void exercise(VDBHANDLE env, const std::string &name, const std::string &index, bool numeric_first) {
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
    if (fields > 0) DBREPLACEDLL(env, 0, numeric_first ? " -3.5" : "fuzz");
    if (fields > 0 && !index.empty() && DBINDEXDLL(env, index.c_str(), "F0") == 0) {
        DBSEEKDLL(env, numeric_first ? "  1" : "f");
        DBSKIPDLL(env, 1);
        DBGOTODLL(env, 1);
        DBREPLACEDLL(env, 0, numeric_first ? "   7" : "zz");
        DBREINDEXDLL(env);
    }
    DBUSEDLL(env, "");
}

const std::string &work_dir() {
    static const std::string dir = [] {
        static char tmpl[] = "/tmp/vdb_fuzz_table_XXXXXX";
        const char *made = mkdtemp(tmpl);
        if (made) std::atexit([] { rmdir(tmpl); });
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string base = work_dir() + "/t";
    const std::string dbf = base + ".dbf", dbt = base + ".dbt", ntx = base + ".ntx";
    VDBHANDLE env = 0;
    if (DBINITDLL(2, 1, 0, 1, 4, 0, 0, &env) != 0 || !env) return 0;
    Made m;
    bool raw = size == 0 || data[0] % 4 == 0;
    if (raw) {
        // The memo file, when the table asks for one, gets the tail of the input.
        m.table.assign(data, data + size);
        m.memo.assign(data + size / 2, data + size);
    } else {
        Bytes in(data + 1, size - 1);
        m = structured(in);
    }
    write_bytes(dbt, m.memo.data(), m.memo.size());
    write_bytes(dbf, m.table.data(), m.table.size());
    exercise(env, "@" + dbf, "", m.numeric_first);
    write_bytes(dbf, m.table.data(), m.table.size());
    exercise(env, dbf, raw ? "" : ntx, m.numeric_first);
    DBTHEENDDLL(&env);
    std::remove(dbf.c_str());
    std::remove(dbt.c_str());
    std::remove(ntx.c_str());
    return 0;
}
