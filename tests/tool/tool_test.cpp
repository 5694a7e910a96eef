// End-to-end tests of the veldadb command: each runs the built tool in a
// temporary directory and looks at its output and exit code.
#include <gtest/gtest.h>
#include <iconv.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "text_codec.h"
#include "veldadb.h"

namespace fs = std::filesystem;

namespace {

// What one run of the tool left behind. The two streams are kept apart, so a test can compare the
// listing byte for byte while a warning goes to err. The code stays -1 when the process run()
// waited for did not exit by itself.
struct Result {
    int code = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Googletest builds a new fixture object for each TEST_F, so each test gets its own scratch_ and a
// table made in one test is not seen by another. Tests talk to the tool through run(), put files
// in place with write(), make_customers() or write_dbf(), and read raw bytes back with slurp().
class ToolTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works with a directory
    // that could not be made. dir_ is filled here, hence the helpers that build paths from it may
    // be called only after SetUp.
    void SetUp() override {
        ASSERT_TRUE(scratch_.ok());
        dir_ = scratch_.path();
    }

    // Runs the tool with a shell-quoted argument string in the test directory,
    // standard input from `input` (or /dev/null); `uid` >= 0 runs it as that
    // user; `rusage` receives what the run used.
    Result run(const std::string &args, const std::string *input = nullptr, int uid = -1,
               struct rusage *usage = nullptr) {
        // These are absolute paths, so the redirections do not depend on the working directory.
        // Each run reuses the same names: the output of an earlier run is gone once the next one
        // starts, which is why run() returns copies.
        std::string out = dir_ + "/.out", err = dir_ + "/.err", in = "/dev/null";
        if (input) {
            in = dir_ + "/.in";
            // write() takes a name relative to dir_, so this is the same file that `in` names in
            // full.
            write(".in", *input);
        }
        // args goes in unquoted: the shell splits it, and the tests do their own quoting. It may
        // also redirect or chain commands. With "list x >.list && wc -l .list" the redirections
        // added here belong to wc, the last command, so out then holds the count and not the
        // listing.
        std::string cmd = "cd '" + dir_ + "' && '" VDB_TOOL_PATH "' " + args + " <'" + in + "' >'" + out +
                          "' 2>'" + err + "'";
        // The shell of another user could not open files of the test's own user for writing. Once
        // they are removed it creates new ones, which in turn needs write access to the directory;
        // a test that passes uid has to grant that first.
        if (uid >= 0) {
            // Files left by earlier runs belong to this user.
            fs::remove(out);
            fs::remove(err);
        }
        // fork and wait4 are used instead of std::system because the child has to change its user
        // before the shell starts, and because wait4 hands back the resource usage of just this
        // child.
        pid_t pid = fork();
        if (pid == 0) {
            // The group must change first: after setuid has given up root, setgid would be
            // refused. The codes 99 and 127 differ from the 0, 1 and 2 that the tests expect of
            // the tool, so a failed setup is not taken for a result. _exit leaves out the exit
            // handlers and the stdio buffers copied from the parent.
            if (uid >= 0 && (setgid(static_cast<gid_t>(uid)) != 0 || setuid(static_cast<uid_t>(uid)) != 0)) _exit(99);
            // The shell inherits the environment of the test process, so a setenv made in a test
            // before run() reaches the tool.
            execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        int st = 0;
        struct rusage ru {};
        // The usage includes the descendants the shell itself waited for, so the tool's peak
        // memory is counted although the shell is the direct child.
        wait4(pid, &st, 0, &ru);
        if (usage) *usage = ru;
        Result r;
        // A death by signal gives -1 if it hits the waited process itself, or a code above 128 if
        // the shell reports it for the tool. Neither can pass for 0, 1 or 2.
        r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }
    // Takes a full path, unlike write(), which takes a name inside dir_. The text comes back as
    // raw bytes, so tests can search binary tables and indexes with it.
    std::string slurp(const std::string &path) { return vdb::test::read_file(path); }
    // Replaces the whole file. Tests that damage a table or index read it with slurp(), change the
    // string and put it back here.
    void write(const std::string &name, const std::string &text) { vdb::test::write_file(dir_ + "/" + name, text); }
    // A small customer table filled from CSV.
    void make_customers() {
        // The widths matter to later tests: a record is 1 + 12 + 10 + 3 + 8 + 8 + 1 = 43 bytes,
        // the first byte being the deletion mark, and a name of more than 12 characters does not
        // fit. D and L take their fixed lengths 8 and 1 without being given one.
        ASSERT_EQ(run("create cust 'NAME C 12 CITY C 10 AGE N 3 0 BALANCE N 8 2 JOINED D VIP L'").code, 0);
        // Many expected outputs depend on these four rows and their order: Smith is record 1 and
        // Zoë record 4, the ages are 41, 29, 63 and 35, one balance is negative and one is a plain
        // 0. Zoë is the one value outside ASCII.
        write("cust.csv",
              "NAME,CITY,AGE,BALANCE,JOINED,VIP\n"
              "Smith,Leeds,41,120.50,2019-03-01,T\n"
              "Adams,York,29,-15.25,2021-07-15,F\n"
              "Jones,Leeds,63,0,2015-01-20,T\n"
              "Zoë,Bergen,35,999.99,2022-11-30,F\n");
        // A failed ASSERT in this helper returns from the helper alone; the r.err text in the
        // message tells why the append failed.
        Result r = run("append cust.dbf cust.csv");
        ASSERT_EQ(r.code, 0) << r.err;
    }

    // A DBF file written byte by byte, for contents the tool itself never
    // writes. Fields are "NAME T LEN [DEC]"; records are the field bytes.
    struct Field {
        // At most 10 bytes, so that the 11-byte name slot of the descriptor still ends in a NUL
        // before the type byte at offset 11.
        std::string name;
        char type;
        // Stored in a single byte of the descriptor, so a length above 255 cannot be written.
        int length;
        // Defaults to 0 so that text, date and logical fields can be given by three values, as in
        // {"A", 'C', 8}.
        int decimals = 0;
    };
    // Builds the file in the order of the format: 32 header bytes, one 32-byte descriptor for each
    // field, the 0x0D terminator, the records, the 0x1A end mark. The record strings go out
    // uninterpreted, so a test can store NULs, impossible dates or bytes of any code page. An
    // empty record list gives a valid table with nothing in it.
    void write_dbf(const std::string &name, const std::vector<Field> &fields, const std::vector<std::string> &records,
                   unsigned char language_driver = 0) {
        // Starts at 1 for the deletion mark in front of the fields. Fields of 5 and 4 bytes make a
        // record length of 10.
        int reclen = 1;
        for (const auto &f : fields) reclen += f.length;
        // Fixed header, descriptors and the terminator byte: two fields give 32 + 64 + 1 = 97,
        // which is also the offset of the first record.
        const int hlen = 32 + 32 * static_cast<int>(fields.size()) + 1;
        std::string h(32, '\0');
        h[0] = 0x03;
        h[1] = 126, h[2] = 12, h[3] = 25;
        const uint32_t n = static_cast<uint32_t>(records.size());
        // The count is stored low byte first: 3 records become the bytes 03 00 00 00.
        for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<char>(n >> (8 * i));
        // Two-byte values, low byte first. A header length of 97 is stored as 61 00 in
        // hexadecimal; bytes 10 and 11 hold the record length the same way.
        h[8] = static_cast<char>(hlen & 0xFF), h[9] = static_cast<char>(hlen >> 8);
        h[10] = static_cast<char>(reclen & 0xFF), h[11] = static_cast<char>(reclen >> 8);
        // The language driver byte, from which the tool takes the table's code page. With the
        // default 0 and no .cpg file the tool falls back to cp1252.
        h[29] = static_cast<char>(language_driver);
        for (const auto &f : fields) {
            std::string d(32, '\0');
            // Exactly as many bytes are replaced as are put in, so the descriptor stays 32 bytes
            // long and the rest of the name slot stays NUL.
            d.replace(0, f.name.size(), f.name);
            d[11] = f.type;
            d[16] = static_cast<char>(f.length);
            d[17] = static_cast<char>(f.decimals);
            h += d;
        }
        h += '\x0D';
        std::ofstream out(dir_ + "/" + name, std::ios::binary);
        out << h;
        for (const auto &r : records) {
            std::string rec = r;
            // Pads a short record with spaces to its full width, so a test may leave out trailing
            // blanks: two bytes given for a C 4 field get two spaces. A longer string would be
            // cut, which keeps the following records at their offsets.
            rec.resize(static_cast<size_t>(reclen - 1), ' ');
            // The leading space marks the record as not deleted. A test that wants a deleted one
            // overwrites this byte with '*'.
            out << ' ' << rec;
        }
        out << '\x1A';
    }
    // Each line of standard error starts with "veldadb: " and there is one.
    static bool one_line(const std::string &err) {
        // The first newline must be the last character, so a second line, or a missing newline,
        // fails. An empty text already fails the prefix test, and the size() - 1 behind it is then
        // not evaluated.
        return err.rfind("veldadb: ", 0) == 0 && err.find('\n') == err.size() - 1;
    }

