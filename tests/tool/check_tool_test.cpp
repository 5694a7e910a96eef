// veldadb check, info, pack and zap on files that other programs, crashes
// and interrupted operations leave: records past the header's count, a
// line end after the end-of-file mark, memos on the same blocks, index
// files left out of date, temporaries, a header the engine refuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "tool_run.h"

namespace {

using vdb::test::read_file;
using vdb::test::write_file;

using Output = vdb::test::ToolOutput;

class CheckTool : public ::testing::Test {
protected:
    Output tool(const std::string &args) { return vdb::test::run_tool(dir_, args); }
    // t: NAME C 6, NOTE M; three records with memos. Header 97 bytes,
    // records of 17.
    void SetUp() override {
        ASSERT_EQ(tool("create t 'NAME C 6 NOTE M'").code, 0);
        write_file(dir_ / "t.csv", "NAME,NOTE\ncid,first memo\nann,second memo\nbob,\n");
        ASSERT_EQ(tool("append t t.csv").code, 0);
    }
    std::string table() { return read_file(dir_ / "t.dbf"); }
    vdb::test::ScratchDir dir_{"vdb_check_tool"};
};

TEST_F(CheckTool, FileEndsAndRecordsPastTheCount) {
    // The records, without the end-of-file mark (the engine may or may not
    // have written one after them).
    std::string t = table().substr(0, 97 + 3 * 17);
    // A line end after the end-of-file mark is sound: a note.
    for (const std::string end : {"\n", "\r\n"}) {
        write_file(dir_ / "t.dbf", t + "\x1A" + end);
        Output r = tool("check t");
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.out, std::string("t: note: a line end (") + (end.size() == 2 ? "CR LF" : "LF") +
                             ") follows the end-of-file mark after the last record\nt: ok, 3 records\n");
    }
    // Another program's record written, its count not yet: reported.
    std::string more = t + " dan             \x1A";
    write_file(dir_ / "t.dbf", more);
    Output r = tool("check t");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("t: damaged: the header counts 3 records, the file holds 4: 1 record past the count (record "
                         "4): a program may be appending them now, or one stopped before it counted them\n"),
              std::string::npos)
        << r.out;
}

TEST_F(CheckTool, MemosOnTheSameBlocks) {
    EXPECT_EQ(tool("check t").code, 0);
    // Record 3 is given record 1's memo block.
    std::string t = table();
    const size_t r1 = 97 + 1 + 6, r3 = 97 + 2 * 17 + 1 + 6;
    t.replace(r3, 10, t.substr(r1, 10));
    write_file(dir_ / "t.dbf", t);
    Output r = tool("check t");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(r.out, "t: damaged: records 1 (field NOTE, blocks 1-1) and 3 (field NOTE, block 1) point into the same "
                     "memo blocks\n");
    // A long memo whose blocks another record's memo starts inside.
    ASSERT_EQ(tool("create u 'NOTE M'").code, 0);
    write_file(dir_ / "u.csv", "NOTE\n" + std::string(1500, 'x') + "\nshort\n");
    ASSERT_EQ(tool("append u u.csv").code, 0);
    std::string u = read_file(dir_ / "u.dbf");
    ASSERT_EQ(u.substr(65 + 1, 10), "         1");
    u.replace(65 + 11 + 1, 10, "         2");
    write_file(dir_ / "u.dbf", u);
    r = tool("check u");
    EXPECT_EQ(r.out, "u: damaged: records 1 (field NOTE, blocks 1-3) and 2 (field NOTE, block 2) point into the same "
                     "memo blocks\n");
}

