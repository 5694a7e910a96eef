// Creating and opening tables: the file layout, the field-list parser,
// name resolution and damaged headers.
#include <cstring>
#include <ctime>

#include "table_fixture.h"

using namespace vdbtest;

namespace {

// Checks table files from two sides. Some tests create tables through the library and compare the
// raw bytes on disk; others write hand-built images and check whether the library opens them and
// what it makes of their headers. The rest follow areas, aliases, the path list, in-memory tables
// and push and pop. The fixture's default options apply, so tables are opened exclusively and
// deleted records are not skipped. Tests that edit a file by hand do so while it is closed.
class OpenTest : public TableTest {};

TEST_F(OpenTest, CreateWritesTheHeaderByteForByte) {
    ASSERT_EQ(DBCREATEDLL(env_, path("people").c_str(), "NAME C 20 AGE N 3 0 BIRTH D"), 0);
    std::vector<uint8_t> b = read_bytes(path("people.dbf"));
    // A 32-byte header, three 32-byte descriptors, then the 0x0D terminator and the 0x1A end
    // marker: 130 bytes.
    ASSERT_EQ(b.size(), 32u + 3 * 32 + 2);
    EXPECT_EQ(b[0], 0x03);
    std::time_t now = std::time(nullptr);
    std::tm lt{};
    localtime_r(&now, &lt);
    EXPECT_EQ(b[1], lt.tm_year);  // years since 1900, as readers of the format expect
    EXPECT_EQ(b[2], lt.tm_mon + 1);
    EXPECT_EQ(b[3], lt.tm_mday);
    EXPECT_EQ(le32(b, 4), 0u);
    // The header length is 129: it counts the terminator at offset 128 but not the end marker at
    // 129, where the first record will go.
    EXPECT_EQ(le16(b, 8), 32 * 3 + 33);
    EXPECT_EQ(le16(b, 10), 32);  // 1 + 20 + 3 + 8
    for (size_t i = 12; i < 32; ++i) EXPECT_EQ(b[i], 0) << i;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&b[32])), "NAME");
    EXPECT_EQ(b[32 + 11], 'C');
    EXPECT_EQ(b[32 + 16], 20);
    EXPECT_EQ(b[64 + 11], 'N');
    EXPECT_EQ(b[64 + 16], 3);
    EXPECT_EQ(b[64 + 17], 0);
    EXPECT_EQ(b[96 + 11], 'D');
    EXPECT_EQ(b[96 + 16], 8);
    EXPECT_EQ(b[128], 0x0D);
    EXPECT_EQ(b[129], 0x1A);
}

TEST_F(OpenTest, MemoTableGetsVersion83AndAnEmptyMemoFile) {
    ASSERT_EQ(DBCREATEDLL(env_, path("notes.dbf").c_str(), "ID N 4 NOTE M PIC P OBJ O"), 0);
    std::vector<uint8_t> b = read_bytes(path("notes.dbf"));
    EXPECT_EQ(b[0], 0x83);
    // The flag byte, 4 for ID, and 10 for each of the M, P and O fields, which hold their width
    // without one being given.
    EXPECT_EQ(le16(b, 10), 1 + 4 + 30);
    std::vector<uint8_t> m = read_bytes(path("notes.dbt"));
    // One 512-byte header block and an end marker. The number at offset 0 is the next free block,
    // 1 because only the header block exists.
    ASSERT_EQ(m.size(), 513u);
    EXPECT_EQ(le32(m, 0), 1u);
    for (size_t i = 4; i < 512; ++i) ASSERT_EQ(m[i], 0) << i;
    EXPECT_EQ(m[512], 0x1A);
    ASSERT_EQ(DBUSEDLL(env_, path("notes").c_str()), 0);
    EXPECT_EQ(DBFIELDCOUNTDLL(env_), 4);
}

struct FieldListCase {
    const char *list;
    int16_t code;
    int16_t record_length;  // when created
};

