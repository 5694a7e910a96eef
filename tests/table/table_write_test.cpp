// Appends, inserts, deletes and recalls, lazy writing, commit and the cipher.
#include <cstdio>
#include <cstring>
#include <string>

#include "support/scratch_dir.h"
#include "table_fixture.h"

using namespace vdbtest;

namespace {

class WriteTest : public TableTest {
protected:
    // The records of the file as stored: deletion flag and fields.
    std::vector<std::string> stored_records(const std::string &name, size_t record_length) {
        std::vector<uint8_t> b = read_bytes(path(name));
        std::vector<std::string> out;
        size_t header = le16(b, 8);
        for (size_t at = header; at + record_length <= b.size(); at += record_length)
            out.emplace_back(b.begin() + static_cast<long>(at),
                             b.begin() + static_cast<long>(at + record_length));
        return out;
    }
};

TEST_F(WriteTest, AppendIsBlankAndWrittenLazily) {
    create_and_use("a.dbf", "A C 3 B N 4 1");
    ASSERT_EQ(DBAPPENDDLL(env_), 0);
    EXPECT_EQ(DBRECNODLL(env_), 1);
    EXPECT_EQ(DBEOFDLL(env_), 0);
    EXPECT_EQ(std::string(DBBUFFERADLL(env_), 8), "        ");
    EXPECT_EQ(DBRECCOUNTDLL(env_), 1);  // counts it and writes it back
    ASSERT_EQ(DBREPLACEDLL(env_, 0, "abc"), 0);
    ASSERT_EQ(DBAPPENDDLL(env_), 0);     // writes record 1 back first
    ASSERT_EQ(DBREPLACEDLL(env_, 1, "12.5"), 0);
    std::vector<uint8_t> before = read_bytes(path("a.dbf"));
    EXPECT_EQ(le32(before, 4), 0u);      // header count still the old one
    EXPECT_EQ(stored_records("a.dbf", 8).size(), 1u);
    ASSERT_EQ(DBRESETDLL(env_), 0);
    std::vector<uint8_t> after = read_bytes(path("a.dbf"));
    EXPECT_EQ(le32(after, 4), 2u);
    EXPECT_EQ(stored_records("a.dbf", 8), (std::vector<std::string>{" abc    ", "    12.5"}));
}

TEST_F(WriteTest, InsertsTakeTheWorkBufferOrBufferA) {
    create_and_use("i.dbf", "A C 4");
    std::memcpy(DBWRKBUFFERADLL(env_), " wrk ", 5);
    ASSERT_EQ(DBINSERTDLL(env_), 0);
    EXPECT_EQ(field(0), "wrk ");
    ASSERT_EQ(DBSKIPDLL(env_, 0), 0);  // writes the pending record back
    std::memcpy(DBBUFFERADLL(env_), " bufA", 5);
    ASSERT_EQ(DBINSERTRECORDDLL(env_), 0);
    EXPECT_EQ(DBRECNODLL(env_), 2);
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    EXPECT_EQ(stored_records("i.dbf", 5), (std::vector<std::string>{" wrk ", " bufA"}));
}

TEST_F(WriteTest, NoActiveRecord) {
    create_and_use("n.dbf", "A C 1");
    EXPECT_EQ(DBREPLACEDLL(env_, 0, "x"), VDB_ERR_NO_RECORD);
    EXPECT_EQ(DBDELETEDLL(env_, 1), VDB_ERR_NO_RECORD);
    EXPECT_EQ(DBUPDATEBUFFERDLL(env_), VDB_ERR_NO_RECORD);
    EXPECT_EQ(DBSETFIELDDLL(env_, 0, "x"), VDB_ERR_NO_RECORD);
    EXPECT_EQ(DBDELETEDDLL(env_), 0);
}

TEST_F(WriteTest, DeleteAndRecallCounts) {
    create_and_use("d.dbf", "A C 1");
    for (const char *v : {"1", "2", "3", "4"}) append({v});
    struct Case {
        int start;
        int16_t count;
        bool del;
        const char *flags;  // deletion flags of records 1-4 afterwards
        bool at_end;
    };
    const Case cases[] = {
        {3, 3, true, "  **", true},    // second-last with 3: the last two, then the end
        {1, 0, true, "  **", false},   // 0 does nothing
        {1, 1, true, "* **", false},   // 1 marks only the current record
        {1, -1, false, "    ", true},  // -1: every record to the end
        {2, 2, true, " ** ", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        ASSERT_EQ(DBGOTODLL(env_, c.start), 0);
        EXPECT_EQ(c.del ? DBDELETEDLL(env_, c.count) : DBRECALLDLL(env_, c.count), 0);
        EXPECT_EQ(DBEOFDLL(env_), c.at_end ? 1 : 0);
        std::string flags;
        for (int r = 1; r <= 4; ++r) {
            ASSERT_EQ(DBGOTODLL(env_, r), 0);
            flags += DBDELETEDDLL(env_) ? '*' : ' ';
        }
        EXPECT_EQ(flags, c.flags);
    }
    // The file holds the flags after a commit.
    ASSERT_EQ(DBRESETDLL(env_), 0);
    std::vector<std::string> recs = stored_records("d.dbf", 2);
    EXPECT_EQ(recs, (std::vector<std::string>{" 1", "*2", "*3", " 4"}));
}

TEST_F(WriteTest, CommitAfterWriteWritesAtOnce) {
    create_and_use("c.dbf", "A C 2");
    EXPECT_EQ(DBSETDLL(env_, VDB_SET_COMMIT_AFTER_WRITE, 1), 0);
    EXPECT_EQ(DBGETDLL(env_, VDB_SET_COMMIT_AFTER_WRITE), 1);
    ASSERT_EQ(DBINSERTRECORDDLL(env_), 0);
    ASSERT_EQ(DBREPLACEDLL(env_, 0, "ok"), 0);
    EXPECT_EQ(stored_records("c.dbf", 3), std::vector<std::string>{" ok"});
    EXPECT_EQ(le32(read_bytes(path("c.dbf")), 4), 1u);
}

TEST_F(WriteTest, PasswordEnciphersRecordsInTheFile) {
    DBSETPASSWORDDLL(env_, "secret");
    create_and_use("p.dbf", "A C 5");
    append({"hello"});
    ASSERT_EQ(DBDELETEDLL(env_, 1), 0);
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    std::vector<std::string> recs = stored_records("p.dbf", 6);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_NE(recs[0], "*hello");
    // The same bytes under the same password always give the same file bytes.
    std::string expected = "*hello";
    CRIPTOGRAPH("secret", expected.data(), 6, 0);
    EXPECT_EQ(recs[0], expected);
    ASSERT_EQ(DBUSEDLL(env_, path("p.dbf").c_str()), 0);
    EXPECT_EQ(field(0), "hello");
    EXPECT_EQ(DBDELETEDDLL(env_), 1);
    char current[VDB_PASSWORD_BUFFER];
    DBGETCURPASSWORDDLL(env_, current);
    EXPECT_STREQ(current, "secret");
    // Without the password the records come back unreadable.
    DBSETPASSWORDDLL(env_, "");
    ASSERT_EQ(DBUSEDLL(env_, path("p.dbf").c_str()), 0);
    EXPECT_NE(field(0), "hello");
}

// Long scans are served from records read ahead in blocks: a ciphered
// table's records come back deciphered whichever block they are in, and a
// filter sees them the same way.
TEST_F(WriteTest, LongScanOfACipheredTableReadsEveryRecord) {
    DBSETPASSWORDDLL(env_, "secret");
    create_and_use("lp.dbf", "N C 5");
    const int count = 3000;
    for (int i = 1; i <= count; ++i) append({std::to_string(i)});
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    ASSERT_EQ(DBUSEDLL(env_, path("lp.dbf").c_str()), 0);
    int seen = 0;
    for (DBTOPDLL(env_); !DBEOFDLL(env_); DBSKIPDLL(env_, 1)) {
        ++seen;
        ASSERT_EQ(field(0), std::to_string(seen) + std::string(5 - std::to_string(seen).size(), ' '));
    }
    EXPECT_EQ(seen, count);
    ASSERT_EQ(DBSETFILTEREXPRDLL(env_, "N = '1234 '"), 0);
    seen = 0;
    for (DBTOPDLL(env_); !DBEOFDLL(env_); DBSKIPDLL(env_, 1)) ++seen;
    EXPECT_EQ(seen, 1);
}

TEST(Cipher, RoundTripsAndDependsOnKeyPosition) {
    unsigned char all[256];
    for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
    struct Case {
        const char *key;
        int32_t start;
    };
    for (const Case &c : {Case{"k", 0}, Case{"longer key", 3}, Case{"ab", -1}, Case{"xyz", 70000}}) {
        SCOPED_TRACE(c.key);
        std::vector<char> buf(all, all + 256);
        CRIPTOGRAPH(c.key, buf.data(), 256, c.start);
        EXPECT_NE(std::memcmp(buf.data(), all, 256), 0);
        DECRIPTOGRAPH(c.key, buf.data(), 256, c.start);
        EXPECT_EQ(std::memcmp(buf.data(), all, 256), 0);
    }
    // The key position shifts with start.
    char a[4] = {1, 1, 1, 1}, b[4] = {1, 1, 1, 1};
    CRIPTOGRAPH("abcd", a, 4, 0);
    CRIPTOGRAPH("abcd", b, 4, 1);
    EXPECT_EQ(a[1], b[0]);
    // The substitution is a permutation: distinct bytes stay distinct.
    std::vector<char> s(all, all + 256);
    CRIPTOGRAPH("\x01", s.data(), 256, 0);
    std::sort(s.begin(), s.end());
    EXPECT_EQ(std::unique(s.begin(), s.end()), s.end());
}

TEST_F(WriteTest, SqlOnlyRefusalsDoNotTouchDbfAreas) {
    create_and_use("r.dbf", "A C 1");
    append({"x"});
    EXPECT_EQ(DBRECALLDLL(env_, 1), 0);
    EXPECT_EQ(DBCOPYSTRUCTDLL(env_, path("r2").c_str()), 0);
    DBSELECTDLL(env_, 4);
    EXPECT_EQ(DBRESETDLL(env_), 0);  // a free area commits nothing, no error
    EXPECT_EQ(DBAPPENDDLL(env_), VDB_ERR_NO_TABLE);
}

}  // namespace

namespace {

// With decimal comma, buffers hold numbers in the locale form and the file
// in point form, whatever the write does to the buffer on its way.
class DecimalCommaTest : public WriteTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(profile_scratch_.ok());
        profile_dir_ = profile_scratch_.path();
        write_text(profile_dir_ + "/win.ini", "[intl]\nsDecimal=,\nsThousand=.\n");
        VDBSETPROFILE((profile_dir_ + "/win.ini").c_str());
        DBLOADPROFILEVALUES();
        WriteTest::SetUp();
        DBTHEENDDLL(&env_);
        DBINITDLL(4, 0, 1, 1, 8, 0, 0, &env_);
    }
    void TearDown() override {
        WriteTest::TearDown();
        write_text(profile_dir_ + "/win.ini", "[intl]\nsDecimal=.\nsThousand=,\n");
        DBLOADPROFILEVALUES();
    }
    static void write_text(const std::string &p, const std::string &text) {
        write_file(p, std::vector<uint8_t>(text.begin(), text.end()));
    }
    vdb::test::ScratchDir profile_scratch_{"vdb_profile"};
    std::string profile_dir_;
};

