// veldadb pack, zap, modify, export and import: the records and indexes
// after each, the confirmation rules, and the text and CSV files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "support/scratch_dir.h"
#include "tool_run.h"

namespace {

using vdb::test::read_file;
using vdb::test::write_file;

using Output = vdb::test::ToolOutput;

class StructTool : public ::testing::Test {
protected:
    Output tool(const std::string &args) { return vdb::test::run_tool(dir_, args); }
    void SetUp() override {
        ASSERT_EQ(tool("create t 'NAME C 6 AGE N 3 0 BORN D'").code, 0);
        write_file(dir_ / "t.csv", "NAME,AGE,BORN\ncid,30,1990-01-02\nann,7,2019-05-06\nbob,42,\n");
        ASSERT_EQ(tool("append t t.csv").code, 0);
        ASSERT_EQ(tool("index t t.ntx NAME").code, 0);
    }
    vdb::test::ScratchDir dir_{"vdb_struct_tool"};
};

TEST_F(StructTool, PackZapAndModifyKeepTheIndexSound) {
    // Delete one record through a script, then pack with the index.
    write_file(dir_ / "del.prg", "USE(\"t\"); GOTO(2); DELETERECORD(); USE()");
    ASSERT_EQ(tool("run del.prg").code, 0);
    Output r = tool("pack t --index t.ntx");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "t: packed, 2 records kept, 1 removed\n");
    r = tool("check t t.ntx");
    EXPECT_EQ(r.code, 0) << r.out;

    r = tool("modify t 'NAME C 10 AGE N 6 2 BORN D' --index t.ntx");
    EXPECT_EQ(r.code, 2) << r.out;  // not on a terminal: --yes needed
    r = tool("modify t 'NAME C 10 AGE N 6 2 BORN D' --index t.ntx --yes");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("t now:\n  NAME       C   6\n  AGE        N   3 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("t after the change:\n  NAME       C  10\n  AGE        N   6 2\n"), std::string::npos) << r.out;
    EXPECT_EQ(tool("check t t.ntx").code, 0);
    r = tool("list t --index t.ntx --csv");
    // Packing removed ann, so bob moved up from record 3 to 2. The index puts bob before cid, and
    // AGE 42 reads 42.00 in its new N 6 2 form.
    EXPECT_EQ(r.out, "RECNO,NAME,AGE,BORN\n2,bob,42.00,\n1,cid,30.00,1990-01-02\n");
    EXPECT_EQ(tool("modify t 'NAME Q' --yes").code, 1);

    EXPECT_EQ(tool("zap t --index t.ntx").code, 2);
    r = tool("zap t --index t.ntx --yes");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "t: emptied, 2 removed\n");
    EXPECT_EQ(tool("check t t.ntx").out, "t.ntx: ok, 0 keys in order\n");
}

TEST_F(StructTool, ExportAndImport) {
    Output r = tool("export t t.txt --index t.ntx");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "t: 3 records written to t.txt\n");
    // Fixed columns of 6, 3 and 8 bytes without separators: "ann   ", "  7" and "20190506" make 17
    // bytes before CR LF. An empty date is eight blanks, and the rows follow the index.
    EXPECT_EQ(read_file(dir_ / "t.txt"), "ann     720190506\r\nbob    42        \r\ncid    3019900102\r\n\x1A");
    r = tool("import t t.txt --index t.ntx");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "t: 3 records added from t.txt\n");
    EXPECT_EQ(tool("check t t.ntx").code, 0);

    // CSV with a header line, read back by append.
    r = tool("export t t2.csv --csv");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_file(dir_ / "t2.csv").substr(0, 41), "NAME,AGE,BORN\ncid,30,1990-01-02\nann,7,201");
    ASSERT_EQ(tool("create u 'NAME C 6 AGE N 3 0 BORN D'").code, 0);
    ASSERT_EQ(tool("append u t2.csv").code, 0);
    // The import doubled t to six records, and the CSV round trip must give u the same six in the
    // same order.
    EXPECT_EQ(tool("list u --csv").out, tool("list t --csv").out);
    EXPECT_EQ(tool("import t missing.txt").code, 1);
}

}  // namespace

namespace {

TEST_F(StructTool, ModifyShowsTheValuesItLosesBeforeAndAfter) {
    const std::string lost =
        "Values the change loses or cuts:\n"
        "  BORN: field removed, values lost: 2 (records 1, 2)\n"
        "  NAME: values cut to 2 characters: 3 (records 1, 2, 3)\n"
        "  AGE: numbers too wide for N 1 0 (asterisks): 2 (records 1, 3)\n";
    Output r = tool("modify t 'NAME C 2 AGE N 1 0'");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.out.find("  AGE        N   1 0\n" + lost), std::string::npos) << r.out;
    EXPECT_EQ(tool("list t --csv").out, "RECNO,NAME,AGE,BORN\n1,cid,30,1990-01-02\n2,ann,7,2019-05-06\n3,bob,42,\n");
    r = tool("modify t 'NAME C 2 AGE N 1 0' --yes");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("t: structure changed, 3 records\nValues lost or cut:\n" + lost.substr(lost.find('\n') + 1)),
              std::string::npos)
        << r.out;

    // A change that loses nothing says nothing more; a text carried into a
    // memo field and back keeps its value.
    r = tool("modify t 'NAME M AGE N 1 0' --yes");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.find("Values"), std::string::npos) << r.out;
    EXPECT_EQ(tool("list t --csv").out, "RECNO,NAME,AGE\n1,ci,*\n2,an,7\n3,bo,*\n");
    r = tool("modify t 'NAME C 1 AGE N 1 0' --yes");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("  NAME: memo texts cut to 1 characters: 3 (records 1, 2, 3)\n"), std::string::npos) << r.out;
    EXPECT_EQ(tool("list t --csv").out, "RECNO,NAME,AGE\n1,c,*\n2,a,7\n3,b,*\n");
}

