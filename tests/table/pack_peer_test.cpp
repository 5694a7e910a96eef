// Tables after pack and after a structure change, read by independent
// readers: Python's dbfread (Debian python3-dbfread) and GDAL's ogrinfo
// (gdal-bin). Both must see the records kept and the new fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack_fixture.h"

namespace {

constexpr const char *kOgrinfo = "/usr/bin/ogrinfo";

// The fixture holds three records with the middle one marked deleted. Its two helpers run the
// outside readers as separate processes and return what they print, errors included, for the test
// to compare.
class PackPeers : public vdbtest::TableTest {
protected:
    void SetUp() override {
        vdbtest::TableTest::SetUp();
        create_and_use("p", "NAME C 8 AMOUNT N 7 2 BORN D OK L NOTE M GONE C 3");
        append({"ann", "   1.50", "19900102", "T", "", "x"});
        append({"bob", "  -2.25", "", "F", "", "y"});
        append({"cid", "  10.00", "20001231", "T", "", "z"});
        ASSERT_EQ(DBGOTODLL(env_, 2), 0);
        ASSERT_EQ(DBDELETEDLL(env_, 1), 0);
        ASSERT_EQ(DBINDEXDLL(env_, path("p.ntx").c_str(), "NAME"), 0);
    }
    // dbfread's view: one line per record, "field=value" by field order.
    std::string dbfread(const std::string &table) {
        std::string py = vdbtest::python_with("dbfread");
        if (py.empty()) return "no dbfread";
        std::string script =
            "import sys, dbfread\n"
            "t = dbfread.DBF(sys.argv[1], load=True)\n"
            "print(' '.join('%s:%s:%d:%d' % (f.name, f.type, f.length, f.decimal_count) for f in t.fields))\n"
            "for r in t.records: print(' '.join('%s=%r' % kv for kv in r.items()))\n"
            "print('deleted', len(t.deleted))\n";
        vdbtest::write_file(path("read.py"), std::vector<uint8_t>(script.begin(), script.end()));
        int status = 0;
        std::string out = vdbtest::run(py + " " + path("read.py") + " " + table + " 2>&1", &status);
        // An EXPECT is used because an ASSERT cannot return from a function that yields a string.
        EXPECT_EQ(status, 0) << out;
        return out;
    }
    // Opens with -ro, so the reader cannot alter a table that the environment still has open. The
    // exit status is not looked at; callers judge the text.
    std::string ogr(const std::string &args) { return vdbtest::run(std::string(kOgrinfo) + " -ro " + args + " 2>&1"); }
};

TEST_F(PackPeers, ReadAfterPackAndStructureChange) {
    // Both readers are needed, so the test is skipped if either is missing.
    if (vdbtest::python_with("dbfread").empty() || access(kOgrinfo, X_OK) != 0)
        GTEST_SKIP() << "python3-dbfread or gdal-bin missing";
    ASSERT_EQ(DBPACKDLL(env_), 0);
    // The table is still open in the environment here, so the readers see only what the pack has
    // already put in the file. "deleted 0" shows that bob's record is gone and not merely marked.
    EXPECT_EQ(dbfread(path("p.dbf")),
              "NAME:C:8:0 AMOUNT:N:7:2 BORN:D:8:0 OK:L:1:0 NOTE:M:10:0 GONE:C:3:0\n"
              "NAME='ann' AMOUNT=1.5 BORN=datetime.date(1990, 1, 2) OK=True NOTE=None GONE='x'\n"
              "NAME='cid' AMOUNT=10.0 BORN=datetime.date(2000, 12, 31) OK=True NOTE=None GONE='z'\n"
              "deleted 0\n");
    std::string summary = ogr("-so -al " + path("p.dbf"));
    EXPECT_NE(summary.find("Feature Count: 2"), std::string::npos) << summary;

    // Widens NAME and AMOUNT, drops GONE and adds ADDED, which takes a record from 38 to 45 bytes.
    // The values must stay the same and the new field must read as empty.
    ASSERT_EQ(DBMODIFYSTRUCTDLL(env_, "NAME C 12 AMOUNT N 9 4 BORN D OK L NOTE M ADDED C 4"), 0);
    EXPECT_EQ(dbfread(path("p.dbf")),
              "NAME:C:12:0 AMOUNT:N:9:4 BORN:D:8:0 OK:L:1:0 NOTE:M:10:0 ADDED:C:4:0\n"
              "NAME='ann' AMOUNT=1.5 BORN=datetime.date(1990, 1, 2) OK=True NOTE=None ADDED=''\n"
              "NAME='cid' AMOUNT=10.0 BORN=datetime.date(2000, 12, 31) OK=True NOTE=None ADDED=''\n"
              "deleted 0\n");
    summary = ogr("-so -al " + path("p.dbf"));
    EXPECT_NE(summary.find("Feature Count: 2"), std::string::npos) << summary;
    // The summary takes widths and decimals from the field descriptors, so these lines check the
    // new header apart from the record data.
    EXPECT_NE(summary.find("NAME: String (12.0)"), std::string::npos) << summary;
    EXPECT_NE(summary.find("AMOUNT: Real (9.4)"), std::string::npos) << summary;
    EXPECT_NE(summary.find("ADDED: String (4.0)"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("GONE"), std::string::npos) << summary;
    std::string all = ogr("-al " + path("p.dbf"));
    // The last record is the one most exposed to a wrong record length. Its BORN now starts at
    // offset 22 (1 + 12 + 9) where it was at 16, so a value copied to the old place would spoil
    // the date.
    EXPECT_NE(all.find("AMOUNT (Real) = 10.0000"), std::string::npos) << all;
    EXPECT_NE(all.find("BORN (Date) = 2000/12/31"), std::string::npos) << all;
}

}  // namespace