    vdb::test::ScratchDir scratch_{"vdbtool"};  // removed with the fixture
    std::string dir_;
};

// The expression is put in double quotes for the shell, so the cases use single quotes for their
// own texts. 1.50 * 2 shows both decimals as 3.00, while 10 / 4 would lose its value with the 0
// decimals of the dividend and so prints 2.5. An empty text prints nothing, not even a newline.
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
        // A number is shown with its decimals when they keep its value (a
        // quotient keeps the dividend's), else as the shortest text of the
        // double; STR rounds a tie away from zero.
        {"10 / 4", "2.5\n"},
        {"1 / 3", "0.3333333333333333\n"},
        {"0.1 + 0.2", "0.30000000000000004\n"},
        {"1.50 * 2", "3.00\n"},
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

// With the argument 3 the loop prints the squares 1, 4 and 9 with nothing between them, hence
// "149". PRINTLN puts a space between its values. The last expression of the script is its result
// and is printed too: 1 + 4 + 9 = 14.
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

// Uses two texts that are options of the tool itself. If the tool kept parsing after the script
// name, --help would print the usage and ARGC() would not be 3.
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
    // The message closes with the source line in parentheses, so the text ends in ")" and a
    // newline.
    EXPECT_NE(r.err.find(": PRINTLN('two';)\n"), std::string::npos) << r.err;
    EXPECT_TRUE(one_line(r.err)) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(ToolTest, CreateAppendInfoAndList) {
    make_customers();
    Result info = run("info cust.dbf");
    EXPECT_EQ(info.code, 0) << info.err;
    EXPECT_NE(info.out.find("Records:       4"), std::string::npos) << info.out;
    // The deletion mark counts: 1 + 12 + 10 + 3 + 8 + 8 + 1.
    EXPECT_NE(info.out.find("Record length: 43"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("  3  AGE      N          3         0\n"), std::string::npos) << info.out;

    Result csv = run("list cust.dbf --csv --fields NAME,BALANCE,JOINED,VIP");
    EXPECT_EQ(csv.code, 0) << csv.err;
    // Numbers appear with the decimals of their field, so the 0 given for Jones comes back as
    // 0.00, and dates come back in the form in which the CSV file had them.
    EXPECT_EQ(csv.out,
              "RECNO,NAME,BALANCE,JOINED,VIP\n"
              "1,Smith,120.50,2019-03-01,T\n"
              "2,Adams,-15.25,2021-07-15,F\n"
              "3,Jones,0.00,2015-01-20,T\n"
              "4,Zoë,999.99,2022-11-30,F\n");

    // Two people live in Leeds, Smith at 41 and Jones at 63, so both halves of the condition are
    // needed to get Jones alone. RECNO is the number in the table, 3, not the position in the
    // output.
    Result filtered = run("list cust.dbf --csv --fields NAME --filter \"CITY = 'Leeds' .AND. AGE > 50\"");
    EXPECT_EQ(filtered.out, "RECNO,NAME\n3,Jones\n") << filtered.err;

    Result limited = run("list cust.dbf --fields NAME,AGE --limit 2");
    EXPECT_EQ(limited.code, 0);
    EXPECT_NE(limited.out.find("Smith"), std::string::npos);
    EXPECT_EQ(limited.out.find("Jones"), std::string::npos);
    EXPECT_NE(limited.out.find("(2 records)"), std::string::npos);
}

// Follows one character through both conversions: UTF-8 in the CSV file, one Windows-1252 byte in
// the table, UTF-8 again on output unless --raw is given.
TEST_F(ToolTest, TextIsWindows1252OnDiskAndUtf8OnScreen) {
    make_customers();
    // The table holds the single byte 0xEB for "ë".
    std::string dbf = slurp(dir_ + "/cust.dbf");
    EXPECT_NE(dbf.find("Zo\xEB"), std::string::npos);
    // The filter picks Zoë by age, so the command line itself contains no character that would
    // need converting.
    Result raw = run("--raw list cust.dbf --csv --fields NAME --filter \"AGE = 35\"");
    EXPECT_EQ(raw.out, "RECNO,NAME\n4,Zo\xEB\n");
    // A character that Windows-1252 cannot hold is refused.
    Result bad = run("eval \"'\xC4\x81'\"");
    // The text is U+0101 in UTF-8. The refusal counts as a usage error, 2, because the character
    // came with the command line.
    EXPECT_EQ(bad.code, 2);
}

// File names must not take the path that table text takes. Converted to Windows-1252, the name
// would hold the single byte 0xEB and the UTF-8 name looked for here would not exist.
TEST_F(ToolTest, FileNamesKeepTheSystemsBytes) {
    // A UTF-8 name on the command line names the UTF-8 file on disk.
    ASSERT_EQ(run("create 'Zoë' 'A C 3'").code, 0);
    EXPECT_TRUE(fs::exists(dir_ + "/Zoë.dbf"));
    ASSERT_EQ(run("index 'Zoë.dbf' 'Zoë.ntx' A").code, 0);
    EXPECT_TRUE(fs::exists(dir_ + "/Zoë.ntx"));
    Result info = run("info 'Zoë.dbf' --index 'Zoë.ntx'");
    EXPECT_EQ(info.code, 0) << info.err;
    // Paths are shown as typed.
    EXPECT_NE(info.out.find("Table:         Zoë.dbf\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Index 1:       Zoë.ntx\n"), std::string::npos) << info.out;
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
    // STR pads to its width: "  3" is three wide and " 0.13" five, joined without anything between
    // them.
    EXPECT_EQ(run("eval 'STR(2.5, 3, 0) + STR(0.125, 5, 2)'").out, "  3 0.13\n");
}

// In the cases with a faulty second row the first row is good. An append that wrote row by row
// would leave 5 records, so the count of 4 after each case shows that the file is checked before
// anything is added.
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
    // The same table serves all cases, so a record left behind by one would also show in the next.
    // 1234 has four digits for a field of three, and 2021 has no 29 February.
    for (const auto &c : cases) {
        write("bad.csv", c.csv);
        Result r = run("append cust.dbf bad.csv");
        // Bad data is an error of the data, not of the usage.
        EXPECT_EQ(r.code, 1) << c.csv;
        EXPECT_TRUE(one_line(r.err)) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(run("info cust.dbf").out.find("Records:       4\n"), std::string::npos) << c.csv;
    }
}

// If the mark stayed, it would stick to the first word: the script would not start with PRINTLN,
// and the first CSV column would not be called NAME. The CSV file also has CR LF line ends, whose
// CR must not end up in the field.
TEST_F(ToolTest, Utf8ByteOrderMarkIsSkipped) {
    write("bom.prg", "\xEF\xBB\xBFPRINTLN('Zoë')\n");
    Result script = run("run bom.prg");
    EXPECT_EQ(script.code, 0) << script.err;
    EXPECT_EQ(script.out, "Zoë\n");
    ASSERT_EQ(run("create t 'NAME C 5'").code, 0);
    write("bom.csv", "\xEF\xBB\xBFNAME\r\nZoë\r\n");
    Result append = run("append t.dbf bom.csv");
    EXPECT_EQ(append.code, 0) << append.err;
    // --raw shows the stored byte, so the value is seen to be converted as well as read.
    EXPECT_EQ(run("--raw list t.dbf --csv").out, "RECNO,NAME\n1,Zo\xEB\n");
}

// The key is upper case, so the seek text has to be as well. JO is the beginning of the key JONES:
// a shorter text matches by prefix, and the listing ends where keys no longer begin with it.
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
    // The key is as wide as the value of the expression; UPPER(NAME) has the 12 bytes of NAME.
    EXPECT_NE(info.out.find("key size:    12"), std::string::npos) << info.out;