TEST_F(OpenTest, FieldListParser) {
    // A number needs two places more than its decimals: 10 8 passes, while 10 9 and 2 1 fail. Type
    // letters and names may be lower case, and a newline separates like a blank. L takes 1 byte
    // and R takes 8 without a width. A name with no type after it is a name error, but a list of
    // blanks alone has no fields.
    const FieldListCase cases[] = {
        {"NAME C 20 AGE N 3 0 BIRTH D", 0, 32},
        {"a c 5\nb n 10 8\nc l", 0, 1 + 5 + 10 + 1},
        {"AMOUNT N 10 8", 0, 11},
        {"AMOUNT N 10 9", VDB_ERR_FIELD_SIZE, 0},
        {"X N 1 7", 0, 2},       // decimals compared unsigned: length 1 takes any
        {"X N 2 1", VDB_ERR_FIELD_SIZE, 0},
        {"X Q", VDB_ERR_FIELD_TYPE, 0},
        {"X C 0", VDB_ERR_FIELD_SIZE, 0},
        {"X C 256", VDB_ERR_FIELD_SIZE, 0},
        {"X C 255 Y R", 0, 1 + 255 + 8},
        {"ABCDEFGHIJC 3", 0, 4},  // 11th character is the type letter
        {"NAME", VDB_ERR_FIELD_NAME, 0},
        {"NAME C 5 LAST", VDB_ERR_FIELD_NAME, 0},
        {"", VDB_ERR_NO_FIELDS, 0},
        {"  \n ", VDB_ERR_NO_FIELDS, 0},
    };
    int i = 0;
    for (const FieldListCase &c : cases) {
        // Each case gets its own file, so none creates over the table an earlier case left open.
        std::string name = path("t" + std::to_string(i++));
        SCOPED_TRACE(c.list);
        EXPECT_EQ(DBCREATEDLL(env_, name.c_str(), c.list), c.code);
        EXPECT_EQ(DBGETRESULTDLL(env_), c.code);
        if (c.code == 0) {
            ASSERT_EQ(DBUSEDLL(env_, name.c_str()), 0);
            EXPECT_EQ(DBRECSIZEDLL(env_), c.record_length);
        }
    }
    // The record length of 4 in the table above does not show where the name ended; reading the
    // name back does.
    ASSERT_EQ(DBCREATEDLL(env_, path("up").c_str(), "ABCDEFGHIJC 3"), 0);
    ASSERT_EQ(DBUSEDLL(env_, path("up").c_str()), 0);
    char name[VDB_FIELD_NAME_BUFFER];
    DBFIELDNAMEDLL(env_, 0, name);
    EXPECT_STREQ(name, "ABCDEFGHIJ");
}

TEST_F(OpenTest, CreateInMissingDirectoryFails) {
    EXPECT_EQ(DBCREATEDLL(env_, path("nodir/x").c_str(), "A C 1"), VDB_ERR_CREATE);
    EXPECT_EQ(DBCREATEDLL(env_, "", "A C 1"), VDB_ERR_CREATE);  // would only make ".dbf"
}

TEST_F(OpenTest, NamesAliasesAndClosing) {
    ASSERT_EQ(DBCREATEDLL(env_, path("CUSTOMERS.DBF").c_str(), "A C 1"), 0);
    ASSERT_EQ(DBUSEDLL(env_, path("CUSTOMERS.DBF").c_str()), 0);
    char alias[VDB_ALIAS_BUFFER];
    DBGETALIASDLL(env_, alias);
    EXPECT_STREQ(alias, "CUSTOMERS");
    // The alias is stored in upper case and cut from 40 characters to 32.
    EXPECT_EQ(DBSETALIASDLL(env_, "a_very_long_alias_of_forty_characters___"), 0);
    DBGETALIASDLL(env_, alias);
    EXPECT_STREQ(alias, "A_VERY_LONG_ALIAS_OF_FORTY_CHARA");

    // A dot in a directory name does not count as an extension.
    ASSERT_EQ(mkdir(path("DIR.X").c_str(), 0755), 0);
    ASSERT_EQ(DBCREATEDLL(env_, path("DIR.X/FILE").c_str(), "A C 1"), 0);
    EXPECT_EQ(read_bytes(path("DIR.X/FILE.dbf")).size(), 66u);
    // Opening in another area leaves CUSTOMERS open in the first one, hence the count of 2.
    DBSELECTDLL(env_, 3);
    ASSERT_EQ(DBUSEDLL(env_, path("DIR.X/FILE").c_str()), 0);
    EXPECT_EQ(DBFILESOPENEDDLL(env_), 2);

    // DBCLOSEDLL closes every area and keeps the selection.
    EXPECT_EQ(DBCLOSEDLL(env_), 0);
    EXPECT_EQ(DBFILESOPENEDDLL(env_), 0);
    EXPECT_EQ(DBAREADLL(env_), 3);
    // 0 is also the number reported at the beginning of a table, so the result code is what tells
    // that no table is open.
    EXPECT_EQ(DBRECNODLL(env_), 0);
    EXPECT_EQ(DBGETRESULTDLL(env_), VDB_ERR_NO_TABLE);

    // An empty name only closes.
    ASSERT_EQ(DBUSEDLL(env_, path("CUSTOMERS.DBF").c_str()), 0);
    EXPECT_EQ(DBUSEDLL(env_, ""), 0);
    EXPECT_EQ(DBAREAACTIVEDLL(env_, 3), 0);
}