// A long scan of numbers in the locale form, and a filter comparing them:
// the decimal comma is read as the decimal character, the point as a group.
TEST_F(DecimalCommaTest, LongScanAndFilterReadTheLocaleForm) {
    create_and_use("dl.dbf", "N N 8 2");
    const int count = 3000;
    auto text = [](int i) {
        char t[16];
        std::snprintf(t, sizeof t, "%5d,%02d", i, i % 100);
        return std::string(t);
    };
    // The buffer shows thousands grouped: 1.000,00.
    auto shown = [&](int i) {
        if (i < 1000) return text(i);
        char t[16];
        std::snprintf(t, sizeof t, "%d.%03d,%02d", i / 1000, i % 1000, i % 100);
        return std::string(t);
    };
    for (int i = 1; i <= count; ++i) append({text(i)});
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    ASSERT_EQ(DBUSEDLL(env_, path("dl.dbf").c_str()), 0);
    int seen = 0;
    for (DBTOPDLL(env_); !DBEOFDLL(env_); DBSKIPDLL(env_, 1)) ASSERT_EQ(field(0), shown(++seen));
    EXPECT_EQ(seen, count);
    // 2.990,90 to 3.000,00.
    ASSERT_EQ(DBSETFILTEREXPRDLL(env_, "N > 2990"), 0);
    seen = 0;
    for (DBTOPDLL(env_); !DBEOFDLL(env_); DBSKIPDLL(env_, 1)) ++seen;
    EXPECT_EQ(seen, 11);
}

