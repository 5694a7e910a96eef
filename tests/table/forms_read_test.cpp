// Reading tables of other DBF forms (FoxPro, Visual FoxPro, dBase II, IV,
// 7) behind VDB_SET_OTHER_FORMS: every cell of the corpus in
// tests/fixtures/forms as dbfread reads it (expected.tsv, written by
// make_corpus.py), the stored type letters, expressions and indexes over
// the shown values, nulls, a missing memo file, production indexes and
// damaged memo files.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/error.h"
#include "table/forms_layout.h"
#include "table_fixture.h"

namespace vdbtest {
namespace {

namespace fs = std::filesystem;

// Opens scratch copies of the corpus tables through the DLL calls and compares what the engine
// shows with a tab-separated list of expected cells or with fixed values. The list is parsed into
// cells and grouped by table, and a prefix on the value picks the way it is compared. The fixture
// turns the other forms on before a test body runs; a test that needs them off does so itself.
// Tests of damage, nulls and flags patch bytes in the copy while the table is closed and then open
// it, so the corpus stays as it is.
const std::string kCorpus = std::string(VDB_SOURCE_DIR) + "/tests/fixtures/forms/";

struct Cell {
    std::string table;
    int recno;
    std::string field;
    std::string value;
};

// Undoes the escapes of the list: backslash with r, n or t becomes the control character, and
// another escaped character stands for itself, so two backslashes give one. A lone backslash at
// the end is kept.
std::string unescape(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    return out;
}

std::vector<Cell> expected_cells() {
    std::vector<Cell> cells;
    // If the file cannot be opened the loop does not run and the result is empty; the count of
    // tables checked by the caller catches that.
    std::ifstream in(kCorpus + "expected.tsv", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream ss(line);
        Cell c;
        std::string recno;
        std::getline(ss, c.table, '\t');
        std::getline(ss, recno, '\t');
        std::getline(ss, c.field, '\t');
        // The value is read to the end of the line and not to the next tab, so a tab inside it
        // would survive. The record number must be numeric, because std::stoi throws on an empty
        // or malformed one.
        std::getline(ss, c.value);
        c.recno = std::stoi(recno);
        c.value = unescape(c.value);
        cells.push_back(c);
    }
    return cells;
}

std::string rtrim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == 0)) s.pop_back();
    return s;
}
std::string trim(std::string s) {
    s = rtrim(s);
    size_t b = s.find_first_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b);
}

// The loop variable is unsigned so that bytes from 0x80 up give an index of 8 to 15; as a negative
// char the shift would index before the digits. Byte 0xF5 gives "f5".
std::string hex(const std::string &s) {
    static const char *d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

class FormsRead : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        DBSETDLL(env_, VDB_SET_OTHER_FORMS, 1);
    }
    // Copies the corpus files of a table (any extension) into the scratch dir.
    std::string copy(const std::string &name) {
        // Matching the stem brings the memo file along with the table. There is no overwrite
        // option, so copy_file throws if the target exists: a table can be copied once per scratch
        // directory unless that is emptied first.
        for (const auto &e : fs::directory_iterator(kCorpus))
            if (e.path().stem() == name) fs::copy_file(e.path(), path(e.path().filename().string()));
        return path(name + ".dbf");
    }
    // Asks for the length with no buffer, then reads into one that is a byte longer, for the
    // terminator. A read that fails gives an empty string, so a test that must tell failure from
    // an empty memo checks the result code itself.
    std::string memo(int16_t f) {
        int32_t n = DBGETFIELDDLL(env_, f, nullptr, 0);
        std::string buf(static_cast<size_t>(n) + 1, '\0');
        int32_t got = DBGETFIELDDLL(env_, f, buf.data(), static_cast<uint32_t>(buf.size()));
        buf.resize(static_cast<size_t>(got < 0 ? 0 : got));
        return buf;
    }
    std::vector<uint8_t> bytes(const std::string &file) { return read_bytes(file); }
    void put(const std::string &file, const std::vector<uint8_t> &b) {
        write_file(file, std::string(b.begin(), b.end()));
    }
};

TEST_F(FormsRead, WithoutTheSettingTheOtherFormsAreRefusedNamingTheVersionByte) {
    DBSETDLL(env_, VDB_SET_OTHER_FORMS, 0);
    EXPECT_EQ(DBGETDLL(env_, VDB_SET_OTHER_FORMS), 0);
    struct Case {
        const char *table;
        const char *detail;
    } cases[] = {{"vfp_types", "version byte is 0x30 (Visual FoxPro); "},
                 {"fp_memo", "version byte is 0xF5 (FoxPro); "},
                 {"db4_memo", "version byte is 0x8B (dBase IV); "},
                 {"db7_types", "version byte is 0x8C (dBase 7); "},
                 {"db2_plain", "version byte is 0x02 (dBase II); "}};
    for (const Case &c : cases) {
        EXPECT_EQ(DBUSEDLL(env_, copy(c.table).c_str()), VDB_ERR_NOT_A_TABLE) << c.table;
        // The error context is shared by later calls, so the detail is copied out before the next
        // table is opened.
        const std::string detail = vdb::error_context().detail;
        EXPECT_NE(detail.find(c.detail), std::string::npos) << detail;
        EXPECT_NE(detail.find("when the host turns on VDB_SET_OTHER_FORMS"), std::string::npos) << detail;
    }
}