TEST_F(OpenTest, PathListReplacesTheWholeName) {
    ASSERT_EQ(DBCREATEDLL(env_, path("real").c_str(), "A C 1"), 0);
    ASSERT_EQ(DBSETPATHDLL(env_, "ORDERS.DBF", path("real.dbf").c_str()), 0);
    ASSERT_EQ(DBUSEDLL(env_, "orders"), 0);  // ".dbf" added, then looked up ignoring case
    char name[VDB_NAME_BUFFER];
    DBNAMEDLL(env_, name);
    // DBNAMEDLL cuts a long name to fit the buffer, and the scratch directory can make this path
    // long, so the expected text is cut the same way.
    EXPECT_EQ(std::string(name), path("real.dbf").substr(0, VDB_NAME_BUFFER - 1));
    // Creating goes through the list too.
    ASSERT_EQ(DBSETPATHDLL(env_, "new.dbf", path("made.dbf").c_str()), 0);
    // NEW gets its extension first and then matches new.dbf ignoring case, so the file made is
    // made.dbf.
    ASSERT_EQ(DBCREATEDLL(env_, "NEW", "A C 1"), 0);
    EXPECT_EQ(read_bytes(path("made.dbf")).size(), 66u);
}

TEST_F(OpenTest, EmptyTableStandsAtBothEnds) {
    create_and_use("empty", "A C 3");
    EXPECT_EQ(DBEOFDLL(env_), 1);
    EXPECT_EQ(DBBOFDLL(env_), 1);
    EXPECT_EQ(DBRECCOUNTDLL(env_), 0);
    // The first record starts right after the header: 32 + 32 + 1.
    EXPECT_EQ(DBFIRSTRECDLL(env_), 65);
    // The record buffer is the flag byte plus the three bytes of the field, all blank when there
    // is no record.
    EXPECT_EQ(std::string(DBBUFFERADLL(env_), 4), "    ");
    EXPECT_GE(DBHANDLEDLL(env_), 0);
}

// Builds a DBF image with the given header fields and descriptors.
std::vector<uint8_t> image(uint8_t version, uint16_t header_length, uint16_t record_length,
                           uint32_t count, const std::vector<std::pair<char, uint8_t>> &fields,
                           size_t total = 0) {
    // The lengths and count are stored as given, even when they contradict the descriptors, which
    // is how the damaged files are made. One field gives 65 bytes, with the terminator last at
    // offset 64.
    std::vector<uint8_t> b(32 + 32 * fields.size() + 1, 0);
    b[0] = version;
    // Only the low byte of the count is stored, so count must stay below 256.
    b[4] = static_cast<uint8_t>(count);
    b[8] = static_cast<uint8_t>(header_length);
    b[9] = static_cast<uint8_t>(header_length >> 8);
    b[10] = static_cast<uint8_t>(record_length);
    b[11] = static_cast<uint8_t>(record_length >> 8);
    for (size_t i = 0; i < fields.size(); ++i) {
        b[32 + 32 * i] = static_cast<uint8_t>('A' + i);
        b[32 + 32 * i + 11] = static_cast<uint8_t>(fields[i].first);
        b[32 + 32 * i + 16] = fields[i].second;
    }
    b.back() = 0x0D;
    if (total > b.size()) b.resize(total, ' ');
    if (total && total < b.size()) b.resize(total);
    return b;
}

struct DamageCase {
    const char *what;
    std::vector<uint8_t> bytes;
    int16_t code;
};

