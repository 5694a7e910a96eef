// R fields through every path of the tool that writes them from text
// (append from a file and from standard input, import --csv, the
// fixed-position import, modify to R and back): each value read back
// through the C API is the exact double of its text, bit for bit, and a
// text that is no number is refused with its line and field.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "tool_run.h"
#include "veldadb.h"

namespace {

using vdb::test::read_file;
using vdb::test::write_file;

using Output = vdb::test::ToolOutput;

uint64_t bits_of(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

std::string text_of_bits(uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    char buf[64];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, d).ptr);
}

// The texts: integers, fractions, 1/3 to 1..17 digits, the ends of the
// range, -0, denormals, and doubles whose bytes hold CR, LF and 0x1A (which
// end a line of fixed-position text anywhere but inside an R field).
std::vector<std::string> texts() {
    std::vector<std::string> t = {"0", "42", "-7", "9007199254740993", "3.5", "0.1", "-2.75", "1e300", "-0",
                                  "4.9e-324", "2.2250738585072009e-308", "1.7976931348623157e308", "+12.5", " 8 "};
    std::string third = "0.";
    for (int digits = 1; digits <= 17; ++digits) t.push_back(third += '3');
    t.push_back(text_of_bits(0x3F0A0D1A0A0D1A0AULL));
    t.push_back(text_of_bits(0x1A0A0D0000000000ULL));
    return t;
}

double expected(const std::string &text) { return std::strtod(text.c_str(), nullptr); }

class RealValuesTool : public ::testing::Test {
protected:
    Output tool(const std::string &args, const std::string &input = "") {
        const std::string in = dir_ / ".in";
        write_file(in, input);
        return vdb::test::run_tool(dir_, args, in);
    }
    // Field `field` of every record of the table, as the bits of a double.
    std::vector<uint64_t> stored_bits(const std::string &table, int field) {
        std::vector<uint64_t> out;
        VDBHANDLE env = 0;
        if (DBINITDLL(4, 0, 0, 1, 32, 0, 0, &env) != 0) return out;
        const std::string path = dir_ / table;
        if (DBUSEDLL(env, path.c_str()) == 0) {
            for (int32_t r = 1; r <= DBRECCOUNTDLL(env); ++r) {
                if (DBGOTODLL(env, r) != 0) break;
                const char *a = DBADLL(env, static_cast<int16_t>(field));
                uint64_t b = 0;
                if (a) std::memcpy(&b, a, sizeof b);
                out.push_back(b);
            }
        }
        DBTHEENDDLL(&env);
        return out;
    }
    // Field `field` of every record as its text.
    std::vector<std::string> stored_texts(const std::string &table, int field) {
        std::vector<std::string> out;
        VDBHANDLE env = 0;
        if (DBINITDLL(4, 0, 0, 1, 32, 0, 0, &env) != 0) return out;
        const std::string path = dir_ / table;
        if (DBUSEDLL(env, path.c_str()) == 0) {
            for (int32_t r = 1; r <= DBRECCOUNTDLL(env); ++r) {
                if (DBGOTODLL(env, r) != 0) break;
                const char *a = DBADLL(env, static_cast<int16_t>(field));
                out.push_back(a ? std::string(a, static_cast<size_t>(DBLDLL(env, static_cast<int16_t>(field)))) : "");
            }
        }
        DBTHEENDDLL(&env);
        return out;
    }
    void expect_exact(const std::string &table, int field, const std::vector<std::string> &t, const char *path) {
        std::vector<uint64_t> got = stored_bits(table, field);
        ASSERT_EQ(got.size(), t.size()) << path;
        for (size_t i = 0; i < t.size(); ++i)
            EXPECT_EQ(got[i], bits_of(expected(t[i]))) << path << ": \"" << t[i] << "\"";
    }
    std::string csv(const std::vector<std::string> &t) {
        std::string s = "A\n";
        for (const auto &x : t) s += x + "\n";
        return s;
    }
    vdb::test::ScratchDir dir_{"vdb_real_tool"};
};

