// Text export and import: fixed positions, CR LF, the final 0x1A, memo
// fields left out, deleted records and the navigation, the line assembly of
// the import, decimal comma both ways, and errors.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "../convert/regional.h"
#include "pack_fixture.h"
#include "support/fault_injection.h"

namespace {

using vdbtest::RawTable;

std::string text_of(const std::string &path) {
    auto b = vdbtest::read_bytes(path);
    return std::string(b.begin(), b.end());
}

void put_text(const std::string &path, const std::string &s) {
    vdbtest::write_file(path, std::vector<uint8_t>(s.begin(), s.end()));
}

class Text : public vdbtest::TableTest {
protected:
    std::string raw_record() {
        const char *p = DBBUFFERADLL(env_);
        return p ? std::string(p, static_cast<size_t>(DBRECSIZEDLL(env_))) : std::string();
    }
    std::vector<std::string> all_records() {
        std::vector<std::string> out;
        for (DBTOPDLL(env_); !DBEOFDLL(env_); DBSKIPDLL(env_, 1)) out.push_back(raw_record());
        return out;
    }
};

TEST_F(Text, ExportLayoutAndDeletedRecords) {
    create_and_use("t", "A C 3 N N 5 1");
    append({"ab", "  1.5"});
    append({"xyz", "-12.0"});
    append({"q", ""});
    ASSERT_EQ(DBGOTODLL(env_, 2), 0);
    ASSERT_EQ(DBDELETEDLL(env_, 1), 0);
    ASSERT_EQ(DBCOPYTOTEXTDLL(env_, path("out.txt").c_str()), 0);
    EXPECT_EQ(text_of(path("out.txt")), "ab   1.5\r\nxyz-12.0\r\nq       \r\n\x1A");
    EXPECT_EQ(DBRECNODLL(env_), 1u);
    // With skip deleted the deleted record is not exported.
    DBSETDLL(env_, VDB_SET_SKIP_DELETED, 1);
    ASSERT_EQ(DBCOPYTOTEXTDLL(env_, path("out.txt").c_str()), 0);
    EXPECT_EQ(text_of(path("out.txt")), "ab   1.5\r\nq       \r\n\x1A");
    EXPECT_EQ(vdbtest::files_in(dir_), (std::vector<std::string>{"out.txt", "t.dbf"}));
}

// The export follows the controlling index.
TEST_F(Text, ExportInIndexOrder) {
    create_and_use("t", "A C 2");
    append({"b"});
    append({"a"});
    ASSERT_EQ(DBINDEXDLL(env_, path("t.ntx").c_str(), "A"), 0);
    ASSERT_EQ(DBCOPYTOTEXTDLL(env_, path("out.txt").c_str()), 0);
    EXPECT_EQ(text_of(path("out.txt")), "a \r\nb \r\n\x1A");
}

// Memo fields are left out of the lines and blank in imported records; an
// export imported into an empty table of the same structure gives the
// records back.
TEST_F(Text, MemoFieldsAndRoundTrip) {
    create_and_use("t", "A C 3 NOTE M B N 4 0");
    append({"abc", "         5", "  12"});
    append({"de", "", "  -3"});
    ASSERT_EQ(DBCOPYTOTEXTDLL(env_, path("out.txt").c_str()), 0);
    EXPECT_EQ(text_of(path("out.txt")), "abc  12\r\nde   -3\r\n\x1A");
    ASSERT_EQ(DBCREATEDLL(env_, path("u").c_str(), "A C 3 NOTE M B N 4 0"), 0);
    ASSERT_EQ(DBUSEDLL(env_, path("u").c_str()), 0);
    ASSERT_EQ(DBAPPENDFROMTEXTDLL(env_, path("out.txt").c_str()), 0);
    EXPECT_EQ(all_records(), (std::vector<std::string>{" abc            12", " de             -3"}));
}

// Line assembly: short lines leave fields blank, long lines are cut up to
// the next line feed, empty lines and the final 0x1A add nothing, a last
// line without line end is imported, a CR alone ends a line.
TEST_F(Text, ImportLineAssembly) {
    create_and_use("t", "A C 3 B C 2");
    put_text(path("in.txt"), "ab\r\n\r\n\nabcdeEXCESS\r\nxyz12\r\nlone\rcr\n12345\x1Atail");
    ASSERT_EQ(DBAPPENDFROMTEXTDLL(env_, path("in.txt").c_str()), 0);
    EXPECT_EQ(all_records(), (std::vector<std::string>{" ab   ", " abcde", " xyz12", " lone ", " 12345", " tail "}));
    put_text(path("end.txt"), "zz\r\n\x1A");
    ASSERT_EQ(DBAPPENDFROMTEXTDLL(env_, path("end.txt").c_str()), 0);
    EXPECT_EQ(DBRECCOUNTDLL(env_), 7u);
}

// With decimal comma the export writes "." and the import shows the comma
// in the buffer (the file holds the point form).
TEST_F(Text, DecimalCommaBothWays) {
    vdbtest::use_comma_locale();
    DBSETDLL(env_, VDB_SET_DECIMAL_COMMA, 1);
    create_and_use("t", "N N 6 2");
    append({"  1,50"});
    ASSERT_EQ(DBCOPYTOTEXTDLL(env_, path("out.txt").c_str()), 0);
    EXPECT_EQ(text_of(path("out.txt")), "  1.50\r\n\x1A");
    EXPECT_EQ(raw_record(), "   1,50");
    ASSERT_EQ(DBAPPENDFROMTEXTDLL(env_, path("out.txt").c_str()), 0);
    ASSERT_EQ(DBGOTODLL(env_, 2), 0);
    EXPECT_EQ(raw_record(), "   1,50");
    ASSERT_EQ(DBRESETDLL(env_), 0);
    EXPECT_EQ(RawTable(path("t.dbf")).records[1], "   1.50");
    vdbtest::use_point_locale();
}

// Imported records go through the insert: the index follows.
TEST_F(Text, ImportUpdatesIndexes) {
    create_and_use("t", "A C 3");
    ASSERT_EQ(DBINDEXDLL(env_, path("t.ntx").c_str(), "A"), 0);
    put_text(path("in.txt"), "c\r\na\r\nb\r\n");
    ASSERT_EQ(DBAPPENDFROMTEXTDLL(env_, path("in.txt").c_str()), 0);
    ASSERT_EQ(DBRESETDLL(env_), 0);
    EXPECT_EQ(all_records(), (std::vector<std::string>{" a  ", " b  ", " c  "}));
    vdbtest::expect_index_matches(path("t.ntx"), path("t.dbf"), "A");
}

TEST_F(Text, Errors) {
    create_and_use("t", "A C 3");
    append({"a"});
    EXPECT_EQ(DBAPPENDFROMTEXTDLL(env_, path("missing.txt").c_str()), VDB_ERR_TEXT_FILE);
    EXPECT_EQ(DBCOPYTOTEXTDLL(env_, path("no/such/dir.txt").c_str()), VDB_ERR_CREATE);
    // A failing write leaves an older file of that name as it was.
    put_text(path("out.txt"), "old");
    {
        vdb::test::FaultInjection faults;
        faults.fail_from(vdb::test::Op::write, 1, ENOSPC);
        EXPECT_EQ(DBCOPYTOTEXTDLL(env_, path("out.txt").c_str()), VDB_ERR_WRITE);
    }
    EXPECT_EQ(text_of(path("out.txt")), "old");
    EXPECT_EQ(vdbtest::files_in(dir_), (std::vector<std::string>{"out.txt", "t.dbf"}));
    EXPECT_EQ(DBRECCOUNTDLL(env_), 1u);
}

}  // namespace