    Result re = run("reindex cust.dbf byname.ntx");
    EXPECT_EQ(re.code, 0) << re.err;
    // A reindexed file has to pass the same check as a newly made one.
    EXPECT_EQ(run("check cust.dbf byname.ntx").code, 0);
}

TEST_F(ToolTest, FilterCompileErrorShowsTheFilterText) {
    make_customers();
    ASSERT_EQ(run("index cust.dbf byname.ntx 'UPPER(NAME)'").code, 0);
    // The index key was compiled last before the filter: the message must
    // still show the filter's own text.
    Result r = run("list cust.dbf --index byname.ntx --filter 'AGE >'");
    EXPECT_EQ(r.code, 1);
    // The text in parentheses is compared together with the newline behind it, so nothing may
    // follow the filter's own text.
    EXPECT_NE(r.err.find(": AGE >)\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("UPPER(NAME)"), std::string::npos) << r.err;
}

// check writes its findings to standard output, not standard error, and exits with 1 when it finds
// damage.
TEST_F(ToolTest, CheckReportsADamagedIndex) {
    make_customers();
    ASSERT_EQ(run("index cust.dbf byname.ntx 'UPPER(NAME)'").code, 0);
    // Overwrite the first key of the root page's data with high bytes, so
    // the stored order no longer matches the records.
    std::string ntx = slurp(dir_ + "/byname.ntx");
    // The header and one page of the index take 1024 bytes each, so a smaller file could not hold
    // the key searched for below.
    ASSERT_GE(ntx.size(), 2048u);
    std::string adams = "ADAMS";
    size_t at = ntx.find(adams);
    ASSERT_NE(at, std::string::npos);
    // The new text is as long as the old one, so every other offset in the page stays right and
    // the order of the keys is the one thing that changes.
    ntx.replace(at, adams.size(), "ZZZZZ");
    write("byname.ntx", ntx);
    Result r = run("check cust.dbf byname.ntx");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("damaged"), std::string::npos) << r.out;
}

// Other programs put a changed key after the equal keys already there, so
// equal keys may follow in any record order: that is no damage.
TEST_F(ToolTest, CheckAcceptsEqualKeysInAnyRecordOrder) {
    ASSERT_EQ(run("create dup 'K C 4'").code, 0);
    write("dup.csv", "K\nbb\naa\nbb\n");
    ASSERT_EQ(run("append dup.dbf dup.csv").code, 0);
    ASSERT_EQ(run("index dup.dbf k.ntx K").code, 0);
    // Swap the record numbers of the two "bb  " keys (records 1 and 3): each
    // record is still stored under its own key, in the order 3 1.
    std::string ntx = slurp(dir_ + "/k.ntx");
    // Keys are padded to the field width of 4, hence the two spaces. The second search starts one
    // byte further on, so it cannot find the same key again.
    size_t first = ntx.find("bb  ");
    ASSERT_NE(first, std::string::npos);
    size_t second = ntx.find("bb  ", first + 1);
    ASSERT_NE(second, std::string::npos);
    // The four bytes in front of a key hold its record number. This makes sure the subtraction
    // below stays inside the string.
    ASSERT_GE(first, 4u);
    // Exchanges the two 4-byte record numbers and leaves the keys alone. Each entry still matches
    // its record, since records 1 and 3 both hold "bb".
    std::swap_ranges(ntx.begin() + static_cast<long>(first) - 4, ntx.begin() + static_cast<long>(first),
                     ntx.begin() + static_cast<long>(second) - 4);
    write("k.ntx", ntx);
    Result r = run("check dup.dbf k.ntx");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "k.ntx: ok, 3 keys in order\n");
}

// A free list that reaches a page of the tree: the engine would hand that
// page out again and lose its keys.
TEST_F(ToolTest, CheckReportsAFreeListReachingALivePage) {
    make_customers();
    ASSERT_EQ(run("index cust.dbf byname.ntx 'UPPER(NAME)'").code, 0);
    std::string ntx = slurp(dir_ + "/byname.ntx");
    ASSERT_GE(ntx.size(), 2048u);
    // Bytes 4 to 7 of the header hold the offset of the root page and bytes 8 to 11 the start of
    // the free list. Copying one onto the other makes a live page look free while the tree itself
    // stays in order.
    ntx.replace(8, 4, ntx.substr(4, 4));  // the free list starts at the root
    write("byname.ntx", ntx);
    Result r = run("check cust.dbf byname.ntx");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("byname.ntx: damaged: the free list reaches page 1, the root, which is in the tree"),
              std::string::npos)
        << r.out;
}

// Records that no header counted (a program ended before counting them).
TEST_F(ToolTest, CheckReportsUncountedRecords) {
    make_customers();
    std::string dbf = slurp(dir_ + "/cust.dbf");
    // The casts keep a byte above 127 from turning negative where char is signed. That happens
    // here: six fields need at least 32 + 6 * 32 + 1 = 225 bytes of header.
    const size_t header = static_cast<unsigned char>(dbf[8]) | static_cast<unsigned char>(dbf[9]) << 8;
    const size_t length = static_cast<unsigned char>(dbf[10]) | static_cast<unsigned char>(dbf[11]) << 8;
    // Cuts off whatever follows the fourth record, such as an end mark, so the added records join
    // on directly.
    dbf.resize(header + 4 * length);
    // The count in the header stays at 4, while the length of the file now makes room for 4 + 2 =
    // 6 records.
    dbf += dbf.substr(header, 2 * length);  // two more, never counted
    write("cust.dbf", dbf);
    Result r = run("check cust.dbf");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("cust.dbf: damaged: the header counts 4 records, the file holds 6"), std::string::npos)
        << r.out;
}