TEST_F(OpenTest, DamagedHeadersGiveErrors) {
    // A header length of 97 promises two descriptors, (97 - 33) / 32, but the image holds one. The
    // 0x83 image is sound in itself, with 1 + 10 bytes a record, and fails only because no .dbt
    // lies beside it. A count of 5 without any records is no error.
    const DamageCase cases[] = {
        {"version 0x04", image(0x04, 65, 4, 0, {{'C', 3}}), VDB_ERR_NOT_A_TABLE},
        {"version 0xF3 opens", image(0xF3, 65, 4, 0, {{'C', 3}}), 0},
        {"version 0x83 without memo file", image(0x83, 65, 11, 0, {{'M', 10}}), VDB_ERR_MEMO_OPEN},
        {"short header", std::vector<uint8_t>(20, 3), VDB_ERR_STRUCTURE},
        {"empty file", {}, VDB_ERR_STRUCTURE},
        {"descriptors cut short", image(0x03, 97, 4, 0, {{'C', 3}}), VDB_ERR_STRUCTURE},
        {"header length below 33", image(0x03, 10, 4, 0, {{'C', 3}}), VDB_ERR_STRUCTURE},
        {"field beyond the record", image(0x03, 65, 2, 0, {{'C', 30}}), VDB_ERR_STRUCTURE},
        {"zero record length", image(0x03, 65, 0, 0, {{'C', 3}}), VDB_ERR_STRUCTURE},
        {"count beyond the file", image(0x03, 65, 4, 5, {{'C', 3}}), 0},
    };
    for (const DamageCase &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path("bad.dbf"), c.bytes);
        EXPECT_EQ(DBUSEDLL(env_, path("bad.dbf").c_str()), c.code);
        if (c.code == 0 || c.code == VDB_ERR_READ) {
            EXPECT_EQ(DBAREAACTIVEDLL(env_, 0), 1);
        } else {
            // A refused file must leave the area free, not half open.
            EXPECT_EQ(DBAREAACTIVEDLL(env_, 0), 0);
        }
        // Closes the table so that the next case can rewrite bad.dbf while it is not in use.
        DBUSEDLL(env_, "");
    }
    EXPECT_EQ(DBUSEDLL(env_, path("missing.dbf").c_str()), VDB_ERR_OPEN);
}

TEST_F(OpenTest, ACountBeyondTheFileIsCutToTheRecordsPresent) {
    // The header claims 200 records, the file holds 2 and a partial third:
    // appending must go right after them, not 200 records out.
    std::vector<uint8_t> b = image(0x03, 65, 4, 200, {{'C', 3}});
    // This makes 65 + 4 + 4 + 3 = 76 bytes, and the 11 after the header hold two whole records of
    // 4.
    for (const char *rec : {" one", " two", " th"}) b.insert(b.end(), rec, rec + std::strlen(rec));
    write_file(path("cut.dbf"), b);
    ASSERT_EQ(DBUSEDLL(env_, path("cut").c_str()), 0);
    EXPECT_EQ(DBRECCOUNTDLL(env_), 2);
    ASSERT_EQ(DBBOTTOMDLL(env_), 0);
    EXPECT_EQ(field(0), "two");
    ASSERT_EQ(DBAPPENDDLL(env_), 0);
    EXPECT_EQ(DBRECNODLL(env_), 3);
    ASSERT_EQ(DBREPLACEDLL(env_, 0, "new"), 0);
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    std::vector<uint8_t> after = read_bytes(path("cut.dbf"));
    // Three records end at 77, one byte more if an end marker follows. A record placed by the
    // claimed count would start at 65 + 4 * 200 = 865.
    EXPECT_LE(after.size(), 65u + 4 * 3 + 1);
    EXPECT_EQ(le32(after, 4), 3u);
}

TEST_F(OpenTest, HeaderLengthDecidesTheFieldCount) {
    // Header length 65 gives one field even though two descriptors follow.
    std::vector<uint8_t> b = image(0x03, 65, 6, 1, {{'C', 3}, {'C', 2}});
    // The image is 97 bytes long. Cutting it to 65 drops the second descriptor, whose first byte
    // becomes the terminator, and records start where the header length says.
    b.resize(65);
    b[64] = 0x0D;
    const char rec[] = " abc";
    // The 4 leaves out the literal's closing zero. With the two bytes added next, the record has
    // the 6 bytes its header states, of which the field covers only the first 4.
    b.insert(b.end(), rec, rec + 4);
    b.insert(b.end(), {'x', 'y'});
    write_file(path("two.dbf"), b);
    ASSERT_EQ(DBUSEDLL(env_, path("two").c_str()), 0);
    EXPECT_EQ(DBFIELDCOUNTDLL(env_), 1);
    EXPECT_EQ(DBRECSIZEDLL(env_), 6);
    EXPECT_EQ(field(0), "abc");
}