TEST_F(CheckTool, IndexesLeftOutOfDateAndTemporaries) {
    ASSERT_EQ(tool("index t name NAME").code, 0);
    ASSERT_EQ(tool("index t len 'LEN(TRIM(NAME)) > 2 .AND. NAME # \"x\"'").code, 0);
    ASSERT_EQ(tool("create other 'CITY C 5'").code, 0);
    ASSERT_EQ(tool("index other city 'UPPER(CITY)'").code, 0);
    write_file(dir_ / "d.prg", "USE(\"t\"); GOTO(2); DELETERECORD(); USE()");
    ASSERT_EQ(tool("run d.prg").code, 0);
    Output r = tool("pack t --index name");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out,
              "t: packed, 2 records kept, 1 removed\n"
              "t: not rebuilt, now out of date: len.ntx (keys over this table's fields; rebuild with: veldadb reindex "
              "t len.ntx, or give them with --index)\n");
    r = tool("check t");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out,
              "t: note: the index len.ntx (key LEN(TRIM(NAME)) > 2 .AND. NAME # \"x\") holds 3 keys, the table 2 "
              "records: it is out of date (veldadb reindex t len.ntx)\nt: ok, 2 records\n");
    ASSERT_EQ(tool("reindex t len").code, 0);

    write_file(dir_ / "$TAB12CD.ntx", "partial");
    write_file(dir_ / "$TQWERTY", "");
    write_file(dir_ / "OUT.txt.$$$", "12345");
    write_file(dir_ / "$TOOLONGNAME.dbf", "not one");
    r = tool("check t");
    EXPECT_EQ(r.out,
              "t: note: temporary files left by interrupted operations: $TAB12CD.ntx (7 bytes), $TQWERTY (0 bytes), "
              "OUT.txt.$$$ (5 bytes); remove them when no program uses these files\nt: ok, 2 records\n");

    r = tool("zap t --yes");
    EXPECT_EQ(r.out,
              "t: emptied, 2 removed\n"
              "t: not rebuilt, now out of date: len.ntx name.ntx (keys over this table's fields; rebuild with: "
              "veldadb reindex t len.ntx name.ntx, or give them with --index)\n");
}

TEST_F(CheckTool, AppendAndImportNameTheIndexesTheyLeaveBehind) {
    ASSERT_EQ(tool("index t name NAME").code, 0);
    ASSERT_EQ(tool("index t upper 'UPPER(NAME)'").code, 0);
    // Another table with a field of the same name: name.ntx's 3 keys are
    // not one for each of its records, so it is not taken for its index.
    ASSERT_EQ(tool("create other 'NAME C 6'").code, 0);
    write_file(dir_ / "o.csv", "NAME\nzed\n");
    Output r = tool("append other o.csv");
    EXPECT_EQ(r.out, "1 record appended to other\n");
    // Whether t's indexes are other's cannot be told (the engine does not
    // open them over other): said with an "if".
    EXPECT_EQ(tool("check other").out,
              "other: note: the index name.ntx (key NAME) holds 3 keys, the table 1 record: if it is an index of this "
              "table, it is out of date (veldadb reindex other name.ntx)\nother: note: the index upper.ntx (key "
              "UPPER(NAME)) holds 3 keys, the table 1 record: if it is an index of this table, it is out of date "
              "(veldadb reindex other upper.ntx)\nother: ok, 1 record\n");
    // One whose first key opens over other, but whose keys are not other's
    // records' keys, is left out.
    ASSERT_EQ(tool("create three 'NAME C 6'").code, 0);
    write_file(dir_ / "three.csv", "NAME\nxa\nxb\nxc\nxd\n");
    ASSERT_EQ(tool("append three three.csv").code, 0);
    EXPECT_EQ(tool("check three").out, "three: ok, 4 records\n");

    write_file(dir_ / "more.csv", "NAME\ndan\n");
    r = tool("append t more.csv --index name");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out,
              "1 record appended to t\nt: not updated, now out of date: upper.ntx (keys over this table's fields; "
              "rebuild with: veldadb reindex t upper.ntx, or give them with --index)\n");
    EXPECT_EQ(tool("check t name").out, "name: ok, 4 keys in order\n");
    r = tool("import t more.csv --csv --index=name --index upper");
    EXPECT_EQ(r.out, "t: 1 record added from more.csv\n");
    EXPECT_EQ(tool("check t name").out, "name: ok, 5 keys in order\n");
}