// Code 2 stands for a command that was wrongly given, code 1 for a failure of the work itself. The
// table x.dbf does not exist, yet the bad --limit gives 2, so the options are judged before the
// table is opened. Help that was asked for is no error and goes to standard output.
TEST_F(ToolTest, BadUsageExitsWithTwo) {
    const char *cases[] = {"", "frobnicate", "list", "eval", "create onlyname", "list x.dbf --limit many",
                           "--bogus eval 1"};
    for (const char *c : cases) EXPECT_EQ(run(c).code, 2) << c;
    Result help = run("--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("usage: veldadb"), std::string::npos);
    EXPECT_EQ(run("list --help").code, 0);
}

// Compare "create onlyname" above: a missing argument is bad usage and gives 2, but a field list
// that is present and cannot be understood gives 1.
TEST_F(ToolTest, EngineErrorsExitWithOne) {
    Result missing = run("list nosuch.dbf");
    EXPECT_EQ(missing.code, 1);
    EXPECT_FALSE(missing.err.empty());
    Result badlist = run("create t 'X Q'");
    EXPECT_EQ(badlist.code, 1);
    EXPECT_FALSE(badlist.err.empty());
}

TEST_F(ToolTest, NulBytesAndControlsReachEveryFormat) {
    // A text with a NUL inside, a backslash, a control and NUL padding, and a
    // field after it, which must not vanish.
    write_dbf("nul.dbf", {{"A", 'C', 8}, {"B", 'C', 3}},
              {std::string("a\0b\\\x01\0\0\0", 8) + "end", std::string("\0\0\0\0\0\0\0\0", 8) + "x  "});
    // The NUL and the control inside the text are shown as \x00 and \x01, and the backslash is
    // doubled so that it cannot be confused with an escape. The column width follows the escaped
    // text.
    Result aligned = run("list nul.dbf");
    EXPECT_EQ(aligned.code, 0) << aligned.err;
    EXPECT_EQ(aligned.out,
              "# A         B\n"
              "1 a\\x00b\\\\\\x01  end\n"
              "2           x\n"
              "(2 records)\n");
    // CSV and --raw keep every byte; trailing NULs are padding.
    Result csv = run("list nul.dbf --csv");
    // The length 27 is needed because the literal contains a NUL: 10 bytes of header line, 12 for
    // record 1 and 5 for record 2.
    EXPECT_EQ(csv.out, std::string("RECNO,A,B\n1,a\0b\\\x01,end\n2,,x\n", 27));
    EXPECT_EQ(run("--raw list nul.dbf --csv").out, csv.out);
    Result json = run("list nul.dbf --jsonl");
    EXPECT_EQ(json.out, "{\"RECNO\":1,\"A\":\"a\\u0000b\\\\\\u0001\",\"B\":\"end\"}\n"
                        "{\"RECNO\":2,\"A\":\"\",\"B\":\"x\"}\n");
}

// One undecodable byte, three treatments: the aligned view writes it as \x81, CSV passes it on as
// it is, and JSON Lines, which has to be valid Unicode, puts U+FFFD in its place. That last form
// loses the byte, hence the warning on standard error.
TEST_F(ToolTest, BytesWithoutACharacterAreEscapedInTheViewAndExactInCsv) {
    // 0x81 is no character of Windows-1252; 0xE9 is "é".
    write_dbf("u.dbf", {{"A", 'C', 4}}, {"\x81\xE9"});
    EXPECT_EQ(run("list u.dbf").out, "# A\n1 \\x81é\n(1 record)\n");
    EXPECT_EQ(run("list u.dbf --csv").out, "RECNO,A\n1,\x81é\n");
    EXPECT_EQ(run("--raw list u.dbf --csv").out, "RECNO,A\n1,\x81\xE9\n");
    Result json = run("list u.dbf --jsonl");
    EXPECT_EQ(json.out, "{\"RECNO\":1,\"A\":\"\xEF\xBF\xBDé\"}\n");
    EXPECT_NE(json.err.find("warning"), std::string::npos) << json.err;
}

// Each record is 8 bytes of date and 1 of logical. Blanks, zeros and NULs all count as an empty
// date, and "?", a blank and a NUL as an empty logical. 20231345 names a month 13, so it is
// neither empty nor a date.
TEST_F(ToolTest, EmptyDatesAndLogicalsAndImpossibleDates) {
    write_dbf("d.dbf", {{"D", 'D', 8}, {"L", 'L', 1}},
              {"20240229T", "        ?", "00000000 ", "20231345F", std::string("\0\0\0\0\0\0\0\0\0", 9)});
    Result csv = run("list d.dbf --csv");
    EXPECT_EQ(csv.code, 0) << csv.err;
    EXPECT_EQ(csv.out, "RECNO,D,L\n1,2024-02-29,T\n2,,\n3,,\n4,20231345,F\n5,,\n");
    // The impossible date is shown as stored and counted.
    EXPECT_NE(csv.err.find("warning: d.dbf: 1 date"), std::string::npos) << csv.err;
    // Empty values become null, so a reader can tell them from false. The impossible date stays a
    // string of its stored digits.
    EXPECT_EQ(run("list d.dbf --jsonl --no-recno").out,
              "{\"D\":\"2024-02-29\",\"L\":true}\n{\"D\":null,\"L\":null}\n{\"D\":null,\"L\":null}\n"
              "{\"D\":\"20231345\",\"L\":false}\n{\"D\":null,\"L\":null}\n");
}

// Numbers are written with the decimals of the field, as in 120.50, and logicals as true and
// false. Two people are over 40, Smith at 41 and Jones at 63.
TEST_F(ToolTest, JsonArrayJsonLinesAndNoRecno) {
    make_customers();
    // --jsonl: one object per line; --json: one array, as sqlite3 -json writes.
    Result lines = run("list cust.dbf --jsonl --fields NAME,AGE,BALANCE,JOINED,VIP --limit 2");
    EXPECT_EQ(lines.code, 0) << lines.err;
    EXPECT_EQ(lines.out,
              "{\"RECNO\":1,\"NAME\":\"Smith\",\"AGE\":41,\"BALANCE\":120.50,\"JOINED\":\"2019-03-01\",\"VIP\":true}\n"
              "{\"RECNO\":2,\"NAME\":\"Adams\",\"AGE\":29,\"BALANCE\":-15.25,\"JOINED\":\"2021-07-15\",\"VIP\":false}\n");
    const std::string two = "[\n{\"NAME\":\"Smith\"},\n{\"NAME\":\"Jones\"}\n]\n";
    EXPECT_EQ(run("list cust.dbf --json --no-recno --fields NAME --filter 'AGE > 40'").out, two);
    // The spellings of earlier versions still work.
    EXPECT_EQ(run("list cust.dbf --json=array --no-recno --fields NAME --filter 'AGE > 40'").out, two);
    EXPECT_EQ(run("list cust.dbf --json=lines --no-recno --fields NAME --filter 'AGE > 40'").out,
              "{\"NAME\":\"Smith\"}\n{\"NAME\":\"Jones\"}\n");
    // An empty result must still be valid in its format: an array with no elements for --json, no
    // lines at all for --jsonl.
    EXPECT_EQ(run("list cust.dbf --json --filter 'AGE > 100'").out, "[]\n");
    EXPECT_EQ(run("list cust.dbf --jsonl --filter 'AGE > 100'").out, "");
    EXPECT_EQ(run("list cust.dbf --csv --no-recno --fields NAME --limit 1").out, "NAME\nSmith\n");
    // NAME takes its 12 columns, two spaces separate the columns, and the number is set to the
    // right in the 3 columns of AGE.
    EXPECT_EQ(run("list cust.dbf --no-recno --fields NAME,AGE --limit 1").out, "NAME          AGE\nSmith          41\n(1 record)\n");
}

// The index holds its keys in a stored form that depends on their type, so the typed text has to
// be converted first. 29 and 29.0 therefore find the same key, and a date may be typed with or
// without hyphens. A key that is not there gives an empty listing and code 0; -15.25 is taken as a
// value in spite of its leading hyphen.
TEST_F(ToolTest, SeekTakesTheKeyInTheFormOfTheIndex) {
    make_customers();
    ASSERT_EQ(run("index cust.dbf age.ntx AGE").code, 0);
    ASSERT_EQ(run("index cust.dbf joined.ntx JOINED").code, 0);
    ASSERT_EQ(run("index cust.dbf bal.ntx BALANCE").code, 0);
    struct Case {
        const char *args;
        const char *out;
    } cases[] = {
        {"--index age.ntx --seek 29", "RECNO,NAME\n2,Adams\n"},
        {"--index age.ntx --seek 29.0", "RECNO,NAME\n2,Adams\n"},
        {"--index age.ntx --seek 30", "RECNO,NAME\n"},
        {"--index bal.ntx --seek -15.25", "RECNO,NAME\n2,Adams\n"},
        {"--index joined.ntx --seek 2015-01-20", "RECNO,NAME\n3,Jones\n"},
        {"--index joined.ntx --seek 20221130", "RECNO,NAME\n4,Zoë\n"},
    };
    for (const auto &c : cases) {
        Result r = run(std::string("list cust.dbf --csv --fields NAME ") + c.args);
        EXPECT_EQ(r.code, 0) << c.args << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.args;
    }
    // Text that cannot be a key of the index's type is bad usage, 2, and not an empty result.
    for (const char *bad : {"--index age.ntx --seek abc", "--index joined.ntx --seek 2021-02-29",
                            "--index joined.ntx --seek 15.1.2020"}) {
        Result r = run(std::string("list cust.dbf --csv ") + bad);
        EXPECT_EQ(r.code, 2) << bad;
        EXPECT_TRUE(one_line(r.err)) << r.err;
    }
}

TEST_F(ToolTest, ReadingCommandsWorkWhileAnotherProgramSharesTheTable) {
    make_customers();
    ASSERT_EQ(run("index cust.dbf age.ntx AGE").code, 0);
    // Another program holding the table in shared mode (the engine's shared
    // mode is a shared flock on the file).
    int fd = ::open((dir_ + "/cust.dbf").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes a lock that cannot be had fail at once instead of hanging the test.
    ASSERT_EQ(flock(fd, LOCK_SH | LOCK_NB), 0);
    EXPECT_EQ(run("list cust.dbf --csv --fields NAME --limit 1").out, "RECNO,NAME\n1,Smith\n");
    EXPECT_EQ(run("info cust.dbf").code, 0);
    EXPECT_EQ(run("check cust.dbf").code, 0);
    EXPECT_EQ(run("check cust.dbf age.ntx").code, 0);
    // Held exclusively, the table cannot be read, and the message says why.
    ASSERT_EQ(flock(fd, LOCK_UN), 0);
    // Now even a shared lock is refused to others, so a command that merely reads fails too.
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    Result held = run("list cust.dbf");
    EXPECT_EQ(held.code, 1);
    EXPECT_NE(held.err.find("cust.dbf: cannot open the table: the table is in use by another program"),
              std::string::npos)
        << held.err;
    EXPECT_TRUE(one_line(held.err)) << held.err;
    ::close(fd);
}

TEST_F(ToolTest, ReadOnlyTableAndPermissionFailures) {
    make_customers();
    const std::string table = dir_ + "/cust.dbf";
    ASSERT_EQ(chmod(table.c_str(), 0444), 0);
    // Permission bits do not stop root, so under root the plain run proves little. The interesting
    // runs are then made as user 65534; without root the test can only check reading a table of
    // mode 0444.
    if (geteuid() == 0) {
        EXPECT_EQ(run("list cust.dbf --csv --fields NAME --limit 1").out, "RECNO,NAME\n1,Smith\n");
        // As another user the tool meets the permissions: reading commands
        // open read-only, so neither the table nor its directory need write
        // access; a command that writes names the missing permission.
        ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
        fs::create_directory(dir_ + "/ro");
        fs::copy_file(table, dir_ + "/ro/cust.dbf");
        ASSERT_EQ(chmod((dir_ + "/ro/cust.dbf").c_str(), 0444), 0);
        // Without write permission on the directory no helper file can be created next to the
        // table either. The output files of run() go to dir_, which was opened to everyone above.
        ASSERT_EQ(chmod((dir_ + "/ro").c_str(), 0555), 0);
        Result ro = run("list ro/cust.dbf --csv --fields NAME --limit 1", nullptr, 65534);
        EXPECT_EQ(ro.code, 0) << ro.err;
        EXPECT_EQ(ro.out, "RECNO,NAME\n1,Smith\n");
        EXPECT_EQ(run("info ro/cust.dbf", nullptr, 65534).code, 0);
        ASSERT_EQ(chmod((dir_ + "/ro").c_str(), 0755), 0);
        // The table is still read-only for this user, so a writing command has to fail. The
        // message must name the permission and not blame a lock, which is the other reason why
        // opening a table may fail.
        Result ro_write = run("index cust.dbf name.ntx NAME", nullptr, 65534);
        EXPECT_NE(ro_write.code, 0);
        EXPECT_NE(ro_write.err.find("permission denied"), std::string::npos) << ro_write.err;
        EXPECT_EQ(ro_write.err.find("another program"), std::string::npos) << ro_write.err;
        // With no permission bits left even reading fails, and the message says which access is
        // missing.
        ASSERT_EQ(chmod(table.c_str(), 0000), 0);
        Result denied = run("list cust.dbf", nullptr, 65534);
        EXPECT_EQ(denied.code, 1);
        EXPECT_NE(denied.err.find("cust.dbf: cannot open the table: permission denied: no read access"),
                  std::string::npos)
            << denied.err;
        EXPECT_TRUE(one_line(denied.err)) << denied.err;
    } else {
        Result ro = run("list cust.dbf --csv --fields NAME --limit 1");
        EXPECT_EQ(ro.code, 0) << ro.err;
        EXPECT_EQ(ro.out, "RECNO,NAME\n1,Smith\n");
    }
    chmod(table.c_str(), 0644);
}

// Goes through the sources of the code page from the weakest to the strongest: the header byte,
// the .cpg file, the --encoding option. The same six stored bytes are read each time, so the text
// on screen shows which source was used.
TEST_F(ToolTest, CodePageFromHeaderCpgFileAndOption) {
    // "Привет" in cp866 and, for the same bytes, what cp1251 makes of them.
    const std::string cp866 = "\x8F\xE0\xA8\xA2\xA5\xE2";
    write_dbf("r.dbf", {{"NAME", 'C', 10}}, {cp866}, 0x26);
    Result byte = run("list r.dbf --csv");
    EXPECT_EQ(byte.out, "RECNO,NAME\n1,Привет\n") << byte.err;
    EXPECT_NE(run("info r.dbf").out.find("Code page:     cp866 (language driver 0x26)\n"), std::string::npos);
    // A key typed in UTF-8 is converted to the table's code page.
    ASSERT_EQ(run("index r.dbf n.ntx NAME").code, 0);
    // The three letters typed become the cp866 bytes 8F E0 A8, which are the beginning of the
    // stored key.
    EXPECT_EQ(run("list r.dbf --csv --index n.ntx --seek При").out, "RECNO,NAME\n1,Привет\n");
    EXPECT_EQ(run("list r.dbf --csv --filter \"NAME = 'Привет'\"").out, "RECNO,NAME\n1,Привет\n");
    // Cyrillic appended from UTF-8 is stored as cp866 bytes.
    std::string mir = "NAME\nМир\n";
    // From here on the table has two records, which is why the listings further down use --limit
    // 1.
    Result add = run("append r.dbf -", &mir);
    EXPECT_EQ(add.code, 0) << add.err;
    EXPECT_NE(slurp(dir_ + "/r.dbf").find("\x8C\xA8\xE0"), std::string::npos);
    // A character cp866 cannot hold is refused with exit code 2, nothing added.
    std::string zoe = "NAME\nZoë\n";
    // The rows of a CSV file with a wrong number or date give code 1; a character the code page
    // lacks gives 2, as it does on the command line.
    Result bad = run("append r.dbf -", &zoe);
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("U+00EB has no form in cp866"), std::string::npos) << bad.err;
    EXPECT_TRUE(one_line(bad.err)) << bad.err;
    EXPECT_EQ(run("--encoding cp866 list r.dbf --seek ë --index n.ntx").code, 2);
    // A .cpg file beside the table wins over the header byte ...
    write("r.cpg", "1251\n");
    // The byte 0x8F is "П" in cp866 but "Џ" in cp1251, so this text proves that the file was
    // preferred to the header byte.
    EXPECT_EQ(run("list r.dbf --csv --limit 1").out, "RECNO,NAME\n1,ЏаЁўҐв\n");
    EXPECT_NE(run("info r.dbf").out.find("Code page:     cp1251 (r.cpg)\n"), std::string::npos);
    // ... and --encoding over both.
    EXPECT_EQ(run("list r.dbf --csv --limit 1 --encoding cp866").out, "RECNO,NAME\n1,Привет\n");
    // The option also works in front of the command, with an equals sign, and in upper case.
    EXPECT_EQ(run("--encoding=CP866 list r.dbf --csv --limit 1").out, "RECNO,NAME\n1,Привет\n");
    EXPECT_EQ(run("list r.dbf --encoding no-such-code-page").code, 2);
}

TEST_F(ToolTest, InfoShowsVersionCodePageDeletedAndWarnings) {
    write_dbf("w.dbf", {{"NAME", 'C', 5}, {"QTY", 'N', 4, 1}}, {"alpha 1.5", "beta  2.0", "gam   3.0"});
    // Record 2 deleted.
    std::string dbf = slurp(dir_ + "/w.dbf");
    // The offsets of this table: 97 bytes of header for two fields, then records of 1 + 5 + 4 = 10
    // bytes.
    const size_t first = 32 + 2 * 32 + 1, reclen = 10;
    // Offset 97 + 10 = 107 is the first byte of record 2, its deletion mark.
    dbf[first + reclen] = '*';
    write("w.dbf", dbf);
    Result info = run("info w.dbf");
    EXPECT_EQ(info.code, 0) << info.err;
    EXPECT_EQ(info.out,
              "Table:         w.dbf\n"
              "Version:       0x03\n"
              "Code page:     cp1252 (default)\n"
              "Records:       3\n"
              "Deleted:       1\n"
              "Record length: 10\n"
              "Header length: 97\n"
              "Memo file:     none\n"
              "Fields:        2\n"
              "  #  Name  Type  Length  Decimals\n"
              "  1  NAME  C          5\n"
              "  2  QTY   N          4         1\n");
    // The header counts more records than the file holds.
    write("w.dbf", dbf.substr(0, first + 2 * reclen));
    // The file now ends after 97 + 20 = 117 bytes, in which two whole records fit, while the
    // header still says 3.
    Result cut = run("info w.dbf");
    EXPECT_NE(cut.out.find("Warning:       the header counts 3 records, the file holds 2\n"), std::string::npos)
        << cut.out;
    // A record length that does not match the fields.
    std::string wide = dbf;
    // This is the low byte of the record length; the fields themselves still add up to 10.
    wide[10] = 11;
    write("w.dbf", wide);
    Result len = run("info w.dbf");
    EXPECT_NE(len.out.find("Warning:       the record length 11 does not match the fields (10)\n"), std::string::npos)
        << len.out;
}

TEST_F(ToolTest, CheckOfTheTableAlone) {
    make_customers();
    Result ok = run("check cust.dbf");
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_EQ(ok.out, "cust.dbf: ok, 4 records\n");
    std::string dbf = slurp(dir_ + "/cust.dbf");
    size_t at = dbf.find("20210715");
    ASSERT_NE(at, std::string::npos);
    // The digits are replaced one for one, so the record keeps its length and the value is the
    // single fault. The month 13 stands in record 2, that of Adams.
    dbf.replace(at, 8, "20211315");
    write("cust.dbf", dbf);
    Result bad = run("check cust.dbf");
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.out.find("cust.dbf: damaged: record 2: field JOINED: not a date: \"20211315\""), std::string::npos)
        << bad.out;
}

