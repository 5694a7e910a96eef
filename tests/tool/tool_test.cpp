// End-to-end tests of the veldadb command: each runs the built tool in a
// temporary directory and looks at its output and exit code.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "text_codec.h"

namespace fs = std::filesystem;

namespace {

struct Result {
    int code = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vdbtoolXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the tool with a shell-quoted argument string in the test directory.
    Result run(const std::string &args) {
        std::string out = dir_ + "/.out", err = dir_ + "/.err";
        std::string cmd = "cd '" + dir_ + "' && '" VDB_TOOL_PATH "' " + args + " </dev/null >'" + out +
                          "' 2>'" + err + "'";
        int st = std::system(cmd.c_str());
        Result r;
        r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }
    std::string slurp(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void write(const std::string &name, const std::string &text) {
        std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    }
    // A small customer table filled from CSV.
    void make_customers() {
        ASSERT_EQ(run("create cust 'NAME C 12 CITY C 10 AGE N 3 0 BALANCE N 8 2 JOINED D VIP L'").code, 0);
        write("cust.csv",
              "NAME,CITY,AGE,BALANCE,JOINED,VIP\n"
              "Smith,Leeds,41,120.50,2019-03-01,T\n"
              "Adams,York,29,-15.25,2021-07-15,F\n"
              "Jones,Leeds,63,0,2015-01-20,T\n"
              "Zoë,Bergen,35,999.99,2022-11-30,F\n");
        Result r = run("append cust.dbf cust.csv");
        ASSERT_EQ(r.code, 0) << r.err;
    }

    std::string dir_;
};

TEST_F(ToolTest, EvalPrintsEachResultType) {
    struct Case {
        const char *expr;
        const char *out;
    } cases[] = {
        {"1 + 2", "3\n"},
        {"'con' + 'cat'", "concat\n"},
        {"3 > 2", ".T.\n"},
        {"'a' = 'b'", ".F.\n"},
        {"UPPER('veldadb')", "VELDADB\n"},
        {"STOD('20261223')", "2026-12-23\n"},
        // A quotient keeps the dividend's decimals; the tie rounds as STR does.
        {"10 / 4", "3\n"},
        {"STR(10 / 4, 1)", "3\n"},
        {"10.0 / 4", "2.5\n"},
        {"''", ""},
    };
    for (const auto &c : cases) {
        Result r = run(std::string("eval \"") + c.expr + "\"");
        EXPECT_EQ(r.code, 0) << c.expr << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.expr;
    }
}

TEST_F(ToolTest, RunScriptWithFunctionsLoopsAndArguments) {
    write("s.prg",
          "/* a script */\n"
          "FUNCTION sq(x) x * x;\n"
          "LOCAL(i, s);\n"
          "s := 0;\n"
          "FOR (i := 1; i <= VAL(ARGV(1)); i := i + 1) { PRINT(sq(i)); s += sq(i) };\n"
          "PRINTLN();\n"
          "PRINTLN('args:', ARGC(), ARGV(2));\n"
          "s\n");
    Result r = run("run s.prg 3 hello");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "149\nargs: 2 hello\n14\n");
}

TEST_F(ToolTest, ArgumentsAfterTheScriptBelongToIt) {
    write("a.prg", "PRINTLN(ARGC(), ARGV(1), ARGV(2), ARGV(3))\n");
    Result r = run("run a.prg --help --raw x");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "3 --help --raw x\n");
}

