// The tool on tables of the other DBF forms: it opens them (FoxPro, Visual
// FoxPro, dBase IV), shows their types in display form in every output,
// creates them with --format, and dbfread reads what it wrote.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/scratch_dir.h"
#include "tool_run.h"

namespace {

using vdb::test::read_file;

const std::string kCorpus = std::string(VDB_SOURCE_DIR) + "/tests/fixtures/forms/";

using Output = vdb::test::ToolOutput;

class FormsTool : public ::testing::Test {
protected:
    Output run(const std::string &cmd) { return vdb::test::run_in(dir_, cmd); }
    Output tool(const std::string &args) { return run("'" VDB_TOOL_PATH "' " + args); }
    void copy(const std::string &name) {
        ASSERT_EQ(run("cp '" + kCorpus + name + ".dbf' '" + kCorpus + name + "'.[fd][pb]t . 2>/dev/null; "
                      "test -f " + name + ".dbf").code, 0);
    }
    vdb::test::ScratchDir dir_{"vdb_forms_tool"};
};

// Integers, currency, datetimes, doubles and binary memos in their display
// forms, in the aligned view and in JSON (numbers as numbers, texts quoted).
TEST_F(FormsTool, ListShowsTheTypesOfVisualFoxPro) {
    copy("vfp_types");
    Output json = tool("list vfp_types.dbf --json --limit 2 --fields NAME,QTY,PRICE,STAMP,RATIO");
    ASSERT_EQ(json.code, 0) << json.out;
    EXPECT_EQ(json.out,
              "[\n"
              "{\"RECNO\":1,\"NAME\":\"alpha\",\"QTY\":42,\"PRICE\":12.3456,\"STAMP\":\"2024-02-29 13:45:07\","
              "\"RATIO\":0.1},\n"
              "{\"RECNO\":2,\"NAME\":\"beta\",\"QTY\":-2147483647,\"PRICE\":-922337203685477.5807,"
              "\"STAMP\":\"1900-01-01 00:00:00\",\"RATIO\":-1e+300}\n"
              "]\n");
    Output csv = tool("list vfp_types.dbf --csv --no-recno --fields NAME,NOTES --limit 1");
    EXPECT_EQ(csv.out, "NAME,NOTES\nalpha,hello memo\n");
    EXPECT_EQ(tool("check vfp_types.dbf").code, 0);
}

// Each form the tool creates is read back by dbfread with the values given.
TEST_F(FormsTool, CreateWritesEachFormThatDbfreadReads) {
    struct Case {
        const char *format;
        const char *fields;
        const char *csv;
        const char *want;
    } cases[] = {
        {"dbase3", "NAME C 8 AMT N 6 2 NOTE M", "NAME,AMT,NOTE\nab,1.25,memo one\n", "ab|1.25|memo one|131"},
        {"dbase4", "NAME C 8 AMT N 6 2 NOTE M", "NAME,AMT,NOTE\nab,1.25,memo one\n", "ab|1.25|memo one|139"},
        {"foxpro", "NAME C 8 AMT N 6 2 NOTE M", "NAME,AMT,NOTE\nab,1.25,memo one\n", "ab|1.25|memo one|245"},
        {"vfp", "NAME C 8 N I AMT Y STAMP T NOTE M",
         "NAME,N,AMT,STAMP,NOTE\nab,42,12.3456,2024-02-29 13:45:07,memo one\n",
         "ab|42|12.3456|2024-02-29 13:45:07|memo one|48"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        run("rm -f t.*");
        Output made = tool(std::string("create t.dbf '") + c.fields + "' --format " + c.format);
        ASSERT_EQ(made.code, 0) << made.out;
        vdb::test::write_file(dir_ / "t.csv", c.csv);
        Output appended = tool("append t.dbf t.csv");
        ASSERT_EQ(appended.code, 0) << appended.out;
        // dbfread reads a dBase IV memo block's length as the text's, though
        // it counts the block's 8-byte head too: the NULs past the text are
        // its own.
        Output read = run("/usr/bin/python3 -c \"import dbfread; t = dbfread.DBF('t.dbf'); "
                          "r = next(iter(t)); print('|'.join(str(v).rstrip(chr(0)) for v in r.values()) + '|' + "
                          "str(open('t.dbf', 'rb').read(1)[0]))\"");
        EXPECT_EQ(read.out, std::string(c.want) + "\n");
        EXPECT_EQ(tool("check t.dbf").code, 0);
    }
    EXPECT_EQ(tool("create u.dbf 'A C 3' --format dbase9").code, 2);
}

}  // namespace