// Keeps the bytes of the intact index in ntx and compares the repaired file with them, which asks
// more than a passing check: the rebuild must give the same file as the first index command.
TEST_F(ToolTest, RepairRebuildsADamagedIndex) {
    make_customers();
    ASSERT_EQ(run("index cust.dbf byname.ntx 'UPPER(NAME)'").code, 0);
    std::string ntx = slurp(dir_ + "/byname.ntx");
    size_t at = ntx.find("ADAMS");
    ASSERT_NE(at, std::string::npos);
    std::string broken = ntx;
    broken.replace(at, 5, "ZZZZZ");
    write("byname.ntx", broken);
    ASSERT_EQ(run("check cust.dbf byname.ntx").code, 1);
    Result rep = run("repair cust.dbf byname.ntx");
    EXPECT_EQ(rep.code, 0) << rep.err;
    EXPECT_EQ(rep.out, "byname.ntx: rebuilt, 4 keys of UPPER(NAME)\n");
    EXPECT_EQ(run("check cust.dbf byname.ntx").code, 0);
    EXPECT_EQ(slurp(dir_ + "/byname.ntx"), ntx);
    // A header that cannot be read needs the expression given.
    write("byname.ntx", std::string(1024, '\0') + broken.substr(1024));
    Result nohead = run("repair cust.dbf byname.ntx");
    EXPECT_EQ(nohead.code, 1);
    EXPECT_NE(nohead.err.find("--expr"), std::string::npos) << nohead.err;
    EXPECT_EQ(run("repair cust.dbf byname.ntx --expr 'UPPER(NAME)'").code, 0);
    EXPECT_EQ(run("list cust.dbf --csv --fields NAME --index byname.ntx --seek SM").out, "RECNO,NAME\n1,Smith\n");
    // Nothing is left beside the index.
    int files = 0;
    // Adds 1 for each entry ending in .ntx, so a second index file left behind by the rebuild
    // would make the count 2.
    for (const auto &e : fs::directory_iterator(dir_)) files += e.path().extension() == ".ntx";
    EXPECT_EQ(files, 1);
}

// Goes through failures of different commands, and in each case wants one line that begins with
// the program's name and contains the file, option or word at fault. Where a key expression is
// wrong, the file named is the index that was to be made.
TEST_F(ToolTest, ErrorsAreOneLineNamingTheFile) {
    make_customers();
    write("bad.prg", "PRINTLN(;\n");
    struct Case {
        const char *args;
        int code;
        const char *names;
    } cases[] = {
        {"list nosuch.dbf", 1, "nosuch.dbf"},
        {"info nosuch.dbf", 1, "nosuch.dbf"},
        {"index cust.dbf x.ntx 'NAME +'", 1, "x.ntx"},
        {"append cust.dbf nosuch.csv", 1, "nosuch.csv"},
        {"run bad.prg", 1, "bad.prg"},
        {"run nosuch.prg", 1, "nosuch.prg"},
        {"list cust.dbf --index nosuch.ntx", 1, "nosuch.ntx"},
        {"list cust.dbf --bogus", 2, "--bogus"},
        {"frobnicate", 2, "frobnicate"},
    };
    for (const auto &c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.code, c.code) << c.args;
        EXPECT_TRUE(one_line(r.err)) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << c.args << ": " << r.err;
    }
}

