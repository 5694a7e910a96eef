// Reading a Visual FoxPro table with I, Y, T and B fields against our own
// dBase III form of the same data (the same values as text fields), and
// against the physical floor (reading the file's bytes), in one run.
//
//   bench_forms_bench [records] [--keep DIR]
//
// prints one line per measurement and the ratios; with --keep the two
// tables stay in DIR (bench/forms_peers.py times dbfread and python3-dbf on
// them). Default 1,000,000 records.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/environment.h"
#include "table/forms.h"
#include "table/forms_layout.h"
#include "veldadb.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Stores the low byte first whatever the host's byte order: 1000000 (0x000F4240) becomes 40 42 0F
// 00.
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// One record's values before encoding. vfp_record and text_record both start from this, so the two
// tables differ only in form.
struct Row {
    char name[11];
    int32_t qty;
    int64_t price;  // currency, 4 decimals
    uint32_t day, ms;
    double ratio;
};

// Depends on nothing but i, so the same record number gives the same values in both tables and the
// checksums in main can be compared.
Row row(uint32_t i) {
    Row r{};
    std::snprintf(r.name, sizeof r.name, "N%09u", i);
    // The unsigned product wraps modulo 2^32 and the cast makes about half the values negative: i
    // = 1 gives -1640531535, whose 11 characters just fill the QTY N 11 text field.
    r.qty = static_cast<int32_t>(i * 2654435761u);
    // Widened before multiplying so that large record numbers don't overflow 32 bits. Record 0
    // holds -5000000, that is -500.0000.
    r.price = static_cast<int64_t>(i) * 12345 - 5000000;
    r.day = 2451545 + i % 20000;
    r.ms = (i * 7919u) % 86400000u;
    r.ratio = static_cast<double>(i) / 7.0;
    return r;
}

// Appends raw records to a created table file and sets its count.
bool fill(const std::string &name, uint32_t count, uint32_t record_length,
          void (*record)(uint32_t, uint8_t *)) {
    int fd = ::open(name.c_str(), O_RDWR);
    if (fd < 0) return false;
    uint8_t head[12];
    if (::pread(fd, head, sizeof head, 0) != 12) return false;
    // Bytes 8 and 9 hold the header length, low byte first; the first record starts at that
    // offset, so the table must have been created before it is filled.
    const uint32_t header_length = head[8] | (head[9] << 8);
    std::vector<uint8_t> batch;
    const uint32_t per = 4096;
    off_t at = header_length;
    for (uint32_t i = 0; i < count; i += per) {
        // The last batch may be short: 1,000,000 records make 244 batches of 4096 and one of 576.
        uint32_t n = std::min(per, count - i);
        // Refills the batch with blanks each time. text_record relies on it, since it writes only
        // the characters of a value and not the padding.
        batch.assign(size_t{n} * record_length, ' ');
        for (uint32_t k = 0; k < n; ++k) record(i + k, batch.data() + size_t{k} * record_length);
        if (::pwrite(fd, batch.data(), batch.size(), at) != static_cast<ssize_t>(batch.size())) return false;
        at += static_cast<off_t>(batch.size());
    }
    const uint8_t eof = 0x1A;
    uint8_t c[4];
    put32(c, count);
    // The count at offset 4 goes in last, and only if the end marker was written, so the header
    // doesn't announce records that are not there.
    bool ok = ::pwrite(fd, &eof, 1, at) == 1 && ::pwrite(fd, c, 4, 4) == 4;
    ::close(fd);
    return ok;
}

// Offsets follow the field list given to create_table in main: 1 flag + 10 + 4 + 8 + 8 + 8 = 39
// bytes, the record length passed to fill. Change them together.
void vfp_record(uint32_t i, uint8_t *p) {
    Row r = row(i);
    p[0] = ' ';
    std::memcpy(p + 1, r.name, 10);
    put32(p + 11, static_cast<uint32_t>(r.qty));
    put64(p + 15, static_cast<uint64_t>(r.price));
    put32(p + 23, r.day);
    put32(p + 27, r.ms);
    uint64_t b;
    // Copies the bits of the double unchanged, so that put64 can store them low byte first.
    std::memcpy(&b, &r.ratio, 8);
    put64(p + 31, b);
}

// The same row as text: 1 flag + 10 + 11 + 21 + 23 + 24 = 90 bytes, matching the DBCREATEDLL field
// list and the length passed to fill.
void text_record(uint32_t i, uint8_t *p) {
    Row r = row(i);
    p[0] = ' ';
    std::memcpy(p + 1, r.name, 10);
    // Right-aligns s in a field of w bytes; s must not be longer than w, or the copy would start
    // before the field. A QTY of "0" lands at p + 21.
    auto right = [](uint8_t *to, size_t w, const std::string &s) { std::memcpy(to + w - s.size(), s.data(), s.size()); };
    right(p + 11, 11, std::to_string(r.qty));
    right(p + 22, 21, vdb::forms::currency_text(r.price));
    std::string t = vdb::forms::datetime_text(r.day, r.ms);
    std::memcpy(p + 43, t.data(), t.size());
    right(p + 66, 24, vdb::forms::double_text(r.ratio));
}

