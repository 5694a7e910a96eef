// Index files we write, read back by an independent reader: Perl's
// XBase::Index through Debian's index_dump (package libdbd-xbase-perl).
// For character, numeric (negative values too) and date keys it must see
// the same keys with the same record numbers in the same order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "veldadb.h"

namespace fs = std::filesystem;

namespace {

// The fixture fills one table from a fixed list of rows, and the test builds one index per key
// type over it, runs the external dumper on each file and compares the parsed output with a list
// sorted in memory. Both sides call the same row generator, so a row's position in that list also
// gives its record number. The table must therefore be filled in list order, and each index must
// be built before it is dumped.
constexpr const char *kIndexDump = "/usr/bin/index_dump";

struct Person {
    const char *name;
    double amount;
    const char *born;  // YYYYMMDD
};

// Enough rows for several pages of 12-character keys, with duplicates.
std::vector<Person> people() {
    static const char *names[] = {"SMITH", "ADAMS", "JONES", "BROWN", "ZHANG", "MILLER", "OLSEN"};
    std::vector<Person> rows;
    for (int i = 0; i < 150; ++i) {
        // Static because the rows keep pointers into it after the return. A later call rewrites
        // the same text, so earlier rows stay correct.
        static char born[150][9];
        std::snprintf(born[i], sizeof born[i], "%04d%02d%02d", 1940 + (i * 7) % 80, 1 + (i * 5) % 12,
                      1 + (i * 11) % 28);
        // Odd rows are negative: row 1 gives -37 / 4 = -9.25, row 2 gives 18.5. Quarters fit two
        // decimals exactly, so storing them loses nothing.
        rows.push_back({names[(i * 3) % 7], (i % 2 ? -1 : 1) * ((i * 37) % 1000) / 4.0, born[i]});
    }
    return rows;
}

// Returns key and record number pairs in printed order. If the command cannot start or prints
// nothing, the list is empty and the caller's comparison fails.
std::vector<std::pair<std::string, long>> dump(const std::string &type, const std::string &file) {
    std::string cmd = std::string(kIndexDump) + " --type=" + type + " '" + file + "' X 2>/dev/null";
    std::vector<std::pair<std::string, long>> out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        // The record number follows the last space, so spaces inside a key do not split it.
        size_t sp = s.find_last_of(' ');
        if (sp == std::string::npos) continue;
        std::string key = s.substr(0, sp);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        out.emplace_back(key, std::atol(s.c_str() + sp + 1));
    }
    pclose(p);
    return out;
}

class NtxPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping leaves env_ at 0, and TearDown still runs, hence its test of the handle.
        if (access(kIndexDump, X_OK) != 0) GTEST_SKIP() << "index_dump (libdbd-xbase-perl) is not installed";
        ASSERT_TRUE(scratch_.ok());
        dir_ = scratch_.path();
        ASSERT_EQ(DBINITDLL(2, 0, 0, 1, 16, 0, 0, &env_), 0);
        std::string table = dir_ + "/people";
        ASSERT_EQ(DBCREATEDLL(env_, table.c_str(), "NAME C 12 AMOUNT N 8 2 BORN D"), 0);
        ASSERT_EQ(DBUSEDLL(env_, table.c_str()), 0);
        for (const Person &p : people()) {
            ASSERT_EQ(DBAPPENDDLL(env_), 0);
            char amount[16];
            // Right-aligned to the field's width of 8 with 2 decimals: -9.25 becomes "   -9.25".
            std::snprintf(amount, sizeof amount, "%8.2f", p.amount);
            ASSERT_EQ(DBREPLACEDLL(env_, 0, p.name), 0);
            ASSERT_EQ(DBREPLACEDLL(env_, 1, amount), 0);
            ASSERT_EQ(DBREPLACEDLL(env_, 2, p.born), 0);
        }
    }
    void TearDown() override {
        if (env_) DBTHEENDDLL(&env_);
    }
    std::string build(const char *name, const char *key) {
        std::string file = dir_ + "/" + name;
        // EXPECT, since ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(DBINDEXDLL(env_, file.c_str(), key), 0);
        EXPECT_EQ(DBUSEINDEXDLL(env_, nullptr), 0);
        return file;
    }

    VDBHANDLE env_ = 0;
    vdb::test::ScratchDir scratch_{"vdbpeer"};  // removed with the fixture
    std::string dir_;
};

TEST_F(NtxPeerTest, CharacterNumericAndDateKeysReadTheSame) {
    std::vector<Person> rows = people();
    struct Case {
        const char *file, *key, *type;
        // Expected key text of row i as index_dump prints it.
        std::string (*text)(const Person &);
        // Sort order of the expected pairs.
        bool (*less)(const Person &, const Person &);
    } cases[] = {
        {"byname.ntx", "NAME", "char", [](const Person &p) { return std::string(p.name); },
         [](const Person &a, const Person &b) { return std::string(a.name) < b.name; }},
        {"byamount.ntx", "AMOUNT", "num",
         [](const Person &p) {
             std::ostringstream s;
             // Default formatting drops trailing zeros, giving 18.5 rather than 18.50; its six
             // significant digits cover the largest amount, 249.75.
             s << p.amount;
             return s.str();
         },
         [](const Person &a, const Person &b) { return a.amount < b.amount; }},
        {"byborn.ntx", "BORN", "date", [](const Person &p) { return std::string(p.born); },
         [](const Person &a, const Person &b) { return std::string(a.born) < b.born; }},
    };
    for (const Case &c : cases) {
        std::string file = build(c.file, c.key);
        std::vector<size_t> order(rows.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Equal keys keep record-number order.
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return c.less(rows[a], rows[b]); });
        std::vector<std::pair<std::string, long>> expected;
        // Row i is record i + 1: the first ADAMS is row 5, so the name list starts with ADAMS, 6
        // and then ADAMS, 13.
        for (size_t i : order) expected.emplace_back(c.text(rows[i]), static_cast<long>(i + 1));
        EXPECT_EQ(dump(c.type, file), expected) << c.file;
    }
}

}  // namespace
