// Bulk index build through DBINDEXDLL and DBREINDEXDLL: the built tree is
// sound and holds the same pairs as one-by-one insertion, with runs merged
// through temporary files under a small memory budget, the progress phases,
// an empty table, failures that leave no file, and the rebuild of a list.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "index/ntx_checker.h"
#include "engine/environment.h"
#include "engine/work_area.h"
#include "index/env_state.h"
#include "index/btree.h"
#include "index/keys.h"
#include "index/use.h"
#include "veldadb.h"

using namespace vdbtest;
namespace fs = std::filesystem;

namespace {

struct Row {
    std::string name;    // C(12)
    double amount;       // N(8,2)
    std::string born;    // D: YYYYMMDD
    bool deleted;
};

// The record bytes of a row: deletion flag, NAME, AMOUNT, BORN.
std::string record_of(const Row &r) {
    char amount[16];
    std::snprintf(amount, sizeof amount, "%8.2f", r.amount);
    std::string name = r.name;
    name.resize(12, ' ');
    return std::string(r.deleted ? "*" : " ") + name + std::string(amount, 8) + r.born;
}

// pad > 0 adds a character field PAD of that width.
void write_dbf(const std::string &path, const std::vector<Row> &rows, uint16_t pad = 0) {
    struct Field { const char *name; char type; uint8_t length, decimals; } fields[] = {
        {"NAME", 'C', 12, 0}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8, 0},
        // A character field's length above 255 keeps its high byte in the
        // decimals byte.
        {"PAD", 'C', static_cast<uint8_t>(pad & 0xFF), static_cast<uint8_t>(pad >> 8)}};
    const int field_count = pad ? 4 : 3;
    const uint16_t record_length = static_cast<uint16_t>(1 + 12 + 8 + 8 + pad);
    const uint16_t header_length = static_cast<uint16_t>(32 + 32 * field_count + 1);
    std::vector<uint8_t> out(header_length, 0);
    out[0] = 0x03;
    out[1] = 124;
    out[2] = 1;
    out[3] = 1;
    vdb::index::put32(&out[4], static_cast<uint32_t>(rows.size()));
    vdb::index::put16(&out[8], header_length);
    vdb::index::put16(&out[10], record_length);
    for (int f = 0; f < field_count; ++f) {
        uint8_t *d = &out[32 + 32 * f];
        std::memcpy(d, fields[f].name, std::strlen(fields[f].name));
        d[11] = static_cast<uint8_t>(fields[f].type);
        d[16] = fields[f].length;
        d[17] = fields[f].decimals;
    }
    out[header_length - 1] = 0x0D;
    for (const Row &r : rows) {
        // PAD repeats the row's date and name.
        std::string fill;
        while (fill.size() < pad) fill += r.born + r.name + ".";
        std::string rec = record_of(r) + fill.substr(0, pad);
        out.insert(out.end(), rec.begin(), rec.end());
    }
    out.push_back(0x1A);
    write_file(path, out);
}

std::vector<Row> make_rows(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Row> rows;
    for (size_t i = 0; i < n; ++i) {
        Row r;
        r.name = "N" + std::to_string(rng() % 60);  // many duplicates
        r.amount = static_cast<double>(static_cast<int>(rng() % 2000000) - 1000000) / 100.0;
        char born[9];
        std::snprintf(born, sizeof born, "%04u%02u%02u", static_cast<unsigned>(1900 + rng() % 120),
                      static_cast<unsigned>(1 + rng() % 12), static_cast<unsigned>(1 + rng() % 28));
        r.born = born;
        r.deleted = rng() % 7 == 0;
        rows.push_back(r);
    }
    return rows;
}

std::vector<std::string> messages;
void *on_create(void *, uint16_t, const char *, const char *, const char *, const char *message,
                int32_t, int16_t) {
    messages.push_back(message);
    return &messages;
}
void on_reset(void *, void *, const char *message, int32_t) { messages.push_back(message); }