TEST_F(FormsRead, EveryCellOfTheCorpusReadsAsDbfreadReadsIt) {
    std::map<std::string, std::vector<Cell>> by_table;
    for (const Cell &c : expected_cells()) by_table[c.table].push_back(c);
    // Without this check an empty or cut list would pass, since the loops below would have nothing
    // to compare.
    ASSERT_EQ(by_table.size(), 5u);
    for (const auto &[table, cells] : by_table) {
        ASSERT_EQ(DBUSEDLL(env_, copy(table).c_str()), 0) << table;
        for (const Cell &c : cells) {
            if (c.field == "_NULLFLAGS") {
                EXPECT_EQ(DBFIELDDLL(env_, c.field.c_str()), -1) << "the null flags stay hidden";
                continue;
            }
            SCOPED_TRACE(table + " #" + std::to_string(c.recno) + " " + c.field);
            ASSERT_EQ(DBGOTODLL(env_, c.recno), 0);
            int16_t f = DBFIELDDLL(env_, c.field.c_str());
            ASSERT_GE(f, 0);
            const char type = static_cast<char>(DBTYPEDLL(env_, f));
            // B is a stored double in the Visual FoxPro table but a memo type in the other forms,
            // so the letter alone does not decide how the cell is read.
            const bool is_memo = type == 'M' || type == 'G' || (type == 'B' && table != "vfp_types");
            std::string got = is_memo ? memo(f) : field(f);
            if (c.value.rfind("text:", 0) == 0) {
                // A memo is compared exactly because its trailing blanks are content, while a
                // character field is padded to its width and loses the padding first.
                EXPECT_EQ(is_memo ? got : rtrim(got), c.value.substr(5));
            } else if (c.value.rfind("hex:", 0) == 0) {
                EXPECT_EQ(hex(got), c.value.substr(4));
            } else if (c.value.rfind("float:", 0) == 0) {
                // Both sides are parsed as doubles, so a different spelling of the same number,
                // such as 2.5e-8 and 2.5e-08, still matches.
                EXPECT_EQ(std::strtod(trim(got).c_str(), nullptr), std::strtod(c.value.c_str() + 6, nullptr)) << got;
            } else {
                EXPECT_EQ(trim(got), c.value);
            }
        }
        DBUSEDLL(env_, "");
    }
}

TEST_F(FormsRead, TypesLettersAndLongNames) {
    ASSERT_EQ(DBUSEDLL(env_, copy("vfp_types").c_str()), 0);
    std::string letters;
    for (int16_t f = 0; f < DBFIELDCOUNTDLL(env_); ++f) letters += static_cast<char>(DBTYPEDLL(env_, f));
    EXPECT_EQ(letters, "CIYTBDLMGNFCI");
    // The width is 10 for the date, 1 for the blank, 8 for the time and 4 for the milliseconds:
    // 23.
    EXPECT_EQ(DBLDLL(env_, DBFIELDDLL(env_, "STAMP")), 23) << "T is shown as 'YYYY-MM-DD HH:MM:SS[.mmm]'";
    ASSERT_EQ(DBUSEDLL(env_, copy("db7_types").c_str()), 0);
    EXPECT_EQ(DBFIELDDLL(env_, "customer_name_long"), 0);
    letters.clear();
    for (int16_t f = 0; f < DBFIELDCOUNTDLL(env_); ++f) letters += static_cast<char>(DBTYPEDLL(env_, f));
    EXPECT_EQ(letters, "CI+O@M");
}