// check TABLE INDEX on an index gone wrong in each of the ways it tells
// apart, and on two that are sound.
TEST_F(CheckTool, IndexDamageIsNamedByTheFirstFault) {
    // t's records: 1 cid, 2 ann, 3 bob; in key order 2 3 1.
    ASSERT_EQ(tool("index t name.ntx NAME").code, 0);
    const std::string dbf = table(), ntx = read_file(dir_ / "name.ntx");
    const size_t name_at = 97 + 1;  // record 1's NAME
    auto recno_of = [&](std::string &n, const std::string &key, char recno) {
        const size_t k = n.find(key);
        ASSERT_NE(k, std::string::npos);
        n.replace(k - 4, 4, std::string(1, recno) + std::string(3, '\0'));
    };
    struct Case {
        const char *what;
        std::string table, index;
        const char *out;
    };
    std::vector<Case> cases;
    {
        std::string t = dbf;
        t.replace(name_at + 2 * 17, 3, "dzz");  // record 3 now sorts last
        cases.push_back({"a changed record moves", t, ntx,
                         "name.ntx: damaged: keys out of order at record 1 (\"cid   \" after \"dzz   \")\n"});
        t = dbf;
        t.replace(name_at, 3, "czz");  // record 1 stays last
        cases.push_back({"a changed record stays in place", t, ntx,
                         "name.ntx: damaged: record 1 is not stored under its key \"czz   \"\n"});
        t = dbf;
        t[97 + 17] = '*';
        cases.push_back({"a deleted record keeps its key", t, ntx, "name.ntx: ok, 3 keys in order\n"});
    }
    {
        std::string n = ntx;
        recno_of(n, "cid   ", '\x09');
        // The engine cannot read record 9 when it moves there.
        cases.push_back({"an entry past the table", dbf, n,
                         "name.ntx: damaged: cannot move to the key after record 3\n"});
        n = ntx;
        recno_of(n, "cid   ", '\x02');
        cases.push_back({"an entry twice", dbf, n, "name.ntx: damaged: record 2 appears twice\n"});
        n = ntx;
        n.replace(n.find("bob   "), 6, "bzz   ");
        cases.push_back({"a stored key changed", dbf, n,
                         "name.ntx: damaged: record 3 is not stored under its key \"bob   \"\n"});
        // Equal keys stand in any record order.
        std::string t = dbf;
        t.replace(name_at + 2 * 17, 3, "cid");
        n = ntx;
        n.replace(n.find("bob   "), 6, "cid   ");
        cases.push_back({"equal keys", t, n, "name.ntx: ok, 3 keys in order\n"});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir_ / "t.dbf", c.table);
        write_file(dir_ / "name.ntx", c.index);
        // The tool's line; the engine's message may follow.
        Output r = tool("check t name.ntx");
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.out) << r.out;
        EXPECT_EQ(r.code, std::string(c.out).find("damaged") == std::string::npos ? 0 : 1);
    }
    // A record the index never got.
    write_file(dir_ / "t.dbf", dbf);
    write_file(dir_ / "name.ntx", ntx);
    write_file(dir_ / "more.csv", "NAME\ndan\n");
    ASSERT_EQ(tool("append t more.csv").code, 0);
    EXPECT_EQ(tool("check t name.ntx").out, "name.ntx: damaged: record 4 is missing\n");
}

TEST_F(CheckTool, InfoShowsTheHeaderOfATableItCannotOpen) {
    std::string t = table();
    ASSERT_EQ(t.size(), 148u);
    t[0] = '\x07';
    write_file(dir_ / "t.dbf", t);
    Output r = tool("info t");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("Table:         t (as stored; the engine cannot open it)\nVersion:       0x07\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Records:       3 (in the header)\nRecord length: 17\nHeader length: 97\nFile size:     "
                         "148\nFields:        2\n   1  NAME        C       6  0\n   2  NOTE        M      10  0\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("veldadb: t: cannot open the table"), std::string::npos) << r.out;
}

}  // namespace