TEST_F(StructTool, FieldListFaultsNameTheFieldAndWhatItTakes) {
    const struct {
        const char *list, *message;
    } cases[] = {
        {"NOTE M 10", "field NOTE: a memo field (M) takes no length, it is always 10 bytes: write NOTE M, without 10"},
        {"A C 5 BORN D 8", "field BORN: a date field (D) takes no length, it is always 8 bytes: write BORN D, without 8"},
        {"X Q", "field X: type Q is not a field type (C, N, D, L, M, P, O or R)"},
        {"X C 0", "field X: a text field (C) takes a length from 1 to 255, not 0"},
        {"X C", "field X: a text field (C) needs a length from 1 to 255"},
        {"A N 10 9", "field A: N 10 takes at most 8 decimals (the point and a digit before it), not 9"},
        {"A C 4 X", "field X: no type after the name (C, N, D, L, M, P, O or R)"},
    };
    for (const auto &c : cases) {
        Output r = tool(std::string("create n '") + c.list + "'");
        EXPECT_EQ(r.code, 1) << c.list;
        EXPECT_EQ(r.out, std::string("veldadb: n: cannot create the table: ") + c.message + "\n") << c.list;
        r = tool(std::string("modify t '") + c.list + "' --yes");
        EXPECT_EQ(r.out, std::string("veldadb: the field list: ") + c.message + "\n") << c.list;
    }
}

TEST_F(StructTool, ImportTakesCsvAndRefusesCsvAsFixedText) {
    ASSERT_EQ(tool("export t t.out.csv --csv").code, 0);
    Output r = tool("import t t.out.csv --index t.ntx");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out,
              "veldadb: t.out.csv: this is CSV (its first line names the fields of t), not fixed-position text: use "
              "import --csv\n");
    write_file(dir_ / "q.csv", "AGE,NAME\n5,\"a,b\"\n");
    r = tool("import t q.csv --csv --index t.ntx");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "t: 1 record added from q.csv\n");
    r = tool("import t t.out.csv --csv --index t.ntx");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "t: 3 records added from t.out.csv\n");
    EXPECT_EQ(tool("check t t.ntx").out, "t.ntx: ok, 7 keys in order\n");
    EXPECT_EQ(tool("list t --csv --index t.ntx").out,
              "RECNO,NAME,AGE,BORN\n4,\"a,b\",5,\n2,ann,7,2019-05-06\n6,ann,7,2019-05-06\n3,bob,42,\n7,bob,42,\n"
              "1,cid,30,1990-01-02\n5,cid,30,1990-01-02\n");
}

}  // namespace

namespace {

// The fixed-position import reads lines as the text format says: a line
// ends at CR, LF or 0x1A or when it holds the fields' bytes (the rest up to
// the next LF is skipped, also after a lone CR); empty lines add nothing; a
// last line without a line end is imported; a memo field is left blank.
TEST_F(StructTool, FixedPositionLines) {
    ASSERT_EQ(tool("create f 'C C 3 NOTE M N N 5 1'").code, 0);
    write_file(dir_ / "in.txt", "abc 12.5\r\n\r\nxy\r\ndef 99.9extra\r\ngh\rjunk\nzz   1.0");
    Output r = tool("import f in.txt");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "f: 5 records added from in.txt\n");
    EXPECT_EQ(tool("list f --csv").out, "RECNO,C,NOTE,N\n1,abc,,12.5\n2,xy,,\n3,def,,99.9\n4,gh,,\n5,zz,,1.0\n");
    EXPECT_EQ(tool("import f nosuch.txt").code, 1);
}

// A text longer than the import's read block (1 MB): the lines that cross
// from one block to the next are read whole, so the export of the imported
// table is the text again. With lines of 17 bytes the blocks end between
// the CR and the LF and at a line's end; with 18 bytes inside the C field,
// at its end and inside the R bytes.
TEST_F(StructTool, FixedPositionTextOfSeveralBlocks) {
    for (const auto &[width, lines] : {std::pair{7, 150000}, std::pair{8, 200000}}) {
        const std::string name = "b" + std::to_string(width);
        ASSERT_EQ(tool("create " + name + " 'C C " + std::to_string(width) + " R R'").code, 0);
        std::string text;
        for (int i = 0; i < lines; ++i) {
            char c[16];
            std::snprintf(c, sizeof c, "%08d", i);
            double d = i * 0.5 + 1.0 / 3;
            char r[8];
            std::memcpy(r, &d, 8);
            r[i % 8] = "\r\n\x1A"[i % 3];  // line ends inside the R bytes are data
            text += std::string(c + 8 - width, static_cast<size_t>(width)) + std::string(r, 8) + "\r\n";
        }
        text += '\x1A';
        write_file(dir_ / (name + ".txt"), text);
        Output r = tool("import " + name + " " + name + ".txt");
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.out, name + ": " + std::to_string(lines) + " records added from " + name + ".txt\n");
        ASSERT_EQ(tool("export " + name + " back.txt").code, 0);
        EXPECT_TRUE(read_file(dir_ / "back.txt") == text) << name;
    }
}

}  // namespace