TEST_F(FormsRead, IndexesFiltersAndExpressionsReadTheShownValues) {
    ASSERT_EQ(DBUSEDLL(env_, copy("vfp_types").c_str()), 0);
    ASSERT_EQ(DBINDEXDLL(env_, path("qty.ntx").c_str(), "QTY"), 0);
    std::vector<std::string> order;
    for (DBTOPDLL(env_); !DBEOFDLL(env_); DBSKIPDLL(env_, 1)) order.push_back(trim(field(0)));
    // The order is by signed value: beta is negative, then come 0, 7 and 42. Keys compared as
    // left-aligned text would put 42 before 7.
    EXPECT_EQ(order, (std::vector<std::string>{"beta", "gamma", "delta", "alpha"}));
    EXPECT_EQ(DBFLOATSEEKDLL(env_, 7.0), 0);
    EXPECT_EQ(trim(field(0)), "delta");
    // T reads as its sortable text; Y and B as numbers.
    ASSERT_EQ(DBINDEXDLL(env_, path("stamp.ntx").c_str(), "STAMP"), 0);
    DBTOPDLL(env_);
    EXPECT_EQ(trim(field(0)), "gamma") << "an empty datetime sorts first";
    ASSERT_EQ(DBSETORDERDLL(env_, 0), 0);
    ASSERT_EQ(DBSETFILTEREXPRDLL(env_, "PRICE > 12 .AND. RATIO < 1"), 0);
    order.clear();
    for (DBTOPDLL(env_); !DBEOFDLL(env_); DBSKIPDLL(env_, 1)) order.push_back(trim(field(0)));
    EXPECT_EQ(order, (std::vector<std::string>{"alpha"}));
}

TEST_F(FormsRead, NullFlagsShowNullsAsBlanks) {
    // Record 1 with the null bits of NN (bit 0) and NI (bit 1) set.
    std::string name = copy("vfp_types");
    std::vector<uint8_t> b = bytes(name);
    // Record 1 starts where the header ends. With a header of 500 bytes and records of 100, it
    // fills bytes 500 to 599 and its null flags are bytes 598 and 599.
    const uint16_t header = le16(b, 8), length = le16(b, 10);
    b[header + length - 2] = 0x03;  // _NullFlags is the last field (2 bytes)
    put(name, b);
    ASSERT_EQ(DBUSEDLL(env_, name.c_str()), 0);
    EXPECT_EQ(field(DBFIELDDLL(env_, "NN")), std::string(6, ' '));
    // A null keeps the shown width of its field; 11 characters is the width of -2147483648, the
    // longest 32-bit integer.
    EXPECT_EQ(field(DBFIELDDLL(env_, "NI")), std::string(11, ' '));
    DBGOTODLL(env_, 2);
    EXPECT_EQ(trim(field(DBFIELDDLL(env_, "NI"))), "2147483646");
}

TEST_F(FormsRead, AMissingMemoFileOpensReadOnlyWithEmptyMemos) {
    std::string name = copy("vfp_types");
    fs::remove(path("vfp_types.fpt"));
    ASSERT_EQ(DBUSEDLL(env_, name.c_str()), 0);
    EXPECT_EQ(memo(DBFIELDDLL(env_, "NOTES")), "");
    EXPECT_EQ(trim(field(0)), "alpha");
    EXPECT_EQ(DBREPLACEDLL(env_, 0, "changed"), VDB_ERR_WRITE);
    EXPECT_NE(std::string(vdb::error_context().file_name).find("vfp_types.fpt is missing"), std::string::npos)
        << vdb::error_context().file_name;
    EXPECT_EQ(DBAPPENDDLL(env_), VDB_ERR_WRITE);
    EXPECT_EQ(DBDELETEDLL(env_, 1), VDB_ERR_WRITE);
    DBUSEDLL(env_, "");
    // The refused calls must not have touched the file at all, not even the header.
    EXPECT_EQ(bytes(name), bytes(kCorpus + "vfp_types.dbf"));
}

TEST_F(FormsRead, AProductionIndexFlagOpensForReadingOnly) {
    std::string name = copy("fp_memo");
    std::vector<uint8_t> b = bytes(name);
    // The bit is set with OR so that the other table flags in this byte keep their values.
    b[28] |= 0x01;
    put(name, b);
    ASSERT_EQ(DBUSEDLL(env_, name.c_str()), 0);
    EXPECT_EQ(trim(field(0)), "alpha");
    EXPECT_EQ(DBREPLACEDLL(env_, 0, "x"), VDB_ERR_WRITE);
    EXPECT_NE(std::string(vdb::error_context().file_name).find("production index (CDX)"), std::string::npos);
}