TEST_F(DecimalCommaTest, NumbersAreStoredWithAPoint) {
    create_and_use("dc.dbf", "N N 6 2 C C 4");
    append({" 12,50", "1,25"});
    ASSERT_EQ(DBRESETDLL(env_), 0);
    EXPECT_EQ(field(0), " 12,50");  // buffer form survives the write
    EXPECT_EQ(field(1), "1,25");    // text fields are not converted
    EXPECT_EQ(stored_records("dc.dbf", 11), std::vector<std::string>{"  12.501,25"});
    ASSERT_EQ(DBGOTODLL(env_, 1), 0);
    EXPECT_EQ(field(0), " 12,50");
    EXPECT_EQ(DBUPDATEDDLL(env_), 0);
}

}  // namespace

#include "engine/environment.h"
#include "engine/error.h"
#include "engine/work_area.h"
#include "sql/sql_area.h"

namespace {

TEST_F(WriteTest, DbfOnlyExportsRefuseSqlAreas) {
    create_and_use("sqlish.dbf", "A C 1");
    append({"x"});
    ASSERT_EQ(DBRESETDLL(env_), 0);
    vdb::WorkArea *a = vdb::environment_of(env_)->current();
    ASSERT_NE(a, nullptr);
    // stands in for an area bound to an SQL table
    std::unique_ptr<vdb::AreaDriver> dbf = std::move(a->driver);
    a->driver = std::make_unique<vdb::sql::SqlAreaDriver>();
    struct Case {
        const char *what;
        int16_t result;
    };
    const Case cases[] = {
        {"append", DBAPPENDDLL(env_)},
        {"recall", DBRECALLDLL(env_, 1)},
        {"commit", DBRESETDLL(env_)},
        {"copy structure", DBCOPYSTRUCTDLL(env_, path("never").c_str())},
    };
    a->driver = std::move(dbf);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result, VDB_ERR_SQL_AREA);
    }
    EXPECT_STREQ(vdb::error_context().file_name, "SQLISH");
    EXPECT_TRUE(read_bytes(path("never.dbf")).empty());
    EXPECT_EQ(DBRECCOUNTDLL(env_), 1);
}

}  // namespace
