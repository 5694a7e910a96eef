// The structure change through DBMODIFYSTRUCTDLL: the field map and its
// conversions, the indexes rebuilt under their names, the memo file kept,
// made or removed, the password, refusals that change nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/cipher.h"
#include "pack_fixture.h"

namespace {

using vdbtest::RawTable;
using vdbtest::files_in;

class Modify : public vdbtest::TableTest {
protected:
    std::string raw_field(int16_t f) {
        const char *p = DBADLL(env_, f);
        return p ? std::string(p, static_cast<size_t>(DBLDLL(env_, f))) : std::string();
    }
};

std::string real_bytes(double v) {
    std::string s(8, '\0');
    std::memcpy(s.data(), &v, 8);
    return s;
}

// One old field, its stored value, the new definition, and the stored value
// the new field must hold.
TEST_F(Modify, FieldMapConversions) {
    struct Case {
        const char *what;
        const char *old_def;
        std::string old_value;
        const char *new_def;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"C cut", "F C 10", "abcdefghij", "F C 5", "abcde"},
        {"C widened", "F C 3", "abc", "F C 6", "abc   "},
        {"text to number", "F C 3", "12 ", "F N 5 2", "12.00"},
        {"blank to number", "F C 3", "   ", "F N 4 1", " 0.0"},
        {"more decimals", "F N 6 1", "  12.5", "F N 8 3", "  12.500"},
        {"number to R", "F N 6 2", "  2.25", "F R", real_bytes(2.25)},
        {"R to number", "F R", real_bytes(-3.5), "F N 6 1", "  -3.5"},
        {"R to text", "F R", real_bytes(7), "F C 4", "7   "},
        {"R to text, shortest", "F R", real_bytes(0.1), "F C 4", "0.1 "},
        {"R to short text", "F R", real_bytes(1.0 / 3), "F C 4", "0.33"},
        {"number too wide", "F N 6 0", "123456", "F N 3 0", "***"},
        {"date kept", "F D", "20261225", "F D", "20261225"},
        {"logical to text", "F L", "T", "F C 2", "T "},
        {"C to memo", "F C 10", "         7", "F M", "          "},
        {"dropped", "F C 3", "abc", "G C 3", "   "},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = "m" + std::to_string(n++);
        ASSERT_EQ(DBCREATEDLL(env_, path(name).c_str(), (std::string(c.old_def) + " K C 2").c_str()), 0);
        ASSERT_EQ(DBUSEDLL(env_, path(name).c_str()), 0);
        ASSERT_EQ(DBAPPENDDLL(env_), 0);
        std::memcpy(DBADLL(env_, 0), c.old_value.data(), c.old_value.size());
        std::memcpy(DBADLL(env_, 1), "k1", 2);
        ASSERT_EQ(DBUPDATEBUFFERDLL(env_), 0);
        ASSERT_EQ(DBRESETDLL(env_), 0);
        ASSERT_EQ(DBMODIFYSTRUCTDLL(env_, (std::string("K C 2 ") + c.new_def).c_str()), 0);
        ASSERT_EQ(DBRECCOUNTDLL(env_), 1u);
        EXPECT_EQ(raw_field(0), "k1");
        EXPECT_EQ(raw_field(1), c.expected);
        RawTable t(path(name + ".dbf"));
        EXPECT_EQ(t.count, 1u);
        EXPECT_TRUE(t.end_marker);
        EXPECT_EQ(t.records[0].substr(t.fields[1].offset), c.expected);
        ASSERT_EQ(DBUSEDLL(env_, ""), 0);
    }
    // Every table of the loop, with memo files only where the new one has memo fields.
    for (const auto &f : files_in(dir_)) EXPECT_EQ(f.find('$'), std::string::npos) << f;
}

// Deletion flags are kept; records keep their order; both indexes are
// rebuilt under their old names over the new keys and the area uses them.
TEST_F(Modify, RebuildsIndexesUnderTheirNames) {
    create_and_use("t", "NAME C 4 CODE C 3 AMOUNT N 5 0");
    const char *names[] = {"dd", "bb", "aa", "cc"};
    for (int i = 0; i < 4; ++i) append({names[i], std::to_string(900 - i), std::to_string(i * 10)});
    ASSERT_EQ(DBGOTODLL(env_, 2), 0);
    ASSERT_EQ(DBDELETEDLL(env_, 1), 0);
    ASSERT_EQ(DBINDEXDLL(env_, path("t1.ntx").c_str(), "NAME"), 0);
    ASSERT_EQ(DBINDEXDLL(env_, path("t2.ntx").c_str(), "CODE"), 0);
    ASSERT_EQ(DBUSEINDEXDLL(env_, (path("t1.ntx") + " " + path("t2.ntx")).c_str()), 0);
    ASSERT_EQ(DBMODIFYSTRUCTDLL(env_, "NAME C 10\nCODE C 3 AMOUNT N 8 2 EXTRA L"), 0);
    RawTable t(path("t.dbf"));
    ASSERT_EQ(t.count, 4u);
    EXPECT_EQ(t.record_length, 1 + 10 + 3 + 8 + 1);
    EXPECT_EQ(t.version, 0x03);
    EXPECT_EQ(t.records[1], "*bb        899   10.00 ");
    EXPECT_EQ(t.records[3], " cc        897   30.00 ");
    vdbtest::expect_index_matches(path("t1.ntx"), path("t.dbf"), "NAME");
    vdbtest::expect_index_matches(path("t2.ntx"), path("t.dbf"), "CODE");
    EXPECT_EQ(DBINDEXCOUNTDLL(env_), 2);
    std::vector<std::string> order;
    for (DBTOPDLL(env_); !DBEOFDLL(env_); DBSKIPDLL(env_, 1)) order.push_back(raw_field(0));
    EXPECT_EQ(order, (std::vector<std::string>{"aa        ", "bb        ", "cc        ", "dd        "}));
    EXPECT_EQ(files_in(dir_), (std::vector<std::string>{"t.dbf", "t1.ntx", "t2.ntx"}));
}