TEST_F(FormsRead, DamagedMemoFilesGiveErrorsNotReadsOutsideTheFile) {
    // An FPT header holds the next free block in bytes 0 to 3 and the block size in bytes 6 and 7,
    // high byte first. So 0, 0, 0, 1 means block 1, which at 64 bytes a block lies inside the
    // 512-byte header. An empty patch marks the case that damages a memo block instead; its table
    // still opens.
    struct Case {
        const char *what;
        size_t at;
        std::vector<uint8_t> patch;
        int16_t open_code;
    } cases[] = {
        {"block size 0", 6, {0, 0}, VDB_ERR_MEMO_READ},
        {"next free inside the header", 0, {0, 0, 0, 1}, VDB_ERR_MEMO_READ},
        {"next free far past the end", 0, {0x7F, 0, 0, 0}, VDB_ERR_MEMO_READ},
        {"a memo length past the end", 0, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DBUSEDLL(env_, "");
        // The directory is emptied because copy() does not overwrite the files of the round
        // before.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::string name = copy("fp_memo");
        std::vector<uint8_t> fpt = bytes(path("fp_memo.fpt"));
        if (c.patch.empty()) {
            // The first memo's length (block 8 with 64-byte blocks, or
            // wherever record 1 points) made huge.
            const uint32_t bs = (fpt[6] << 8) | fpt[7];
            ASSERT_EQ(DBUSEDLL(env_, name.c_str()), 0);
            const char *cell = static_cast<const char *>(DBADLL(env_, 4));
            // The digits are copied out of the engine's cell before the table is closed, as the
            // pointer may not outlive it.
            const uint32_t block = static_cast<uint32_t>(std::stoul(trim(std::string(cell, 10))));
            DBUSEDLL(env_, "");
            // A memo block starts with a four-byte type and a four-byte length, high byte first,
            // so this is the top byte of the length. Block 8 of 64 bytes gives 8 * 64 + 4 = 516,
            // and 0x7F there claims over two billion bytes.
            const size_t at = size_t{block} * bs + 4;
            fpt[at] = 0x7F;
        } else {
            std::copy(c.patch.begin(), c.patch.end(), fpt.begin() + static_cast<long>(c.at));
        }
        put(path("fp_memo.fpt"), fpt);
        int16_t code = DBUSEDLL(env_, name.c_str());
        EXPECT_EQ(code, c.open_code);
        if (code) continue;
        char buf[64];
        // The length of 0 looks like an empty memo; the result code is what tells the two apart.
        EXPECT_EQ(DBGETFIELDDLL(env_, 4, buf, sizeof buf), 0);
        EXPECT_EQ(DBGETRESULTDLL(env_), VDB_ERR_MEMO_READ);
    }
}

TEST_F(FormsRead, ATableOfOurFormWithAnFptMemoReadsItsMemos) {
    std::string name = copy("fp_memo");
    std::vector<uint8_t> b = bytes(name);
    b[0] = 0x83;
    put(name, b);
    DBSETDLL(env_, VDB_SET_OTHER_FORMS, 0);
    EXPECT_EQ(DBUSEDLL(env_, name.c_str()), VDB_ERR_MEMO_OPEN) << "without the setting the DBT is looked for";
    DBSETDLL(env_, VDB_SET_OTHER_FORMS, 1);
    ASSERT_EQ(DBUSEDLL(env_, name.c_str()), 0);
    EXPECT_EQ(DBTYPEDLL(env_, 4), 'M');
    EXPECT_EQ(memo(4), "hello fox memo");
    ASSERT_EQ(DBSETMEMFIELDDLL(env_, 4, "written to the FPT", 18), 0);
    EXPECT_EQ(DBZAPDLL(env_), VDB_ERR_WRITE) << "zap would write a DBT";
    EXPECT_EQ(DBPACKDLL(env_), 0) << "pack leaves the memo file alone";
    DBUSEDLL(env_, "");
    // Opening the table again makes the memo come from the file and not from anything still held
    // in memory.
    ASSERT_EQ(DBUSEDLL(env_, name.c_str()), 0);
    EXPECT_EQ(memo(4), "written to the FPT");
    EXPECT_FALSE(fs::exists(path("fp_memo.dbt")));
}

TEST_F(FormsRead, TextFormsOfSingleValues) {
    EXPECT_EQ(vdb::forms::double_text(0.1), "0.1");
    EXPECT_EQ(vdb::forms::double_text(-1e300), "-1e+300");
    EXPECT_EQ(vdb::forms::currency_text(-1), "-0.0001");
    // The value counts ten-thousandths. The lowest 64-bit integer has no positive counterpart, so
    // a conversion that simply negates it would overflow.
    EXPECT_EQ(vdb::forms::currency_text(INT64_MIN), "-922337203685477.5808");
    // The first number is the Julian day, the second the milliseconds since midnight: 13 * 3600 +
    // 45 * 60 + 7 = 49507 seconds.
    EXPECT_EQ(vdb::forms::datetime_text(2460370, 49507000), "2024-02-29 13:45:07");
    EXPECT_EQ(vdb::forms::datetime_text(2460370, 49507250), "2024-02-29 13:45:07.250");
    int64_t jd = 0, ms = 0;
    // The fraction .25 must be read as 250 milliseconds and not as 25.
    EXPECT_TRUE(vdb::forms::parse_datetime("2024-02-29 13:45:07.25", 22, &jd, &ms));
    EXPECT_EQ(jd, 2460370);
    EXPECT_EQ(ms, 49507250);
    EXPECT_FALSE(vdb::forms::parse_datetime("2023-02-29", 10, &jd, &ms));
}

}  // namespace
}  // namespace vdbtest