class Build : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.ok());
        dir = scratch_.path();
        ASSERT_EQ(DBINITDLL(4, 0, 0, 1, 8, 0, 0, &env), 0);
        messages.clear();
        VDBUI ui{};
        ui.progress_create = on_create;
        ui.progress_reset = on_reset;
        VDBSETUI(&ui);
    }
    void TearDown() override {
        VDBSETUI(nullptr);
        if (env) DBTHEENDDLL(&env);
    }
    std::string path(const std::string &name) const { return dir + "/" + name; }
    vdb::Environment &environment() { return *vdb::environment_of(env); }
    vdb::WorkArea &area() { return *environment().current(); }
    void open_table(const std::vector<Row> &rows, uint16_t pad = 0) {
        write_dbf(path("t.dbf"), rows, pad);
        ASSERT_EQ(DBUSEDLL(env, path("t.dbf").c_str()), 0);
    }
    // Room for `items` build items of item_size bytes per run buffer.
    void budget(uint32_t items, uint32_t item_size) {
        vdb::index::env_state(environment()).memory_budget_override = 102400 + 4 * (22 + items * item_size);
    }
    bool temp_files_left() const {
        for (auto &e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind("$T", 0) == 0) return true;
        return false;
    }
    // The same index made by inserting every record's key one by one.
    std::vector<Pair> inserted(const char *expression, const std::vector<Row> &rows) {
        std::string name = path("oneby.ntx");
        EXPECT_EQ(vdb::index::create_index_file(environment(), area(), name.c_str(), expression), 0);
        VDBHANDLE h = vdb::index::open_index(environment(), area(), name.c_str());
        EXPECT_NE(h, 0u);
        vdb::index::IndexRecord *ix = vdb::index::index_record_of(h);
        uint8_t key[256];
        for (size_t i = 0; i < rows.size(); ++i) {
            std::string rec = record_of(rows[i]) + " ";
            EXPECT_NE(vdb::index::compute_key(environment(), area(), *ix,
                                              reinterpret_cast<const uint8_t *>(rec.data()), key),
                      0);
            EXPECT_EQ(vdb::index::btree::insert_key(environment(), *ix, key, static_cast<uint32_t>(i + 1)), 0);
        }
        EXPECT_EQ(vdb::index::close_index(environment(), h), 0);
        Checker c(name);
        EXPECT_TRUE(c.run()) << c.problem;
        return c.keys;
    }
    VDBHANDLE env = 0;
    vdb::test::ScratchDir scratch_{"vdb_build"};  // removed with the fixture
    std::string dir;
};

// Tables larger than a run buffer, for each key type: the built file is a
// sound tree, equal to one-by-one insertion, ordered as the values are, and
// no temporary file is left.
TEST_F(Build, BulkEqualsOneByOneForEveryKeyType) {
    std::vector<Row> rows = make_rows(3000, 11);
    // Keys of 0xFF bytes throughout are real keys, not the end of a run.
    for (size_t i : {5u, 1700u, 2999u}) rows[i].name = std::string(12, '\xff');
    open_table(rows);
    struct Case { const char *expression; uint16_t key_size; } cases[] = {
        {"NAME", 12}, {"AMOUNT", 8}, {"BORN", 8}, {"AMOUNT*2", 13},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression);
        budget(40, c.key_size + 8u);
        ASSERT_EQ(DBINDEXDLL(env, path("bulk").c_str(), c.expression), 0);
        EXPECT_FALSE(temp_files_left());
        EXPECT_EQ(DBKEYSIZEDLL(env, 0), c.key_size);
        Checker built(path("bulk.ntx"));
        ASSERT_TRUE(built.run()) << built.problem;
        ASSERT_EQ(built.keys.size(), rows.size());
        EXPECT_EQ(built.keys, inserted(c.expression, rows));
        // The order follows the values (negative amounts too), equal values
        // by record number.
        std::vector<uint32_t> want(rows.size());
        for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<uint32_t>(i + 1);
        std::stable_sort(want.begin(), want.end(), [&](uint32_t a, uint32_t b) {
            const Row &x = rows[a - 1], &y = rows[b - 1];
            if (c.expression[0] == 'N') return x.name + std::string(12 - x.name.size(), ' ') < y.name + std::string(12 - y.name.size(), ' ');
            if (c.expression[0] == 'B') return x.born < y.born;
            return x.amount < y.amount;
        });
        std::vector<uint32_t> got;
        for (const Pair &p : built.keys) got.push_back(p.second);
        EXPECT_EQ(got, want);
        if (c.expression[0] == 'B') {
            EXPECT_EQ(built.keys[0].first, rows[want[0] - 1].born);
        }
    }
}