TEST_F(ToolTest, CompileErrorNamesTheLine) {
    write("bad.prg", "PRINTLN('one');\nPRINTLN('two';\n");
    Result r = run("run bad.prg");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("line 2"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("| PRINTLN('two';\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(ToolTest, CreateAppendInfoAndList) {
    make_customers();
    Result info = run("info cust.dbf");
    EXPECT_EQ(info.code, 0) << info.err;
    EXPECT_NE(info.out.find("Records:       4"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Record length: 43"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("AGE N   3   0"), std::string::npos) << info.out;

    Result csv = run("list cust.dbf --csv --fields NAME,BALANCE,JOINED,VIP");
    EXPECT_EQ(csv.code, 0) << csv.err;
    EXPECT_EQ(csv.out,
              "RECNO,NAME,BALANCE,JOINED,VIP\n"
              "1,Smith,120.50,2019-03-01,T\n"
              "2,Adams,-15.25,2021-07-15,F\n"
              "3,Jones,0.00,2015-01-20,T\n"
              "4,Zoë,999.99,2022-11-30,F\n");

    Result filtered = run("list cust.dbf --csv --fields NAME --filter \"CITY = 'Leeds' .AND. AGE > 50\"");
    EXPECT_EQ(filtered.out, "RECNO,NAME\n3,Jones\n") << filtered.err;

    Result limited = run("list cust.dbf --fields NAME,AGE --limit 2");
    EXPECT_EQ(limited.code, 0);
    EXPECT_NE(limited.out.find("Smith"), std::string::npos);
    EXPECT_EQ(limited.out.find("Jones"), std::string::npos);
    EXPECT_NE(limited.out.find("(2 records)"), std::string::npos);
}

TEST_F(ToolTest, TextIsWindows1252OnDiskAndUtf8OnScreen) {
    make_customers();
    // The table holds the single byte 0xEB for "ë".
    std::string dbf = slurp(dir_ + "/cust.dbf");
    EXPECT_NE(dbf.find("Zo\xEB"), std::string::npos);
    Result raw = run("--raw list cust.dbf --csv --fields NAME --filter \"AGE = 35\"");
    EXPECT_EQ(raw.out, "RECNO,NAME\n4,Zo\xEB\n");
    // A character that Windows-1252 cannot hold is refused.
    Result bad = run("eval \"'\xC4\x81'\"");
    EXPECT_EQ(bad.code, 2);
}

TEST_F(ToolTest, FileNamesKeepTheSystemsBytes) {
    // A UTF-8 name on the command line names the UTF-8 file on disk.
    ASSERT_EQ(run("create 'Zoë' 'A C 3'").code, 0);
    EXPECT_TRUE(fs::exists(dir_ + "/Zoë.dbf"));
    ASSERT_EQ(run("index 'Zoë.dbf' 'Zoë.ntx' A").code, 0);
    EXPECT_TRUE(fs::exists(dir_ + "/Zoë.ntx"));
    Result info = run("info 'Zoë.dbf' --index 'Zoë.ntx'");
    EXPECT_EQ(info.code, 0) << info.err;
    EXPECT_NE(info.out.find("/Zoë.dbf\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("/Zoë.ntx\n"), std::string::npos) << info.out;
    // The engine's message names the missing file readably.
    Result missing = run("list 'Zoë2.dbf'");
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("Zoë2.dbf"), std::string::npos) << missing.err;
}

TEST_F(ToolTest, AppendRoundsNumbersAsTheEngine) {
    ASSERT_EQ(run("create n 'A N 3 0 B N 5 2'").code, 0);
    write("n.csv", "A,B\n2.5,0.125\n-2.5,-0.125\n");
    ASSERT_EQ(run("append n.dbf n.csv").code, 0);
    EXPECT_EQ(run("list n.dbf --csv").out, "RECNO,A,B\n1,3,0.13\n2,-3,-0.13\n");
    EXPECT_EQ(run("eval 'STR(2.5, 3, 0) + STR(0.125, 5, 2)'").out, "  3 0.13\n");
}

TEST_F(ToolTest, AppendRefusesABadFileWithoutAddingAnything) {
    make_customers();
    struct Case {
        const char *csv;
        const char *message;
    } cases[] = {
        {"NAME,AGE\nNew,1\nOther,1234\n", "number too wide"},
        {"NAME,AGE\nNew,1\nA name too long,2\n", "text longer than the field"},
        {"NAME,JOINED\nNew,2020-01-01\nOther,1.1.2020\n", "not a date"},
        {"NAME,JOINED\nNew,2020-01-01\nOther,2021-02-29\n", "not a date"},
        {"NAME,AGE\nNew,1\nOther\n", "has 1 values"},
        {"NAME,NOSUCH\nNew,1\n", "no field NOSUCH"},
    };
    for (const auto &c : cases) {
        write("bad.csv", c.csv);
        Result r = run("append cust.dbf bad.csv");
        EXPECT_EQ(r.code, 2) << c.csv;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(run("info cust.dbf").out.find("Records:       4\n"), std::string::npos) << c.csv;
    }
}

TEST_F(ToolTest, Utf8ByteOrderMarkIsSkipped) {
    write("bom.prg", "\xEF\xBB\xBFPRINTLN('Zoë')\n");
    Result script = run("run bom.prg");
    EXPECT_EQ(script.code, 0) << script.err;
    EXPECT_EQ(script.out, "Zoë\n");
    ASSERT_EQ(run("create t 'NAME C 5'").code, 0);
    write("bom.csv", "\xEF\xBB\xBFNAME\r\nZoë\r\n");
    Result append = run("append t.dbf bom.csv");
    EXPECT_EQ(append.code, 0) << append.err;
    EXPECT_EQ(run("--raw list t.dbf --csv").out, "RECNO,NAME\n1,Zo\xEB\n");
}

TEST_F(ToolTest, IndexOrderSeekAndCheck) {
    make_customers();
    Result idx = run("index cust.dbf byname.ntx 'UPPER(NAME)'");
    ASSERT_EQ(idx.code, 0) << idx.err;
    Result chk = run("check cust.dbf byname.ntx");
    EXPECT_EQ(chk.code, 0) << chk.out << chk.err;
    EXPECT_NE(chk.out.find("ok"), std::string::npos);

    Result ordered = run("list cust.dbf --csv --fields NAME --index byname.ntx");
    EXPECT_EQ(ordered.out, "RECNO,NAME\n2,Adams\n3,Jones\n1,Smith\n4,Zoë\n") << ordered.err;

    Result seek = run("list cust.dbf --csv --fields NAME --index byname.ntx --seek JO");
    EXPECT_EQ(seek.out, "RECNO,NAME\n3,Jones\n") << seek.err;

    Result info = run("info cust.dbf --index byname.ntx");
    EXPECT_NE(info.out.find("UPPER(NAME)"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("key size:    12"), std::string::npos) << info.out;

    Result re = run("reindex cust.dbf byname.ntx");
    EXPECT_EQ(re.code, 0) << re.err;
    EXPECT_EQ(run("check cust.dbf byname.ntx").code, 0);
}

TEST_F(ToolTest, FilterCompileErrorShowsTheFilterText) {
    make_customers();
    ASSERT_EQ(run("index cust.dbf byname.ntx 'UPPER(NAME)'").code, 0);
    // The index key was compiled last before the filter: the message must
    // still show the filter's own text.
    Result r = run("list cust.dbf --index byname.ntx --filter 'AGE >'");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("| AGE >\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("UPPER(NAME)"), std::string::npos) << r.err;
}

TEST_F(ToolTest, CheckReportsADamagedIndex) {
    make_customers();
    ASSERT_EQ(run("index cust.dbf byname.ntx 'UPPER(NAME)'").code, 0);
    // Overwrite the first key of the root page's data with high bytes, so
    // the stored order no longer matches the records.
    std::string ntx = slurp(dir_ + "/byname.ntx");
    ASSERT_GE(ntx.size(), 2048u);
    std::string adams = "ADAMS";
    size_t at = ntx.find(adams);
    ASSERT_NE(at, std::string::npos);
    ntx.replace(at, adams.size(), "ZZZZZ");
    write("byname.ntx", ntx);
    Result r = run("check cust.dbf byname.ntx");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("damaged"), std::string::npos) << r.out;
}

TEST_F(ToolTest, CheckReportsEqualKeysOutOfRecordOrder) {
    ASSERT_EQ(run("create dup 'K C 4'").code, 0);
    write("dup.csv", "K\nbb\naa\nbb\n");
    ASSERT_EQ(run("append dup.dbf dup.csv").code, 0);
    ASSERT_EQ(run("index dup.dbf k.ntx K").code, 0);
    // Swap the record numbers of the two "bb  " keys (records 1 and 3): each
    // record is still stored under its own key, but equal keys no longer
    // follow in record order.
    std::string ntx = slurp(dir_ + "/k.ntx");
    size_t first = ntx.find("bb  ");
    ASSERT_NE(first, std::string::npos);
    size_t second = ntx.find("bb  ", first + 1);
    ASSERT_NE(second, std::string::npos);
    ASSERT_GE(first, 4u);
    std::swap_ranges(ntx.begin() + static_cast<long>(first) - 4, ntx.begin() + static_cast<long>(first),
                     ntx.begin() + static_cast<long>(second) - 4);
    write("k.ntx", ntx);
    Result r = run("check dup.dbf k.ntx");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("damaged"), std::string::npos) << r.out;
}

TEST_F(ToolTest, BadUsageExitsWithTwo) {
    const char *cases[] = {"", "frobnicate", "list", "eval", "create onlyname", "list x.dbf --limit many",
                           "--bogus eval 1"};
    for (const char *c : cases) EXPECT_EQ(run(c).code, 2) << c;
    Result help = run("--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("usage: veldadb"), std::string::npos);
    EXPECT_EQ(run("list --help").code, 0);
}

TEST_F(ToolTest, EngineErrorsExitWithOne) {
    Result missing = run("list nosuch.dbf");
    EXPECT_EQ(missing.code, 1);
    EXPECT_FALSE(missing.err.empty());
    Result badlist = run("create t 'X Q'");
    EXPECT_EQ(badlist.code, 1);
    EXPECT_FALSE(badlist.err.empty());
}

TEST(TextCodec, RoundTripsAndRefusals) {
    std::string out, err;
    ASSERT_TRUE(vdbtool::utf8_to_cp1252("caf\xC3\xA9 \xE2\x82\xAC", out, err));
    EXPECT_EQ(out, "caf\xE9 \x80");
    EXPECT_EQ(vdbtool::cp1252_to_utf8(out), "caf\xC3\xA9 \xE2\x82\xAC");
    // Not UTF-8: taken as Windows-1252 bytes unchanged.
    ASSERT_TRUE(vdbtool::utf8_to_cp1252("caf\xE9", out, err));
    EXPECT_EQ(out, "caf\xE9");
    // U+0101 has no Windows-1252 form.
    EXPECT_FALSE(vdbtool::utf8_to_cp1252("\xC4\x81", out, err));
    EXPECT_FALSE(err.empty());
}

}  // namespace