// A "-" in place of the file name reads the rows from standard input. Columns that are not given
// stay out of the CSV header, and the new row becomes record 5.
TEST_F(ToolTest, AppendFromStandardInput) {
    make_customers();
    std::string csv = "NAME,AGE\nNew,7\n";
    Result r = run("append cust.dbf -", &csv);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "1 record appended to cust.dbf\n");
    EXPECT_EQ(run("list cust.dbf --csv --fields NAME,AGE --filter 'AGE = 7'").out, "RECNO,NAME,AGE\n5,New,7\n");
    std::string bad = "NAME,AGE\nOther,1234\n";
    Result b = run("append cust.dbf -", &bad);
    EXPECT_EQ(b.code, 1);
    EXPECT_NE(b.err.find("standard input: line 2: number too wide"), std::string::npos) << b.err;
}

TEST_F(ToolTest, VersionIsPrinted) {
    Result r = run("--version");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind("veldadb ", 0), 0u) << r.out;
    // Something has to follow the name, yet the test does not fix which version it is and need not
    // change with a release.
    EXPECT_GT(r.out.size(), std::string("veldadb \n").size());
}

TEST_F(ToolTest, ListStreamsInSmallMemory) {
    // 200,000 records of 60 bytes: keeping the rows would take tens of
    // megabytes; streaming takes what listing a handful takes. The file is
    // written in pieces and the output counted by wc, so that this process
    // stays the same size between the runs (a child's peak counts the
    // memory of the process it was forked from).
    const int n = 200000;
    // With no records this gives the header and the end mark; the count and the records are added
    // below.
    write_dbf("big.dbf", {{"NAME", 'C', 50}, {"N", 'N', 10}}, {});
    {
        std::string dbf = slurp(dir_ + "/big.dbf");
        dbf.pop_back();  // the end mark goes after the records
        // Puts the real count into the header: 200000 is 0x00030D40, stored as 40 0D 03 00.
        for (int i = 0; i < 4; ++i) dbf[4 + i] = static_cast<char>(static_cast<uint32_t>(n) >> (8 * i));
        std::ofstream out(dir_ + "/big.dbf", std::ios::binary);
        out << dbf;
        char b[80];
        for (int i = 0; i < n; ++i) {
            // One deletion mark, "name " with a number padded to 45, which fills the 50 bytes of
            // NAME, and 10 bytes for N: 61 bytes, well within the buffer.
            std::snprintf(b, sizeof b, " name %-45d%10d", i, i);
            out << b;
        }
        out << '\x1A';
    }
    // Under AddressSanitizer freed memory waits in a quarantine that would
    // count as growth; a small one keeps the comparison about live memory.
    const char *asan = std::getenv("ASAN_OPTIONS");
    // Copied into a string because the setenv below may invalidate the text that getenv returned.
    // Afterwards asan itself only tells whether the variable was set.
    const std::string saved = asan ? asan : "";
    setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "quarantine_size_mb=1").c_str(), 1);
    struct rusage few {}, csv {}, aligned {};
    // The listing goes to .list, so out holds just the line count from wc. This run gives the base
    // value for the comparison: the same program and table, but ten rows.
    Result small = run("list big.dbf --limit 10 >.list && wc -l .list", nullptr, -1, &few);
    Result all_csv = run("list big.dbf --csv >.list && wc -l .list", nullptr, -1, &csv);
    Result all_aligned = run("list big.dbf >.list && wc -l .list", nullptr, -1, &aligned);
    // Puts the environment back, so that tests run later in this process are not affected.
    if (asan) setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else unsetenv("ASAN_OPTIONS");
    // A heading, ten rows and the closing count line. CSV has no closing line, hence n + 1 below,
    // while the full aligned view has n + 2.
    EXPECT_EQ(small.out, "12 .list\n") << small.err;
    EXPECT_EQ(all_csv.out, std::to_string(n + 1) + " .list\n") << all_csv.err;
    EXPECT_EQ(all_aligned.out, std::to_string(n + 2) + " .list\n") << all_aligned.err;
    // ru_maxrss is in kilobytes.
    EXPECT_LT(csv.ru_maxrss - few.ru_maxrss, 8 * 1024) << csv.ru_maxrss << " vs " << few.ru_maxrss;
    // The limit is 8 MB, and the records alone are 200000 * 61 bytes, over 11 MB. Keeping even the
    // raw data in memory would go past it.
    EXPECT_LT(aligned.ru_maxrss - few.ru_maxrss, 8 * 1024) << aligned.ru_maxrss << " vs " << few.ru_maxrss;
}

// The main job (examples/orders.sh, which scripts/example.sh runs) prints what
// the README shows; then the example of every command's help runs on its
// files.
TEST_F(ToolTest, MainJobPrintsWhatTheReadmeShowsAndEveryExampleRuns) {
    const std::string readme = slurp(VDB_SOURCE_DIR "/README.md");
    // The marker includes the opening fence, so the text compared begins right behind it.
    // Rewording this sentence in the README makes the test fail at the next ASSERT.
    const std::string intro = "It prints (a test\nchecks that it still does):\n\n```\n";
    const size_t start = readme.find(intro);
    ASSERT_NE(start, std::string::npos) << "README.md shows no output of the main job";
    const size_t end = readme.find("```\n", start + intro.size());
    const std::string shown = readme.substr(start + intro.size(), end - start - intro.size());
    // The script learns from VELDADB which tool to run and from WORK where to put its files, so it
    // uses the built tool and the scratch directory.
    const std::string job = std::string("VELDADB='" VDB_TOOL_PATH "' WORK='") + dir_ + "' sh '" VDB_SOURCE_DIR
                            "/examples/orders.sh' >'" + dir_ + "/.job' 2>&1";
    ASSERT_EQ(std::system(job.c_str()), 0) << slurp(dir_ + "/.job");
    EXPECT_EQ(slurp(dir_ + "/.job"), shown);

    // The examples, in an order in which each finds what it needs.
    fs::copy_file(VDB_SOURCE_DIR "/examples/report.prg", dir_ + "/report.prg");
    fs::copy_file(VDB_SOURCE_DIR "/examples/orders.csv", dir_ + "/orders.csv");
    // A table with a picture field and one record, for those examples that work with staff.dbf.
    ASSERT_EQ(run("create staff 'NAME C 10 PHOTO P'").code, 0);
    std::string one = "NAME\nAnna\n";
    ASSERT_EQ(run("append staff.dbf -", &one).code, 0);
    std::string bmp = "BM";
    // Copies the bytes as the machine holds them, which is the little-endian order BMP wants on a
    // little-endian machine.
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); };
    // The smallest useful bitmap, one pixel of 24 bits. The file has 14 + 40 = 54 bytes of headers
    // and 4 of pixel data, because a row of 3 bytes is padded to 4, which makes 58.
    bmp += u32(58) + u32(0) + u32(54) + u32(40) + u32(1) + u32(1) + std::string("\x01\x00\x18\x00", 4) + u32(0) +
           u32(4) + u32(2835) + u32(2835) + u32(0) + u32(0) + std::string("\x10\x20\x30\x00", 4);
    write("photo.bmp", bmp);
    // A tool that does not answer sql --help with 0 is taken to lack the command, and its example
    // is then left out.
    const bool sql = run("sql --help").code == 0;
    for (const char *name : {"info", "list", "eval", "run", "check", "index", "reindex", "repair", "sql",
                             "export", "import", "append", "create", "store", "extract", "packmemo", "modify",
                             "pack", "zap"}) {
        if (std::string(name) == "sql" && !sql) continue;
        const std::string help = run(std::string(name) + " --help").out;
        const size_t at = help.find("\nExample:\n  veldadb ");
        ASSERT_NE(at, std::string::npos) << name;
        // 20 is the length of the text searched for. What remains starts with the command name,
        // since run() puts the path of the tool in front itself.
        std::string example = help.substr(at + 20);
        // Keeps the first line of the example alone; the help may go on after it.
        example.resize(example.find('\n'));
        Result r = run(example);
        EXPECT_EQ(r.code, 0) << "veldadb " << example << ": " << r.err;
    }
}