// Progress phases: with J items per run and 4J + 1 records, the temporary
// file gets blocks of 2J, 2J and 1 items, merged in one pass; a table that
// fits one run has no merge phase.
TEST_F(Build, MergePhasesFollowTheRunCount) {
    const uint32_t j = 25;
    struct Case { size_t records; std::vector<std::string> phases; } cases[] = {
        {4 * j + 1, {"Generating Keys...", "Merging Blocks, step 1 of 1", "Building Index..."}},
        {j - 3, {"Generating Keys...", "Building Index..."}},
        {2 * j, {"Generating Keys...", "Building Index..."}},
        {9 * j, {"Generating Keys...", "Merging Blocks, step 1 of 2", "Merging Blocks, step 2 of 2", "Building Index..."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.records);
        if (env) DBTHEENDDLL(&env);
        ASSERT_EQ(DBINITDLL(4, 0, 0, 1, 1, 0, 0, &env), 0);
        open_table(make_rows(c.records, static_cast<unsigned>(c.records)));
        budget(j, 20);
        messages.clear();
        ASSERT_EQ(DBINDEXDLL(env, path("m.ntx").c_str(), "NAME"), 0);
        EXPECT_EQ(messages, c.phases);
        EXPECT_FALSE(temp_files_left());
        Checker built(path("m.ntx"));
        ASSERT_TRUE(built.run()) << built.problem;
        EXPECT_EQ(built.keys.size(), c.records);
        // The new index governs the area: the first record is the smallest key.
        EXPECT_EQ(static_cast<uint32_t>(DBRECNODLL(env)), built.keys[0].second);
    }
}

TEST_F(Build, EmptyTableAndFailures) {
    open_table({});
    ASSERT_EQ(DBINDEXDLL(env, path("e").c_str(), "NAME"), 0);
    EXPECT_EQ(fs::file_size(path("e.ntx")), 2048u);
    Checker empty(path("e.ntx"));
    ASSERT_TRUE(empty.run()) << empty.problem;
    EXPECT_TRUE(empty.keys.empty());
    DBCLOSEDLL(env);

    open_table(make_rows(50, 3));
    struct Case { const char *expression; int16_t code; } cases[] = {
        {"TRIM(NAME)", 20},   // empty on a blank record
        {"NAME +", -1},       // a compile error (its own code)
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression);
        int16_t rc = DBINDEXDLL(env, path("bad").c_str(), c.expression);
        if (c.code > 0) {
            EXPECT_EQ(rc, c.code);
        } else {
            EXPECT_NE(rc, 0);
        }
        EXPECT_FALSE(fs::exists(path("bad.ntx")));
        EXPECT_FALSE(temp_files_left());
        EXPECT_EQ(DBINDEXCOUNTDLL(env), 0);
    }
}

// A failure after the index file was made removes it again: a record longer
// than the whole read buffer the budget allows leaves no room (47).
TEST_F(Build, FailureMidwayLeavesNoFile) {
    open_table(make_rows(20, 9), 1100);
    vdb::index::env_state(environment()).memory_budget_override = 1;
    EXPECT_EQ(DBINDEXDLL(env, path("half").c_str(), "NAME"), VDB_ERR_NO_MEMORY);
    EXPECT_FALSE(fs::exists(path("half.ntx")));
    EXPECT_FALSE(temp_files_left());
    // With a usable budget the same table builds.
    vdb::index::env_state(environment()).memory_budget_override = 0;
    ASSERT_EQ(DBINDEXDLL(env, path("half").c_str(), "NAME"), 0);
    Checker c(path("half.ntx"));
    ASSERT_TRUE(c.run()) << c.problem;
    EXPECT_EQ(c.keys.size(), 20u);
}

// In shared mode the build runs unshared and the setting comes back.
TEST_F(Build, SharedEnvironmentBuildsAndRestoresShared) {
    DBTHEENDDLL(&env);
    ASSERT_EQ(DBINITDLL(4, 0, 0, 0, 8, 1, 0, &env), 0);
    open_table(make_rows(300, 4));
    budget(20, 20);
    ASSERT_EQ(DBINDEXDLL(env, path("s").c_str(), "NAME"), 0);
    EXPECT_EQ(environment().shared, 1);
    Checker c(path("s.ntx"));
    ASSERT_TRUE(c.run()) << c.problem;
    EXPECT_EQ(c.keys.size(), 300u);
    EXPECT_EQ(static_cast<uint32_t>(DBRECNODLL(env)), c.keys[0].second);
    ASSERT_EQ(DBREINDEXDLL(env), 0);
    EXPECT_EQ(environment().shared, 1);
    Checker again(path("s.ntx"));
    ASSERT_TRUE(again.run()) << again.problem;
    EXPECT_EQ(again.keys, c.keys);
}