TEST_F(OpenTest, CopyStructureKeepsHeaderAndEmptiesTheTable) {
    create_and_use("src", "A C 2 N N 5 2 M M");
    append({"xy", "1.50"});
    ASSERT_EQ(DBRESETDLL(env_), 0);
    std::vector<uint8_t> src = read_bytes(path("src.dbf"));
    src[1] = 99;  // an old creation date must be copied as it is
    src[2] = 1;
    src[3] = 2;
    // The table must be closed before its file is rewritten and opened again, so that the copy is
    // made from the changed header.
    DBUSEDLL(env_, "");
    write_file(path("src.dbf"), src);
    ASSERT_EQ(DBUSEDLL(env_, path("src").c_str()), 0);
    ASSERT_EQ(DBCOPYSTRUCTDLL(env_, path("copy").c_str()), 0);
    std::vector<uint8_t> copy = read_bytes(path("copy.dbf"));
    uint16_t header = le16(src, 8);
    ASSERT_EQ(copy.size(), header + 1u);
    EXPECT_EQ(copy[header], 0x1A);
    EXPECT_EQ(le32(copy, 4), 0u);
    // Bytes 4 to 7 are left out of the comparison because they hold the record count, 1 in the
    // source and 0 in the copy.
    EXPECT_TRUE(std::equal(copy.begin(), copy.begin() + 4, src.begin()));
    EXPECT_TRUE(std::equal(copy.begin() + 8, copy.begin() + header, src.begin() + 8));
    EXPECT_EQ(read_bytes(path("copy.dbt")).size(), 513u);
}

TEST_F(OpenTest, InMemoryTableIsWrittenBackAtClose) {
    ASSERT_EQ(DBCREATEDLL(env_, path("mem").c_str(), "A C 4"), 0);
    // The leading @ opens the table in memory; the file changes only when the table is closed.
    std::string at = "@" + path("mem.dbf");
    ASSERT_EQ(DBUSEDLL(env_, at.c_str()), 0);
    append({"abcd"});
    append({"efgh"});
    EXPECT_EQ(read_bytes(path("mem.dbf")).size(), 66u);  // nothing on disk yet
    ASSERT_EQ(DBUSEDLL(env_, ""), 0);
    std::vector<uint8_t> b = read_bytes(path("mem.dbf"));
    // The appends overwrote the end marker and do not write a new one.
    ASSERT_EQ(b.size(), 65u + 2 * 5);
    EXPECT_EQ(le32(b, 4), 2u);
    EXPECT_EQ(std::string(b.begin() + 65, b.end()), " abcd efgh");
}

TEST_F(OpenTest, CloseReportsAFailureOfAnyArea) {
    // An in-memory table whose disk file vanished cannot be written back.
    ASSERT_EQ(DBCREATEDLL(env_, path("gone").c_str(), "A C 4"), 0);
    ASSERT_EQ(DBUSEDLL(env_, ("@" + path("gone.dbf")).c_str()), 0);
    append({"lost"});
    ASSERT_EQ(std::remove(path("gone.dbf").c_str()), 0);
    // Another area is selected so that opening the next table does not close the one that will
    // fail.
    DBSELECTDLL(env_, 1);
    create_and_use("fine", "A C 1");
    // The error of one area is reported although the other closes normally, and both areas end up
    // free.
    EXPECT_EQ(DBCLOSEDLL(env_), VDB_ERR_WRITE);
    EXPECT_EQ(DBFILESOPENEDDLL(env_), 0);
}

TEST_F(OpenTest, PushAndPopKeepTheAreaState) {
    create_and_use("pp", "A C 2");
    append({"r1"});
    append({"r2"});
    append({"r3"});
    ASSERT_EQ(DBGOTODLL(env_, 2), 0);
    // Push takes the table out of its area, which becomes free, and returns a handle that pop uses
    // to bring back the table with its position.
    VDBHANDLE saved = DBPUSHDLL(env_);
    ASSERT_NE(saved, 0u);
    EXPECT_EQ(DBAREAACTIVEDLL(env_, 0), 0);
    EXPECT_EQ(DBPUSHDLL(env_), 0u);  // a free area
    // The pushed table's records reached the file.
    std::vector<uint8_t> b = read_bytes(path("pp.dbf"));
    EXPECT_EQ(le32(b, 4), 3u);
    ASSERT_EQ(DBPOPDLL(env_, saved), 0);
    EXPECT_EQ(DBRECNODLL(env_), 2);
    EXPECT_EQ(field(0), "r2");
    EXPECT_EQ(DBPOPDLL(env_, 0), 0);  // just closes
    EXPECT_EQ(DBAREAACTIVEDLL(env_, 0), 0);
}

}  // namespace