// The memo file: kept byte for byte when both structures have memo fields
// (the block numbers are copied), made empty when only the new one has,
// removed when only the old one has.
TEST_F(Modify, MemoFileKeptMadeOrRemoved) {
    create_and_use("t", "NAME C 4 NOTE M");
    append({"a", "         3"});
    std::vector<uint8_t> memo = vdbtest::read_bytes(path("t.dbt"));
    memo.resize(4 * 512, 'x');
    memo[0] = 4;
    vdbtest::write_file(path("t.dbt"), memo);

    ASSERT_EQ(DBMODIFYSTRUCTDLL(env_, "NOTE M NAME C 6 MORE M"), 0);
    EXPECT_EQ(vdbtest::read_bytes(path("t.dbt")), memo);
    EXPECT_EQ(raw_field(0), "         3");
    EXPECT_EQ(raw_field(2), "          ");
    EXPECT_EQ(RawTable(path("t.dbf")).version, 0x83);

    ASSERT_EQ(DBMODIFYSTRUCTDLL(env_, "NAME C 6"), 0);
    EXPECT_EQ(files_in(dir_), (std::vector<std::string>{"t.dbf"}));
    EXPECT_EQ(RawTable(path("t.dbf")).version, 0x03);

    // A stray memo file beside a table without memo fields is replaced.
    vdbtest::write_file(path("t.dbt"), std::vector<uint8_t>(1000, 'y'));
    ASSERT_EQ(DBMODIFYSTRUCTDLL(env_, "NAME C 6 NOTE M"), 0);
    std::vector<uint8_t> empty(513, 0);
    empty[0] = 1;
    empty[512] = 0x1A;
    EXPECT_EQ(vdbtest::read_bytes(path("t.dbt")), empty);
    EXPECT_EQ(raw_field(0), "a     ");
    EXPECT_EQ(files_in(dir_), (std::vector<std::string>{"t.dbf", "t.dbt"}));
}

// The new records are enciphered with the table's password.
TEST_F(Modify, PasswordKept) {
    DBSETPASSWORDDLL(env_, "pw");
    create_and_use("t", "NAME C 4");
    append({"abcd"});
    ASSERT_EQ(DBMODIFYSTRUCTDLL(env_, "NAME C 6 N N 3 0"), 0);
    EXPECT_EQ(raw_field(0), "abcd  ");
    RawTable t(path("t.dbf"));
    std::string rec = t.records[0];
    EXPECT_NE(rec.substr(1, 4), "abcd");
    vdb::cipher::decipher("pw", reinterpret_cast<uint8_t *>(rec.data()), rec.size(), 0);
    EXPECT_EQ(rec, " abcd     ");
}

// A bad field list, or a key expression the new structure cannot compute,
// refuses the change: the files stay as they were and the area works on.
TEST_F(Modify, RefusalsChangeNothing) {
    create_and_use("t", "NAME C 4 CODE C 2");
    append({"ab", "x"});
    ASSERT_EQ(DBINDEXDLL(env_, path("t1.ntx").c_str(), "CODE"), 0);
    ASSERT_EQ(DBRESETDLL(env_), 0);  // the files as they stand, count included
    const auto table = vdbtest::read_bytes(path("t.dbf"));
    const auto ix = vdbtest::read_bytes(path("t1.ntx"));
    EXPECT_EQ(DBMODIFYSTRUCTDLL(env_, "NAME Q"), VDB_ERR_FIELD_TYPE);
    EXPECT_EQ(DBMODIFYSTRUCTDLL(env_, "NAME C 0"), VDB_ERR_FIELD_SIZE);
    EXPECT_EQ(DBMODIFYSTRUCTDLL(env_, ""), VDB_ERR_NO_FIELDS);
    EXPECT_NE(DBMODIFYSTRUCTDLL(env_, "NAME C 4"), 0);  // CODE is gone: the index cannot be built
    EXPECT_EQ(vdbtest::read_bytes(path("t.dbf")), table);
    EXPECT_EQ(vdbtest::read_bytes(path("t1.ntx")), ix);
    EXPECT_EQ(files_in(dir_), (std::vector<std::string>{"t.dbf", "t1.ntx"}));
    ASSERT_EQ(DBTOPDLL(env_), 0);
    EXPECT_EQ(raw_field(0), "ab  ");
    EXPECT_EQ(DBINDEXCOUNTDLL(env_), 1);
}