TEST_F(RealValuesTool, EveryTextPathStoresTheExactDouble) {
    const std::vector<std::string> t = texts();
    write_file(dir_ / "r.csv", csv(t));

    ASSERT_EQ(tool("create file 'A R'").code, 0);
    Output r = tool("append file r.csv");
    ASSERT_EQ(r.code, 0) << r.out;
    expect_exact("file.dbf", 0, t, "append FILE");

    ASSERT_EQ(tool("create piped 'A R'").code, 0);
    r = tool("append piped -", csv(t));
    ASSERT_EQ(r.code, 0) << r.out;
    expect_exact("piped.dbf", 0, t, "append -");

    ASSERT_EQ(tool("create imported 'A R'").code, 0);
    r = tool("import imported r.csv --csv");
    ASSERT_EQ(r.code, 0) << r.out;
    expect_exact("imported.dbf", 0, t, "import --csv");

    // Fixed-position text holds the 8 bytes, and the import keeps them.
    r = tool("export file r.txt");
    ASSERT_EQ(r.code, 0) << r.out;
    ASSERT_EQ(tool("create fixed 'A R'").code, 0);
    r = tool("import fixed r.txt");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "fixed: " + std::to_string(t.size()) + " records added from r.txt\n");
    expect_exact("fixed.dbf", 0, t, "import");

    // export --csv shows the shortest text that reads back the same double.
    r = tool("export file back.csv --csv");
    ASSERT_EQ(r.code, 0) << r.out;
    std::string shown = read_file(dir_ / "back.csv");
    EXPECT_EQ(shown.substr(0, 31), "A\n0\n42\n-7\n9007199254740992\n3.5\n");
    EXPECT_NE(shown.find("\n1e+300\n-0\n5e-324\n"), std::string::npos) << shown;
    ASSERT_EQ(tool("create again 'A R'").code, 0);
    ASSERT_EQ(tool("append again back.csv").code, 0);
    expect_exact("again.dbf", 0, t, "export --csv, then append");

    // modify from C to R, from N to R, and from R back to C.
    ASSERT_EQ(tool("create texts 'A C 30 B N 20 6'").code, 0);
    std::string both = "A,B\n";
    for (const auto &x : t) {
        const bool fits = x.size() <= 14 && x.find('e') == std::string::npos;
        both += x + "," + (fits ? x : "") + "\n";
    }
    ASSERT_EQ(tool("append texts -", both).code, 0);
    const std::vector<std::string> b_text = stored_texts("texts.dbf", 1);
    r = tool("modify texts 'A R B R' --yes");
    ASSERT_EQ(r.code, 0) << r.out;
    expect_exact("texts.dbf", 0, t, "modify C to R");
    std::vector<uint64_t> b = stored_bits("texts.dbf", 1);
    ASSERT_EQ(b.size(), t.size());
    for (size_t i = 0; i < t.size(); ++i) {
        const bool fits = t[i].size() <= 14 && t[i].find('e') == std::string::npos;
        if (!fits) {
            EXPECT_EQ(b[i], 0x2020202020202020ULL) << "a blank N stays blank in R";
            continue;
        }
        // R holds the exact double of the text the N field held.
        EXPECT_EQ(b[i], bits_of(expected(b_text[i]))) << "modify N to R: " << b_text[i];
    }
    r = tool("modify texts 'A C 25' --yes");
    ASSERT_EQ(r.code, 0) << r.out;
    r = tool("modify texts 'A R' --yes");
    ASSERT_EQ(r.code, 0) << r.out;
    expect_exact("texts.dbf", 0, t, "modify R to C and back to R");
}

TEST_F(RealValuesTool, TextsThatAreNoNumberAreRefusedWithLineAndField) {
    ASSERT_EQ(tool("create r 'NAME C 5 A R'").code, 0);
    for (const std::string bad : {"abc", "1,5", "1.5.2", "0x10", "nan", "-inf", "1e400", "--1"}) {
        write_file(dir_ / "bad.csv", "NAME,A\nok,1\nno,\"" + bad + "\"\n");
        Output r = tool("append r bad.csv");
        EXPECT_EQ(r.code, 1) << bad;
        EXPECT_EQ(r.out, "veldadb: bad.csv: line 3: not a number for field A: " + bad + "\n") << bad;
        r = tool("import r bad.csv --csv");
        EXPECT_EQ(r.code, 1) << bad;
        EXPECT_NE(r.out.find("line 3: not a number for field A: " + bad), std::string::npos) << r.out;
    }
    EXPECT_TRUE(stored_bits("r.dbf", 1).empty()) << "nothing added";

    // modify to R refuses the text, naming the record and the field.
    ASSERT_EQ(tool("create t 'A C 8'").code, 0);
    ASSERT_EQ(tool("append t -", "A\n1.5\n\"1,5\"\nabc\n").code, 0);
    Output r = tool("modify t 'A R' --yes");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("record 2: not a number for field A: 1,5 (and 1 more); a field that becomes R takes numbers only"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(tool("list t --csv --no-recno").out, "A\n1.5\n\"1,5\"\nabc\n") << "left as it was";
}

}  // namespace