// The 8 bytes of a double as stored in an R field.
std::string real_bytes(double v) {
    std::string b(sizeof v, '\0');
    // Copies the bytes in the order of the machine. memcpy is the permitted way to look at a
    // double as bytes.
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// Each record is a 2-byte ID followed by the 8 raw bytes of the double. 1/3 needs 16 digits to
// read back as the same double, 3.5 needs two, and 1e300 is shown with an exponent.
TEST_F(ToolTest, RealFieldsShowTheShortestTextOfTheirDouble) {
    // Decimals 0 in the descriptor, as most writers leave them: the value is
    // the double, never rounded to them.
    write_dbf("r.dbf", {{"ID", 'N', 2}, {"X", 'R', 8}},
              {" 1" + real_bytes(3.5), " 2" + real_bytes(1.0 / 3), " 3" + real_bytes(-0.1), " 4" + real_bytes(1e300)});
    Result csv = run("list r.dbf --csv --no-recno");
    EXPECT_EQ(csv.code, 0) << csv.err;
    EXPECT_EQ(csv.out, "ID,X\n1,3.5\n2,0.3333333333333333\n3,-0.1\n4,1e+300\n");
    EXPECT_EQ(run("list r.dbf --jsonl --no-recno --limit 2").out, "{\"ID\":1,\"X\":3.5}\n{\"ID\":2,\"X\":0.3333333333333333}\n");
    EXPECT_EQ(run("list r.dbf --no-recno --limit 2").out,
              "ID                     X\n 1                   3.5\n 2    0.3333333333333333\n(2 records)\n");
    // The total covers just the two rows listed: 3.5 + 1/3. Comparing from "Total" on leaves the
    // rows above it out of the test.
    const std::string total = run("list r.dbf --no-recno --total X --limit 2").out;
    EXPECT_EQ(total.substr(total.find("Total")), "Total X: 3.8333333333333335\n");
}

// A column written NAME=expression takes the type of its result: BALANCE*2 keeps two decimals,
// AGE>40 is a logical, and AGE/3 shows 21 for 63 but 13.666666666666666 for 41.
TEST_F(ToolTest, ComputedColumnsInEveryFormWithTotals) {
    make_customers();
    const std::string cols = "--fields 'NAME,TWICE=BALANCE*2,TOWN=SUBSTR(CITY,1,3),OLD=AGE>40,THIRD=AGE/3'";
    Result aligned = run("list cust.dbf " + cols + " --total TWICE,THIRD,AGE --limit 3");
    EXPECT_EQ(aligned.code, 0) << aligned.err;
    // Totals add the rows listed, not the whole table: 241.00 - 30.50 + 0.00 = 210.50 with --limit
    // 3. AGE is totalled although it is not among the columns shown.
    EXPECT_EQ(aligned.out,
              "# NAME               TWICE  TOWN  OLD               THIRD\n"
              "1 Smith             241.00  Lee   T    13.666666666666666\n"
              "2 Adams             -30.50  Yor   F     9.666666666666666\n"
              "3 Jones               0.00  Lee   T                    21\n"
              "(3 records)\n"
              "Total TWICE: 210.50\n"
              "Total THIRD: 44.33333333333333\n"
              "Total AGE: 133\n");
    EXPECT_EQ(run("list cust.dbf --csv --no-recno " + cols + " --limit 2").out,
              "NAME,TWICE,TOWN,OLD,THIRD\nSmith,241.00,Lee,T,13.666666666666666\nAdams,-30.50,Yor,F,9.666666666666666\n");
    EXPECT_EQ(run("list cust.dbf --json --no-recno " + cols + " --limit 1").out,
              "[\n{\"NAME\":\"Smith\",\"TWICE\":241.00,\"TOWN\":\"Lee\",\"OLD\":true,\"THIRD\":13.666666666666666}\n]\n");
    // Adding 1 to a date gives the next day, and the result is still printed as a date.
    EXPECT_EQ(run("list cust.dbf --jsonl --no-recno --fields 'D=JOINED+1' --limit 1").out, "{\"D\":\"2019-03-02\"}\n");
    // Mistakes are usage errors.
    for (const char *bad : {"--fields 'X=' ", "--fields 'X=1,X=2'", "--fields 'T=NAME' --total T", "--fields 'X=1+' "}) {
        Result r = run(std::string("list cust.dbf ") + bad);
        EXPECT_NE(r.code, 0) << bad;
        EXPECT_TRUE(one_line(r.err)) << bad << ": " << r.err;
    }
}

// Both ends belong to the range: -20,0 includes the balance 0 and ,120.5 includes 120.50. An end
// left empty is open, so 40, runs to the last key. The rows come in index order, which is why Zoë
// at 35 stands before Smith at 41. The two ends of a date range may be typed in different forms.
TEST_F(ToolTest, RangeTakesItsKeysInTheFormOfTheIndex) {
    make_customers();
    ASSERT_EQ(run("index cust.dbf age.ntx AGE").code, 0);
    ASSERT_EQ(run("index cust.dbf bal.ntx BALANCE").code, 0);
    ASSERT_EQ(run("index cust.dbf joined.ntx JOINED").code, 0);
    ASSERT_EQ(run("index cust.dbf name.ntx NAME").code, 0);
    struct Case {
        const char *args, *out;
    } cases[] = {
        {"--index age.ntx --range 30,50", "NAME\nZoë\nSmith\n"},
        {"--index age.ntx --range=40,", "NAME\nSmith\nJones\n"},
        {"--index bal.ntx --range -20,0", "NAME\nAdams\nJones\n"},
        {"--index bal.ntx --range ,120.5", "NAME\nAdams\nJones\nSmith\n"},
        {"--index joined.ntx --range 2019-01-01,20211231", "NAME\nSmith\nAdams\n"},
        {"--index name.ntx --range B,K", "NAME\nJones\n"},
    };
    for (const auto &c : cases) {
        Result r = run(std::string("list cust.dbf --csv --no-recno --fields NAME ") + c.args);
        EXPECT_EQ(r.code, 0) << c.args << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.args;
    }
    // An end that is no key of the index's type is refused, not a range
    // that finds nothing.
    for (const char *bad : {"--index age.ntx --range abc,50", "--index joined.ntx --range 2019-02-30,"}) {
        Result r = run(std::string("list cust.dbf ") + bad);
        EXPECT_EQ(r.code, 2) << bad;
        EXPECT_NE(r.err.find("--range: the key of"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(ToolTest, EveryOptionTakesItsValueAfterAnEqualsSign) {
    make_customers();
    ASSERT_EQ(run("index cust.dbf name.ntx NAME").code, 0);
    // The option is split at its first equals sign, so the value NAME,X=AGE+1 keeps its own. The
    // first name in the index is Adams, whose age 29 gives 30.
    EXPECT_EQ(run("list cust.dbf --index=name.ntx --fields=NAME,X=AGE+1 --limit=1 --csv --encoding=cp1252").out,
              "RECNO,NAME,X\n2,Adams,30\n");
    EXPECT_EQ(run("list cust.dbf --filter=AGE=29 --fields=NAME --csv --no-recno").out, "NAME\nAdams\n");
    // Other commands read their options through the same parsing.
    EXPECT_NE(run("info cust.dbf --index=name.ntx").out.find("key:         NAME"), std::string::npos);
    EXPECT_EQ(run("repair cust.dbf name.ntx --expr=NAME").code, 0);
    EXPECT_EQ(run("pack cust.dbf --index=name.ntx").code, 0);
    // An option without a value refuses one.
    Result flag = run("list cust.dbf --csv=yes");
    EXPECT_EQ(flag.code, 2);
    EXPECT_NE(flag.err.find("--csv takes no value"), std::string::npos) << flag.err;
    EXPECT_TRUE(one_line(flag.err)) << flag.err;
    // eval's expression is its own.
    EXPECT_EQ(run("eval --encoding=cp1252 \"'--a=b'\"").out, "--a=b\n");
}

// Bytes, characters and columns all differ here: the two wide characters are 6 bytes and 4
// columns, and "Cafe" with its combining accent is 6 bytes and 4 columns. Each name is padded to
// 12 bytes in the record, but the view has to pad to 12 columns for the numbers to line up.
TEST_F(ToolTest, AlignedColumnsMeasureDisplayWidth) {
    // UTF-8 table: wide characters take two columns, a combining accent none.
    write_dbf("w.dbf", {{"NAME", 'C', 12}, {"N", 'N', 2}},
              {"\xE6\x9D\xB1\xE4\xBA\xAC" + std::string(6, ' ') + " 1", "Cafe\xCC\x81" + std::string(6, ' ') + " 2",
               "abc" + std::string(9, ' ') + " 3"});
    write("w.cpg", "UTF-8\n");
    Result r = run("list w.dbf");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "# NAME           N\n"
              "1 東京           1\n"
              "2 Cafe\xCC\x81           2\n"
              "3 abc            3\n"
              "(3 records)\n");
}

// The same usage text goes to standard error with code 2 when no command was given, and to
// standard output when it was asked for.
TEST_F(ToolTest, UsageWithoutArgumentsAndAnExampleForEveryCommand) {
    Result none = run("");
    EXPECT_EQ(none.code, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err.rfind("usage: veldadb", 0), 0u) << none.err;
    Result usage = run("--help");
    std::istringstream lines(usage.out.substr(usage.out.find("Commands:\n") + 10));
    int commands = 0;
    // Reads the command list from the usage itself, up to the first empty line, so a newly listed
    // command is tested without a change here.
    for (std::string line; std::getline(lines, line) && !line.empty();) {
        // A command stands after exactly two spaces. Deeper indented lines continue a description
        // and are skipped.
        if (line.rfind("  ", 0) != 0 || line[2] == ' ') continue;
        const std::string name = line.substr(2, line.find(' ', 2) - 2);
        Result help = run(name + " --help");
        EXPECT_EQ(help.code, 0) << name;
        EXPECT_NE(help.out.find("\nExample:\n  veldadb " + name + " "), std::string::npos) << help.out;
        ++commands;
    }
    // Without a lower limit the test would pass if the list were missing or laid out in another
    // way and the loop found nothing.
    EXPECT_GE(commands, 19);
}

TEST_F(ToolTest, CommandLineExpressionsDeclareNoForeignFunction) {
    make_customers();
    // mkdir through libc would leave a directory behind.
    const std::string declare = "#DECLARE INT MKDIR(STRING, INT) : LIBC.SO.6\n";
    // The texts are kept in files because the declaration needs a line of its own; the shell puts
    // them back with $(cat ...) inside double quotes, which keep the newline. Comparing the result
    // with 0 makes the filter a logical expression.
    write("filter.txt", declare + "MKDIR('made', 448) = 0");
    write("column.txt", "X=" + declare + "MKDIR('made', 448)");
    ASSERT_EQ(run("index cust.dbf n.ntx NAME").code, 0);
    for (const char *args : {"--filter \"$(cat filter.txt)\"", "--fields \"$(cat column.txt)\"",
                             "--index n.ntx --relate cust.dbf:\"$(cat filter.txt)\""}) {
        Result r = run(std::string("list cust.dbf ") + args);
        EXPECT_NE(r.code, 0) << args;
        // The exit code alone would not show whether the call was made before the failure; the
        // missing directory does.
        EXPECT_FALSE(fs::exists(dir_ + "/made")) << args;
        EXPECT_TRUE(one_line(r.err)) << args << ": " << r.err;
    }
    // A script keeps its foreign calls.
    write("s.prg", declare + "MKDIR('made', 448)\n");
    EXPECT_EQ(run("run s.prg").code, 0);
    EXPECT_TRUE(fs::is_directory(dir_ + "/made"));
}

// The byte 0xE0 is a letter in both code pages, so a wrong choice would still print something
// plausible. Only the exact letter tells them apart.
TEST_F(ToolTest, HeaderByteOfTheBalticCodePage) {
    // 0xCC names Windows-1257, where 0xE0 is "ą" (Windows-1252: "à").
    write_dbf("b.dbf", {{"NAME", 'C', 4}}, {"\xE0"}, 0xCC);
    EXPECT_EQ(run("list b.dbf --csv --no-recno").out, "NAME\ną\n");
    EXPECT_NE(run("info b.dbf").out.find("Code page:     cp1257 (language driver 0xCC)\n"), std::string::npos);
}

// The script opens the table itself, so the code page is not known when the script starts. Both
// the printed line and the result of the last expression have to follow the table.
TEST_F(ToolTest, ScriptsPrintInTheCodePageOfTheirTable) {
    // "Müller" in cp850 (0x81 is "ü"; Windows-1252 has no character there).
    write_dbf("c.dbf", {{"NAME", 'C', 8}}, {"M\x81ller"}, 0x02);
    write("s.prg", "USE('c');\nPRINTLN(TRIM(NAME), 'ok');\nTRIM(NAME)\n");
    Result r = run("run s.prg");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Müller ok\nMüller\n");
    // --encoding still decides for the whole script.
    EXPECT_EQ(run("--encoding cp437 run s.prg").out, "Müller ok\nMüller\n");
    // cp437 also has "ü" at 0x81, so the run before this one looks the same as without the option.
    // cp1251 has another letter there, which shows that the option wins over the table.
    EXPECT_EQ(run("--encoding cp1251 run s.prg").out, "MЃller ok\nMЃller\n");
}

// Checks chosen header bytes by name, then the whole byte range for names that the converter
// accepts, then the spellings found in .cpg files. An empty name means that the byte names no code
// page.
TEST(TextCodec, CodePagesOfHeadersAndCpgFiles) {
    struct Case {
        int id;
        const char *name;
    } drivers[] = {{0x01, "cp437"}, {0x02, "cp850"}, {0x03, "cp1252"}, {0x26, "cp866"}, {0x57, "cp1252"},
                   {0x64, "cp852"}, {0x65, "cp866"}, {0x66, "cp865"}, {0x67, "cp861"}, {0xC8, "cp1250"},
                   {0xC9, "cp1251"}, {0xCA, "cp1254"}, {0xCB, "cp1253"}, {0x00, ""},      {0x68, ""}};
    for (const auto &c : drivers) {
        EXPECT_EQ(vdbtool::codepage_of_language_driver(static_cast<uint8_t>(c.id)), c.name) << c.id;
        // Every name the table gives is one iconv knows.
        if (*c.name) {
            EXPECT_NO_THROW(vdbtool::Codec codec(c.name)) << c.name;
        }
    }
    // The constructor of Codec throws for a name the converter does not know, so a name that could
    // not be used is found here and not when a table is opened.
    for (int id = 0; id < 256; ++id) {
        std::string name = vdbtool::codepage_of_language_driver(static_cast<uint8_t>(id));
        if (!name.empty()) {
            EXPECT_NO_THROW(vdbtool::Codec codec(name)) << name;
        }
    }
    // Line ends are dropped, as are the words ANSI and OEM in front of a number, and a plain
    // number gets "cp" in front. 65001 and 28595 are exceptions with names of their own, and a
    // file of blanks gives no code page.
    EXPECT_EQ(vdbtool::codepage_of_cpg("1251\r\n"), "cp1251");
    EXPECT_EQ(vdbtool::codepage_of_cpg("ANSI 1252"), "cp1252");
    EXPECT_EQ(vdbtool::codepage_of_cpg("OEM 866"), "cp866");
    EXPECT_EQ(vdbtool::codepage_of_cpg("UTF-8"), "utf-8");
    EXPECT_EQ(vdbtool::codepage_of_cpg("65001"), "utf-8");
    EXPECT_EQ(vdbtool::codepage_of_cpg("88591"), "cp88591");
    EXPECT_EQ(vdbtool::codepage_of_cpg("28595"), "iso-8859-5");
    EXPECT_EQ(vdbtool::codepage_of_cpg("  \n"), "");
}

// Every header byte as the tool maps it: the library's one table
// (DBCODEPAGEDLL, which the Python module reads too), but for code pages the
// system's converter does not have, which the tool treats as none.
TEST(TextCodec, LanguageDriverBytesAreTheLibrarysTable) {
    int mapped = 0;
    for (int b = 0; b < 256; ++b) {
        char name[64] = {};
        const int32_t page = DBCODEPAGEDLL(static_cast<uint8_t>(b), name, static_cast<int16_t>(sizeof name));
        const std::string tool = vdbtool::codepage_of_language_driver(static_cast<uint8_t>(b));
        if (!tool.empty()) {
            ++mapped;
            EXPECT_EQ(tool, name) << "byte " << b;
            continue;
        }
        // The library has no code page for this byte either, so the two agree.
        if (page <= 0) continue;
        // The tool gave no name although the library has one. That is allowed only where iconv
        // cannot open the code page, so a successful open means the tool dropped a name it could
        // use.
        iconv_t probe = iconv_open("UTF-8", name);
        EXPECT_EQ(probe, reinterpret_cast<iconv_t>(-1)) << "byte " << b << ": the tool drops " << name;
        if (probe != reinterpret_cast<iconv_t>(-1)) iconv_close(probe);
    }
    // The loop would also pass if the tool mapped nothing that iconv lacks and little else; the
    // lower limit makes sure that a real table is compared.
    EXPECT_GE(mapped, 60);
    EXPECT_EQ(vdbtool::codepage_of_language_driver(0xCC), "cp1257");
    EXPECT_EQ(vdbtool::codepage_of_language_driver(0x57), "cp1252");
}

TEST(TextCodec, DecodeModesAndEncodeRefusals) {
    vdbtool::Codec cp("cp1252");
    // The explicit length keeps the NUL inside the string. The five bytes are a letter, a NUL, a
    // byte without a character in cp1252, a backslash and "é".
    const std::string bytes("a\0\x81\\\xE9", 5);
    std::string out;
    // decode returns how many bytes had no character: 0x81 counts, the NUL does not. Exact mode
    // leaves that byte as it is, and "é" grows to two bytes, which makes 6.
    EXPECT_EQ(cp.decode(bytes, out, vdbtool::Codec::Mode::kExact), 1u);
    EXPECT_EQ(out, std::string("a\0\x81\\é", 6));
    out.clear();
    cp.decode(bytes, out, vdbtool::Codec::Mode::kEscape);
    // Escape mode is the one for the screen: the NUL becomes visible too, and the backslash is
    // doubled to keep the text unambiguous.
    EXPECT_EQ(out, "a\\x00\\x81\\\\é");
    out.clear();
    cp.decode(bytes, out, vdbtool::Codec::Mode::kReplace);
    // Here the NUL and the backslash stay as they are, and 0x81 turns into the three bytes of
    // U+FFFD: 1 + 1 + 3 + 1 + 2 = 8.
    EXPECT_EQ(out, std::string("a\0\xEF\xBF\xBD\\é", 8));
    std::string enc, err;
    EXPECT_TRUE(cp.encode("é€", enc, err));
    EXPECT_EQ(enc, "\xE9\x80");
    EXPECT_FALSE(cp.encode("Ж", enc, err));
    EXPECT_NE(err.find("U+0416"), std::string::npos) << err;
    // Multi-byte code pages decode whole characters and escape a broken one.
    vdbtool::Codec sjis("cp932");
    out.clear();
    // The first four bytes are two characters of two bytes each. 0x82 begins a third whose second
    // byte is missing, so it is counted and escaped instead of being held back.
    EXPECT_EQ(sjis.decode("\x93\xFA\x96\x7B\x82", out, vdbtool::Codec::Mode::kEscape), 1u);
    EXPECT_EQ(out, "日本\\x82");
}

// The text has a two-byte and a three-byte UTF-8 character, each of which becomes one byte and
// comes back unchanged. A lone 0xE9 is not valid UTF-8 and so takes the fallback, while valid
// UTF-8 without a Windows-1252 form is refused with a message.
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