// A structure change refused after the table was taken alone (its index
// cannot be built) reopens the table: records appended since the last
// commit, whose count was not yet in the header, stay counted, now and at
// the next open.
TEST_F(Modify, ARefusedChangeKeepsRecordsNotYetCounted) {
    create_and_use("t", "NAME C 4 CODE C 2");
    append({"ab", "x"});
    append({"cd", "y"});
    ASSERT_EQ(DBINDEXDLL(env_, path("t1.ntx").c_str(), "CODE"), 0);
    EXPECT_NE(DBMODIFYSTRUCTDLL(env_, "NAME C 4"), 0);
    EXPECT_EQ(DBRECCOUNTDLL(env_), 2);
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    ASSERT_EQ(DBUSEDLL(env_, path("t.dbf").c_str()), 0);
    EXPECT_EQ(DBRECCOUNTDLL(env_), 2);
    ASSERT_EQ(DBGOTODLL(env_, 2), 0);
    EXPECT_EQ(raw_field(0), "cd  ");
}

class SharedModify : public Modify {
protected:
    vdbtest::EnvOptions options() const override { return {0, 0, 1, 0}; }
};

TEST_F(SharedModify, AnotherHolderGives204) {
    create_and_use("t", "NAME C 4");
    append({"ab"});
    VDBHANDLE other = vdbtest::make_env({0, 0, 1, 0});
    ASSERT_EQ(DBUSEDLL(other, path("t.dbf").c_str()), 0);
    const auto table = vdbtest::read_bytes(path("t.dbf"));
    EXPECT_EQ(DBMODIFYSTRUCTDLL(env_, "NAME C 8"), VDB_ERR_NEEDS_EXCLUSIVE);
    EXPECT_EQ(vdbtest::read_bytes(path("t.dbf")), table);
    DBTHEENDDLL(&other);
    ASSERT_EQ(DBMODIFYSTRUCTDLL(env_, "NAME C 8"), 0);
    EXPECT_EQ(raw_field(0), "ab      ");
}

}  // namespace

namespace {

// Memo texts read back after a structure change that keeps the memo field,
// after pack, and after zap (an empty memo file the area writes to at once).
class MemoRewrite : public vdbtest::TableTest {
protected:
    std::string memo(int16_t f) {
        char buf[4096];
        int32_t n = DBGETFIELDDLL(env_, f, buf, sizeof buf);
        return std::string(buf, static_cast<size_t>(n < 0 ? 0 : n));
    }
};

TEST_F(MemoRewrite, TextsSurviveModifyAndPack) {
    create_and_use("t", "NAME C 4 NOTE M");
    const std::string long_text(1500, 'L');
    append({"a"});
    ASSERT_EQ(DBSETMEMFIELDDLL(env_, 1, "first text", 10), 0);
    append({"b"});
    ASSERT_EQ(DBSETMEMFIELDDLL(env_, 1, long_text.c_str(), static_cast<int32_t>(long_text.size())), 0);
    append({"c"});
    ASSERT_EQ(DBSETMEMFIELDDLL(env_, 1, "third", 5), 0);
    ASSERT_EQ(DBGOTODLL(env_, 1), 0);
    ASSERT_EQ(DBDELETEDLL(env_, 1), 0);
    ASSERT_EQ(DBMODIFYSTRUCTDLL(env_, "NOTE M NAME C 6"), 0);
    ASSERT_EQ(DBGOTODLL(env_, 2), 0);
    EXPECT_EQ(memo(0), long_text);
    ASSERT_EQ(DBPACKDLL(env_), 0);
    EXPECT_EQ(DBRECCOUNTDLL(env_), 2u);
    ASSERT_EQ(DBGOTODLL(env_, 1), 0);
    EXPECT_EQ(memo(0), long_text);
    ASSERT_EQ(DBGOTODLL(env_, 2), 0);
    EXPECT_EQ(memo(0), "third");
    ASSERT_EQ(DBZAPDLL(env_), 0);
    append({"", "d"});
    ASSERT_EQ(DBSETMEMFIELDDLL(env_, 0, "after zap", 9), 0);
    ASSERT_EQ(DBRESETDLL(env_), 0);
    ASSERT_EQ(DBGOTODLL(env_, 1), 0);
    EXPECT_EQ(memo(0), "after zap");
    EXPECT_EQ(vdbtest::files_in(dir_), (std::vector<std::string>{"t.dbf", "t.dbt"}));
}

}  // namespace