TEST_F(Build, ReindexRebuildsEveryIndexOfTheList) {
    std::vector<Row> rows = make_rows(400, 5);
    open_table(rows);
    budget(30, 20);
    ASSERT_EQ(DBINDEXDLL(env, path("a").c_str(), "BORN"), 0);
    ASSERT_EQ(DBINDEXDLL(env, path("b").c_str(), "NAME"), 0);
    Checker a0(path("a.ntx")), b0(path("b.ntx"));
    ASSERT_TRUE(a0.run() && b0.run());
    ASSERT_EQ(DBUSEINDEXDLL(env, (path("b") + " " + path("a")).c_str()), 0);
    // Damage both files; the rebuild makes them whole again.
    for (const char *f : {"a.ntx", "b.ntx"}) {
        std::vector<uint8_t> bytes = read_bytes(path(f));
        std::fill(bytes.begin() + 1024, bytes.end(), 0xEE);
        write_file(path(f), bytes);
    }
    ASSERT_EQ(DBREINDEXDLL(env), 0);
    Checker a1(path("a.ntx")), b1(path("b.ntx"));
    ASSERT_TRUE(a1.run()) << a1.problem;
    ASSERT_TRUE(b1.run()) << b1.problem;
    EXPECT_EQ(a1.keys, a0.keys);
    EXPECT_EQ(b1.keys, b0.keys);
    EXPECT_EQ(DBINDEXCOUNTDLL(env), 2);
    EXPECT_EQ(DBGETORDERDLL(env), 0);
    EXPECT_EQ(static_cast<uint32_t>(DBRECNODLL(env)), b1.keys[0].second);
    EXPECT_FALSE(temp_files_left());
}

// The three ways a build can sort give the same file, byte for byte: runs
// of the default budget held in memory, runs of a small budget merged from
// the run file in one pass (more blocks than run buffers), and the small
// runs of an override merged pass by pass. Wide keys make files of many
// more pages than one write takes.
TEST_F(Build, EveryRunSizeWritesTheSameBytes) {
    std::vector<Row> rows = make_rows(20000, 23);
    open_table(rows, 60);
    vdb::index::EnvIndexState &st = vdb::index::env_state(environment());
    const uint32_t default_budget = st.build_memory_budget;
    struct Case { const char *expression; uint16_t key_size; } cases[] = {
        {"NAME", 12}, {"AMOUNT", 8}, {"UPPER(NAME)+DTOS(BORN)", 20}, {"PAD", 60},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression);
        st.memory_budget_override = 0;
        st.build_memory_budget = default_budget;
        ASSERT_EQ(DBINDEXDLL(env, path("memory").c_str(), c.expression), 0);
        st.build_memory_budget = 4 * 60000;  // runs of 60,000 bytes: several blocks
        ASSERT_EQ(DBINDEXDLL(env, path("one_pass").c_str(), c.expression), 0);
        budget(40, c.key_size + 8u);
        messages.clear();
        ASSERT_EQ(DBINDEXDLL(env, path("passes").c_str(), c.expression), 0);
        EXPECT_NE(std::find_if(messages.begin(), messages.end(),
                               [](const std::string &m) { return m.rfind("Merging Blocks", 0) == 0; }),
                  messages.end());
        const std::vector<uint8_t> memory = read_bytes(path("memory.ntx"));
        EXPECT_EQ(read_bytes(path("one_pass.ntx")), memory);
        EXPECT_EQ(read_bytes(path("passes.ntx")), memory);
        Checker c(path("memory.ntx"));
        ASSERT_TRUE(c.run()) << c.problem;
        EXPECT_EQ(c.keys.size(), rows.size());
        EXPECT_FALSE(temp_files_left());
    }
    st.memory_budget_override = 0;
    st.build_memory_budget = default_budget;
}

// A key that is one character field is taken from the record as it stands;
// the file must be the one the expression engine's result gives (here
// through an expression with the same value): the same pages, and a header
// that differs only in the expression text. Equal keys (a field of blanks)
// keep record-number order; deleted records are indexed too.
TEST_F(Build, PlainFieldKeysEqualTheExpressionResult) {
    std::vector<Row> rows = make_rows(5000, 31);
    for (size_t i = 0; i < rows.size(); i += 3) rows[i].name.clear();
    open_table(rows, 40);
    struct Case { const char *plain, *computed; } cases[] = {
        {"NAME", "NAME+''"}, {"PAD", "''+PAD"}, {"name", "TRIM(NAME)+SPACE(12-LEN(TRIM(NAME)))"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plain);
        ASSERT_EQ(DBINDEXDLL(env, path("plain").c_str(), c.plain), 0);
        ASSERT_EQ(DBINDEXDLL(env, path("computed").c_str(), c.computed), 0);
        const std::vector<uint8_t> plain = read_bytes(path("plain.ntx"));
        const std::vector<uint8_t> computed = read_bytes(path("computed.ntx"));
        ASSERT_EQ(plain.size(), computed.size());
        ASSERT_GT(plain.size(), 2048u);
        EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 22, computed.begin()));
        EXPECT_TRUE(std::equal(plain.begin() + 1024, plain.end(), computed.begin() + 1024));
        Checker built(path("plain.ntx"));
        ASSERT_TRUE(built.run()) << built.problem;
        EXPECT_EQ(built.keys.size(), rows.size());
    }
}

}  // namespace