// Reads every field of every record in natural order; seconds.
double scan(VDBHANDLE env, const std::string &name, uint64_t *checksum) {
    // The clock starts before the table is opened, so opening counts towards the scan time. A
    // failed open returns -1 and leaves the checksum alone.
    auto t = Clock::now();
    if (DBUSEDLL(env, name.c_str()) != 0) return -1;
    char buf[64];
    const int16_t fields = DBFIELDCOUNTDLL(env);
    uint64_t sum = 0;
    // Adds each call's return value and the fourth byte of the buffer, which gives a cheap figure
    // to compare between the two forms.
    for (DBTOPDLL(env); !DBEOFDLL(env); DBSKIPDLL(env, 1))
        for (int16_t f = 0; f < fields; ++f) sum += static_cast<uint64_t>(DBGETFIELDDLL(env, f, buf, sizeof buf)) + buf[3];
    DBUSEDLL(env, "");
    *checksum = sum;
    return seconds_since(t);
}

double floor_read(const std::string &name) {
    auto t = Clock::now();
    int fd = ::open(name.c_str(), O_RDONLY);
    std::vector<uint8_t> buf(1 << 20);
    uint64_t sum = 0;
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) sum += buf[static_cast<size_t>(n) - 1];
    ::close(fd);
    // Uses the sum so that the compiler can't discard the work on the bytes read.
    if (sum == 1) std::printf(" ");
    return seconds_since(t);
}

}  // namespace

int main(int argc, char **argv) {
    uint32_t records = 1000000;
    std::string keep;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc) keep = argv[++i];
        else records = static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10));
    }
    char tmpl[] = "/tmp/vdb_forms_bench_XXXXXX";
    std::string dir = keep.empty() ? (mkdtemp(tmpl) ? tmpl : "/tmp") : keep;
    const std::string vfp = dir + "/vfp.dbf", dbase3 = dir + "/dbase3.dbf";

    VDBHANDLE env = 0;
    DBINITDLL(4, 0, 0, 1, 16, 0, 0, &env);
    DBSETDLL(env, VDB_SET_OTHER_FORMS, 1);
    vdb::Environment *e = vdb::environment_of(env);
    // The VFP table is created through the internal call on the environment behind the handle, the
    // dBase III one through the public API. The || chain stops at the first failure, and both
    // tables exist before either is filled.
    if (vdb::table::forms::create_table(*e, vfp.c_str(), "NAME C 10 QTY I PRICE Y STAMP T RATIO B 3",
                                        vdb::forms::Form::vfp) != 0 ||
        DBCREATEDLL(env, dbase3.c_str(), "NAME C 10 QTY N 11 0 PRICE N 21 4 STAMP C 23 RATIO N 24 3") != 0 ||
        !fill(vfp, records, 39, vfp_record) || !fill(dbase3, records, 90, text_record)) {
        std::fprintf(stderr, "could not write the tables in %s\n", dir.c_str());
        return 1;
    }
    uint64_t c1 = 0, c2 = 0;
    // One warm-up pass each (page cache), then the timed passes.
    scan(env, vfp, &c1);
    scan(env, dbase3, &c2);
    const double t_vfp = scan(env, vfp, &c1);
    const double t_db3 = scan(env, dbase3, &c2);
    // Runs after the scans, so the floor also reads files that have just been through the page
    // cache.
    const double f_vfp = floor_read(vfp), f_db3 = floor_read(dbase3);
    std::printf("records %u, fields read: NAME C, QTY I, PRICE Y, STAMP T, RATIO B (VFP) / C N N C N (dBase III)\n",
                records);
    std::printf("vfp_scan_seconds %.3f (%.0f records/s)\n", t_vfp, records / t_vfp);
    std::printf("dbase3_scan_seconds %.3f (%.0f records/s)\n", t_db3, records / t_db3);
    std::printf("floor_vfp_read_seconds %.4f, floor_dbase3_read_seconds %.4f\n", f_vfp, f_db3);
    // Above 1 means that the VFP form took longer to scan than the text form.
    std::printf("ratio vfp/dbase3 %.2f\n", t_vfp / t_db3);
    std::printf("ratio vfp/floor %.1f, dbase3/floor %.1f\n", t_vfp / f_vfp, t_db3 / f_db3);
    std::printf("checksums %s\n", c1 == c2 ? "equal" : "DIFFER");
    DBTHEENDDLL(&env);
    if (keep.empty()) {
        std::string cmd = "rm -rf '" + dir + "'";
        (void)std::system(cmd.c_str());
    }
    // Exit status 2 tells differing checksums apart from 1, which means the tables could not be
    // written.
    return c1 == c2 ? 0 : 2;
}
