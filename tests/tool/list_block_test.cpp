// `veldadb list` reads a plain natural-order listing in blocks of records
// through the table's descriptor; a filter makes it move record by record
// through the engine. Both must write the same bytes in every form.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "text_codec.h"

namespace {

std::string run_tool(const std::string &dir, const std::string &args) {
    const std::string cmd = "cd '" + dir + "' && '" VDB_TOOL_PATH "' " + args + " </dev/null 2>&1";
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return "popen failed";
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int st = pclose(p);
    out += "\nexit " + std::to_string(WIFEXITED(st) ? WEXITSTATUS(st) : -1);
    return out;
}

// A table of every field kind kept in the record, with values the tool
// shows in different ways (blank, impossible dates, odd logicals, NUL,
// controls, quotes, commas, bytes with no character, doubles that are not
// finite) and every seventh record deleted; more records than one block
// holds, so that the listing crosses blocks.
void write_table(const std::string &path, int count) {
    struct F {
        const char *name;
        char type;
        int length, decimals;
    };
    const std::vector<F> fields = {{"ID", 'N', 6, 0}, {"NAME", 'C', 10, 0}, {"AMT", 'N', 9, 2},
                                   {"FL", 'F', 8, 3}, {"DAY", 'D', 8, 0},  {"OK", 'L', 1, 0},
                                   {"RR", 'R', 8, 2}, {"XX", 'I', 4, 0}};
    int reclen = 1;
    for (const auto &f : fields) reclen += f.length;
    const int hlen = 32 + 32 * static_cast<int>(fields.size()) + 1;
    std::string h(32, '\0');
    h[0] = 0x03, h[1] = 126, h[2] = 1, h[3] = 1;
    for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<char>(static_cast<uint32_t>(count) >> (8 * i));
    h[8] = static_cast<char>(hlen & 0xFF), h[9] = static_cast<char>(hlen >> 8);
    h[10] = static_cast<char>(reclen & 0xFF), h[11] = static_cast<char>(reclen >> 8);
    h[29] = 0x03;  // Windows-1252
    for (const auto &f : fields) {
        std::string d(32, '\0');
        d.replace(0, std::strlen(f.name), f.name);
        d[11] = f.type, d[16] = static_cast<char>(f.length), d[17] = static_cast<char>(f.decimals);
        h += d;
    }
    h += '\x0D';
    static const char *kNames[] = {"plain", "a,b", "say \"hi\"", "  lead", "",
                                   "tab\tcr\r", "\x81\x8D caf\xE9", "back\\sl", "", "line\nfeed"};
    static const char *kDays[] = {"20240229", "20230229", "        ", "00000000", " 2020011", "19991231"};
    static const char kLogicals[] = "TtFfYyNn? x";
    static const double kDoubles[] = {1.5, 0.1, 1e300, -0.0, 123456.789, 1.0 / 3};
    std::ofstream out(path, std::ios::binary);
    out << h;
    for (int i = 0; i < count; ++i) {
        std::string rec(1, i % 7 == 3 ? '*' : ' ');
        char b[32];
        std::snprintf(b, sizeof b, "%6d", i + 1);
        rec += b;
        std::string name = i % 10 == 4 ? std::string("nul\0in", 6) : kNames[i % 10];
        name.resize(10, ' ');
        rec += name;
        if (i % 11 == 5) rec += std::string(9, ' ');
        else if (i % 13 == 6) rec += "*********";
        else std::snprintf(b, sizeof b, "%9.2f", (i % 1000) * 1.25 - 300), rec += b;
        std::snprintf(b, sizeof b, "%8.3f", (i % 97) / 7.0), rec += b;
        rec += kDays[i % 6];
        rec += kLogicals[i % 11];
        double d = kDoubles[i % 6];
        rec.append(reinterpret_cast<const char *>(&d), 8);
        const int32_t v = i * 37 - 5000;
        rec.append(reinterpret_cast<const char *>(&v), 4);
        out << rec;
    }
    out << '\x1A';
}

TEST(ListBlocks, BlockReadsWriteWhatTheEnginesMovesWrite) {
    vdb::test::ScratchDir scratch{"vdblist"};
    ASSERT_TRUE(scratch.ok());
    // 60 bytes a record: 1 MB blocks of 17476 records, so 40000 span three.
    write_table(scratch.path() + "/t.dbf", 40000);
    const char *forms[] = {"", "--csv", "--json", "--jsonl", "--raw", "--csv --raw", "--json --raw",
                           "--deleted", "--csv --deleted --no-recno", "--json --deleted", "--no-recno",
                           "--limit 20000", "--csv --limit 0", "--total AMT,RR,XX", "--csv --fields DAY,NAME"};
    for (const char *form : forms) {
        const std::string blocks = run_tool(scratch.path(), std::string("list t.dbf ") + form);
        const std::string moves = run_tool(scratch.path(), std::string("list t.dbf --filter .T. ") + form);
        ASSERT_GT(blocks.size(), 20u) << form;
        EXPECT_TRUE(blocks == moves) << "list " << form << " differs from the same list through the engine's moves";
    }
}

TEST(ListBlocks, DisplayWidthOfAsciiCountsNulAsNone) {
    // The quick count of ASCII text agrees with the character walk.
    for (int b = 0; b < 128; ++b) {
        const std::string s = std::string(1, static_cast<char>(b)) + "ab";
        size_t walked = 0;
        for (size_t w : vdbtool::display_widths(s)) walked += w;
        EXPECT_EQ(vdbtool::display_width(s), walked) << "byte " << b;
    }
    EXPECT_EQ(vdbtool::display_width(std::string("\0\0x", 3)), 1u);
}

}  // namespace
