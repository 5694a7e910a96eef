// Writing tables of other DBF forms: replace, append, delete and memo
// writes keep the stored form (the peers read every value back), NTX
// indexes follow, and what this engine does not write is refused with a
// clear message: shared writes, dBase II and 7, pack and zap, values that
// do not fit their stored type. Writes are run with faults injected.
#include <filesystem>

#include "engine/environment.h"
#include "engine/error.h"
#include "table/forms.h"
#include "support/fault_injection.h"
#include "table_fixture.h"

namespace vdbtest {
namespace {

namespace fs = std::filesystem;

// Changes copies of corpus tables and newly created ones, then checks the stored bytes, what the
// engine reads after opening the table again and, where Python has the modules, what other DBF
// readers see. Changes wait in the current record until they are written back, so a reset or a
// close comes before the bytes are judged. The fault tests first run without a fault to count the
// writes, then repeat the work with one of them failing at a time. The peer helper returns "skip"
// when dbfread is not there, and its callers look for that before they compare.
const std::string kCorpus = std::string(VDB_SOURCE_DIR) + "/tests/fixtures/forms/";

// Strips blanks and zero bytes at the end but just blanks at the front. A field of blanks gives an
// empty string, which is how the tests see a null.
std::string trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == 0)) s.pop_back();
    size_t b = s.find_first_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b);
}

class FormsWrite : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        DBSETDLL(env_, VDB_SET_OTHER_FORMS, 1);
    }
    // Overwrites what an earlier round left, so a loop can start again from the corpus state. The
    // table must be closed by then, or its file would change beneath the engine.
    std::string copy(const std::string &name) {
        for (const auto &e : fs::directory_iterator(kCorpus))
            if (e.path().stem() == name) fs::copy_file(e.path(), path(e.path().filename().string()),
                                                        fs::copy_options::overwrite_existing);
        return path(name + ".dbf");
    }
    int16_t f(const char *name) { return DBFIELDDLL(env_, name); }
    std::string get(const char *name) { return trim(field(f(name))); }
    // The buffer is larger than the longest memo these tests write, 2000 bytes. A failed read
    // gives an empty string.
    std::string memo(const char *name) {
        char buf[4096];
        int32_t n = DBGETFIELDDLL(env_, f(name), buf, sizeof buf);
        return std::string(buf, static_cast<size_t>(n < 0 ? 0 : n));
    }
    // Runs a script with its error output joined to its normal output. A failure comes back as
    // "failed: " and the text, so a Python traceback shows up in the comparison that fails.
    std::string peer(const std::string &script) {
        std::string py = python_with("dbfread");
        if (py.empty()) return "skip";
        write_file(path("peer.py"), std::vector<uint8_t>(script.begin(), script.end()));
        int status = 0;
        std::string out = vdb::test::run(py + " " + path("peer.py") + " 2>&1", &status);
        return status == 0 ? out : "failed: " + out;
    }
    // The VFP changes every test of writing makes.
    void change_vfp() {
        // A failed ASSERT in this helper ends the helper and not the test that called it, so the
        // caller goes on with the changes made so far.
        ASSERT_EQ(DBGOTODLL(env_, 1), 0);
        ASSERT_EQ(DBREPLACEDLL(env_, f("QTY"), "-99"), 0);
        ASSERT_EQ(DBREPLACEDLL(env_, f("PRICE"), "-1.5"), 0);
        ASSERT_EQ(DBREPLACEDLL(env_, f("STAMP"), "2001-02-03 04:05:06.789"), 0);
        ASSERT_EQ(DBREPLACEDLL(env_, f("RATIO"), "2.5e-8"), 0);
        ASSERT_EQ(DBREPLACEDLL(env_, f("NN"), ""), 0);  // null
        // The text is 37 characters and 300 times m, which makes the 337 the peers report as its
        // length.
        const std::string text = "a new memo, longer than the old one: " + std::string(300, 'm');
        ASSERT_EQ(DBSETMEMFIELDDLL(env_, f("NOTES"), text.data(), static_cast<uint32_t>(text.size())), 0);
        // The new record is number 5 and becomes the current one; the fields not set below keep
        // the blank or null state of an appended record.
        ASSERT_EQ(DBAPPENDDLL(env_), 0);
        ASSERT_EQ(DBREPLACEDLL(env_, f("NAME"), "epsilon"), 0);
        ASSERT_EQ(DBREPLACEDLL(env_, f("QTY"), "5"), 0);
        ASSERT_EQ(DBREPLACEDLL(env_, f("BORN"), "20200101"), 0);
        ASSERT_EQ(DBSETMEMFIELDDLL(env_, f("NOTES"), "fifth", 5), 0);
        ASSERT_EQ(DBGOTODLL(env_, 2), 0);
        ASSERT_EQ(DBDELETEDLL(env_, 1), 0);
        // The close writes back what is still pending, so callers can read the file as soon as
        // this returns.
        ASSERT_EQ(DBCLOSEDLL(env_), 0);
    }
};

TEST_F(FormsWrite, VisualFoxProKeepsItsFormAndThePeersReadEveryValue) {
    std::string name = copy("vfp_types");
    const auto before = read_bytes(name);
    ASSERT_EQ(DBUSEDLL(env_, name.c_str()), 0);
    change_vfp();
    const auto after = read_bytes(name);
    ASSERT_EQ(after[0], 0x30);
    EXPECT_EQ(le16(after, 8), le16(before, 8)) << "header length, back-link included";
    // Bytes 4 to 7 hold the record count: four from the corpus and the appended one. The deleted
    // record still counts.
    EXPECT_EQ(le32(after, 4), 5u);

    ASSERT_EQ(DBUSEDLL(env_, name.c_str()), 0);
    ASSERT_EQ(DBGOTODLL(env_, 1), 0);
    EXPECT_EQ(get("QTY"), "-99");
    EXPECT_EQ(get("PRICE"), "-1.5000");
    EXPECT_EQ(get("STAMP"), "2001-02-03 04:05:06.789");
    // The text given was 2.5e-8; it comes back in the engine's own spelling because the field
    // stores a double and not the text.
    EXPECT_EQ(get("RATIO"), "2.5e-08");
    EXPECT_EQ(get("NAME"), "alpha") << "untouched fields keep their bytes";
    EXPECT_EQ(memo("NOTES").substr(0, 12), "a new memo, ");
    ASSERT_EQ(DBGOTODLL(env_, 5), 0);
    EXPECT_EQ(get("NAME"), "epsilon");
    EXPECT_EQ(get("NI"), "") << "a nullable field appended blank is null";
    EXPECT_EQ(memo("NOTES"), "fifth");
    DBUSEDLL(env_, "");

    // With load=True dbfread keeps deleted records in a list of their own. That leaves 4 records
    // and 1 deleted, and the last of the 4 is the appended record 5.
    std::string out = peer("import dbfread\n"
                           "t = dbfread.DBF('" + name + "', load=True)\n"
                           "r = t.records[0]\n"
                           "print(r['QTY'], r['PRICE'], r['STAMP'], r['RATIO'], r['NOTES'][:12], len(r['NOTES']))\n"
                           "r = t.records[-1]\n"
                           "print(r['NAME'], r['QTY'], r['BORN'], r['NOTES'], r['PIC'])\n"
                           "print(len(t.records), len(t.deleted), t.deleted[0]['NAME'])\n");
    if (out == "skip") GTEST_SKIP() << "python3 with dbfread is not installed";
    // The two blanks before 337 are the twelfth character of the memo and the separator that print
    // adds.
    EXPECT_EQ(out,
              "-99 -1.5 2001-02-03 04:05:06.789000 2.5e-08 a new memo,  337\n"
              "epsilon 5 2020-01-01 fifth None\n"
              "4 1 beta\n");
    std::string py = python_with("dbf");
    // The test returns here instead of skipping, because the checks with dbfread have already
    // passed.
    if (py.empty()) return;
    // This module counts records from 0 and leaves deleted ones in place, so t[1] is the deleted
    // record 2 and t[4] is record 5.
    std::string script = "import dbf\n"
                         "t = dbf.Table('" + name + "')\n"
                         "t.open()\n"
                         "r = t[0]\n"
                         "print(r.qty, r.price, r.stamp, repr(r.nn.strip()), len(r.notes))\n"
                         "print(t[4].name.strip(), t[4].notes, dbf.is_deleted(t[1]))\n"
                         "t.close()\n";
    write_file(path("pydbf_check.py"), std::vector<uint8_t>(script.begin(), script.end()));
    int status = 0;
    out = vdb::test::run(py + " " + path("pydbf_check.py") + " 2>&1", &status);
    EXPECT_EQ(out, "-99 -1.5000 2001-02-03 04:05:06.789000 '' 337\nepsilon fifth True\n");
}

TEST_F(FormsWrite, FoxProAndDbaseIvKeepTheirFormsWithMemos) {
    struct Case {
        const char *table;
        const char *memo_ext;
        uint8_t version;
    } cases[] = {{"fp_memo", ".fpt", 0xF5}, {"db4_memo", ".dbt", 0x8B}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table);
        std::string name = copy(c.table);
        ASSERT_EQ(DBUSEDLL(env_, name.c_str()), 0);
        ASSERT_EQ(DBSETMEMFIELDDLL(env_, f("NOTES"), "short", 5), 0);  // in place
        ASSERT_EQ(DBAPPENDDLL(env_), 0);
        ASSERT_EQ(DBREPLACEDLL(env_, f("NAME"), "new"), 0);
        ASSERT_EQ(DBREPLACEDLL(env_, f("AMT"), "   -1.25"), 0);
        const std::string long_memo(2000, 'q');
        // The memo is longer than one block: with the FPT's 64-byte blocks, 2000 bytes and the 8
        // bytes of the block header take 32 blocks.
        ASSERT_EQ(DBSETMEMFIELDDLL(env_, f("NOTES"), long_memo.data(), 2000), 0);
        ASSERT_EQ(DBCLOSEDLL(env_), 0);
        EXPECT_EQ(read_bytes(name)[0], c.version);
        ASSERT_EQ(DBUSEDLL(env_, name.c_str()), 0);
        EXPECT_EQ(memo("NOTES"), "short");
        // The corpus tables have three records, so the appended one is number 4.
        DBGOTODLL(env_, 4);
        EXPECT_EQ(get("NAME"), "new");
        EXPECT_EQ(memo("NOTES"), long_memo);
        DBUSEDLL(env_, "");
    }
    std::string out = peer("import dbfread\n"
                           "t = dbfread.DBF('" + path("fp_memo.dbf") + "', load=True)\n"
                           "print([(r['NAME'], r['AMT'], len(r['NOTES'])) for r in t.records])\n");
    if (out == "skip") GTEST_SKIP() << "python3 with dbfread is not installed";
    EXPECT_EQ(out, "[('alpha', 12.5, 5), ('beta', -3.75, 600), ('gamma', 0.0, 0), ('new', -1.25, 2000)]\n");
}

TEST_F(FormsWrite, IndexesFollowTheWrites) {
    std::string name = copy("vfp_types");
    ASSERT_EQ(DBUSEDLL(env_, name.c_str()), 0);
    ASSERT_EQ(DBINDEXDLL(env_, path("qty.ntx").c_str(), "QTY"), 0);
    // The seek makes alpha, whose QTY is 42, the current record. Changing an indexed field must
    // move its key from 42 to -5.
    ASSERT_EQ(DBFLOATSEEKDLL(env_, 42.0), 0);
    // Numbers are given right-aligned, as for every N field.
    ASSERT_EQ(DBREPLACEDLL(env_, f("QTY"), "         -5"), 0);
    ASSERT_EQ(DBAPPENDDLL(env_), 0);
    ASSERT_EQ(DBREPLACEDLL(env_, f("NAME"), "last"), 0);
    // The appended record is already in the index with the key of its blank value, which has to be
    // replaced and not joined by a second key.
    ASSERT_EQ(DBREPLACEDLL(env_, f("QTY"), "       1000"), 0);
    std::vector<std::string> order;
    for (DBTOPDLL(env_); !DBEOFDLL(env_); DBSKIPDLL(env_, 1)) order.push_back(get("NAME"));
    // A key left behind would show alpha or last twice in this walk, and a key in the wrong place
    // would change the order.
    EXPECT_EQ(order, (std::vector<std::string>{"beta", "alpha", "gamma", "delta", "last"}));
}

TEST_F(FormsWrite, WhatIsNotWrittenIsRefusedWithAClearMessage) {
    struct Case {
        const char *table;
        const char *because;
        int16_t code;
        bool shared;
    } cases[] = {
        {"vfp_types", "shared writes are not supported", VDB_ERR_NEEDS_EXCLUSIVE, true},
        {"db7_types", "dBase 7 form are read only", VDB_ERR_WRITE, false},
        {"db2_plain", "dBase II form are read only", VDB_ERR_WRITE, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table);
        // The mode is set while no table is open, so that the open below is made in it. The
        // read-only forms are opened exclusively, which shows that their refusal has nothing to do
        // with sharing.
        DBSETDLL(env_, VDB_SET_EXCLUSIVE, c.shared ? 0 : 1);
        DBSETDLL(env_, VDB_SET_SHARED, c.shared ? 1 : 0);
        std::string name = copy(c.table);
        const auto before = read_bytes(name);
        ASSERT_EQ(DBUSEDLL(env_, name.c_str()), 0);
        EXPECT_EQ(DBREPLACEDLL(env_, 0, "x"), c.code);
        // The reason is carried in the file name part of the error context, not in its detail.
        EXPECT_NE(std::string(vdb::error_context().file_name).find(c.because), std::string::npos)
            << vdb::error_context().file_name;
        EXPECT_EQ(DBAPPENDDLL(env_), c.code);
        EXPECT_EQ(DBDELETEDLL(env_, 1), c.code);
        DBUSEDLL(env_, "");
        // A refused append or delete must not leave a changed count or date in the header either.
        EXPECT_EQ(read_bytes(name), before);
    }
    // Exclusive use is restored first, so the refusals of zap and memo pack below cannot come from
    // shared mode.
    DBSETDLL(env_, VDB_SET_SHARED, 0);
    DBSETDLL(env_, VDB_SET_EXCLUSIVE, 1);
    ASSERT_EQ(DBUSEDLL(env_, copy("fp_memo").c_str()), 0);
    EXPECT_EQ(DBZAPDLL(env_), VDB_ERR_WRITE);
    EXPECT_NE(std::string(vdb::error_context().file_name).find("zap of a table with an FPT"), std::string::npos);
    EXPECT_EQ(DBPACKMEMODLL(env_), VDB_ERR_WRITE);
    EXPECT_NE(std::string(vdb::error_context().file_name).find("would rewrite it in the dBase III form"),
              std::string::npos);
}

TEST_F(FormsWrite, PackKeepsTheFormAndRebuildsTheIndexes) {
    std::string name = copy("vfp_types");
    const auto before = read_bytes(name);
    ASSERT_EQ(DBUSEDLL(env_, name.c_str()), 0);
    ASSERT_EQ(DBINDEXDLL(env_, path("qty.ntx").c_str(), "QTY"), 0);
    ASSERT_EQ(DBGOTODLL(env_, 2), 0);
    ASSERT_EQ(DBDELETEDLL(env_, 1), 0);
    ASSERT_EQ(DBPACKDLL(env_), 0);
    EXPECT_EQ(DBRECCOUNTDLL(env_), 3);
    std::vector<std::string> order;
    for (DBTOPDLL(env_); !DBEOFDLL(env_); DBSKIPDLL(env_, 1)) order.push_back(get("NAME"));
    EXPECT_EQ(order, (std::vector<std::string>{"gamma", "delta", "alpha"}));
    DBUSEDLL(env_, "");
    const auto after = read_bytes(name);
    const uint16_t header = le16(before, 8), length = le16(before, 10);
    // The file is the header, the three records that are left and one end-of-file byte.
    ASSERT_EQ(after.size(), size_t{header} + 3u * length + 1u);
    // The comparison starts at byte 8 because the bytes before it hold the version, the date of
    // the last update and the record count, and a pack changes the count.
    EXPECT_TRUE(std::equal(before.begin() + 8, before.begin() + header, after.begin() + 8)) << "header as stored";
    // With records of 100 bytes, the bytes 200 to 399 after the header must now stand at 100 to
    // 299, since record 2 was taken out.
    EXPECT_TRUE(std::equal(before.begin() + header + 2 * length, before.begin() + header + 4 * length,
                           after.begin() + header + length))
        << "records 3 and 4 moved up byte for byte";
    std::string out = peer("import dbfread\n"
                           "t = dbfread.DBF('" + name + "', load=True)\n"
                           "print([(r['NAME'], r['QTY']) for r in t.records], len(t.deleted))\n");
    if (out == "skip") return;
    EXPECT_EQ(out, "[('alpha', 42), ('gamma', 0), ('delta', 7)] 0\n");
}

TEST_F(FormsWrite, AFailedPackLeavesTheOldTableOrThePackedOne) {
    // Packs a fresh copy with the given write failing, counted from 1; 0 means no fault. The
    // results of the calls are not checked because the pack is expected to fail in some rounds.
    auto pack_once = [&](size_t fail_at, size_t *writes) {
        std::string name = copy("vfp_types");
        vdb::test::FaultInjection faults;
        // Leaving here keeps the caller's count at 0, which the check for more than 2 writes then
        // reports.
        if (DBUSEDLL(env_, name.c_str()) != 0) return name;
        DBINDEXDLL(env_, path("qty.ntx").c_str(), "QTY");
        DBGOTODLL(env_, 2);
        DBDELETEDLL(env_, 1);
        // The deletion is written back before the fault counter is reset, so that the writes
        // counted and failed belong to the pack.
        DBRESETDLL(env_);
        faults.reset();
        if (fail_at) faults.fail(vdb::test::Op::write, fail_at, ENOSPC);
        DBPACKDLL(env_);
        // The count is taken before the table is closed, so writes made by the close do not add to
        // it.
        if (writes) *writes = faults.count(vdb::test::Op::write);
        DBUSEDLL(env_, "");
        return name;
    };
    size_t writes = 0;
    pack_once(0, &writes);
    ASSERT_GT(writes, 2u);
    for (size_t k = 1; k <= writes; ++k) {
        SCOPED_TRACE("write " + std::to_string(k) + " of " + std::to_string(writes));
        std::string name = pack_once(k, nullptr);
        ASSERT_EQ(read_bytes(name)[0], 0x30);
        ASSERT_EQ(DBUSEDLL(env_, name.c_str()), 0);
        const int32_t count = DBRECCOUNTDLL(env_);
        // Four records mean the old table with beta still marked as deleted, three mean the packed
        // one. A number outside these would be a half-finished pack.
        ASSERT_TRUE(count == 3 || count == 4) << count;
        std::vector<std::string> names;
        for (DBTOPDLL(env_); !DBEOFDLL(env_); DBSKIPDLL(env_, 1))
            if (!DBDELETEDDLL(env_)) names.push_back(get("NAME"));
        EXPECT_EQ(names, (std::vector<std::string>{"alpha", "gamma", "delta"}));
        DBUSEDLL(env_, "");
    }
}

TEST_F(FormsWrite, AutoincrementFieldsNumberNewRecords) {
    std::string name = path("auto.dbf");
    vdb::Environment *env = vdb::environment_of(env_);
    ASSERT_EQ(vdb::table::forms::create_table(*env, name.c_str(), "ID I NAME C 5", vdb::forms::Form::vfp), 0);
    // The field descriptors start at byte 32, so offsets 18, 19 and 23 within the first one are
    // bytes 50, 51 and 55 of the file. They are patched while the table is closed.
    std::vector<uint8_t> b = read_bytes(name);
    b[32 + 18] = 0x0C;  // ID: autoincrementing, next 100, step 5
    b[32 + 19] = 100;
    b[32 + 23] = 5;
    write_file(name, std::string(b.begin(), b.end()));
    ASSERT_EQ(DBUSEDLL(env_, name.c_str()), 0);
    for (const char *n : {"one", "two"}) {
        ASSERT_EQ(DBAPPENDDLL(env_), 0);
        ASSERT_EQ(DBREPLACEDLL(env_, 1, n), 0);
    }
    ASSERT_EQ(DBAPPENDDLL(env_), 0);
    ASSERT_EQ(DBREPLACEDLL(env_, 0, "7"), 0);  // a value given is kept
    ASSERT_EQ(DBGOTODLL(env_, 1), 0);
    EXPECT_EQ(get("ID"), "100");
    ASSERT_EQ(DBGOTODLL(env_, 2), 0);
    EXPECT_EQ(get("ID"), "105");
    ASSERT_EQ(DBGOTODLL(env_, 3), 0);
    EXPECT_EQ(get("ID"), "7");
    DBUSEDLL(env_, "");
    // The next number is 100 + 2 * 5 = 110 and not 115: record 3 was given its own value and used
    // up no number.
    EXPECT_EQ(read_bytes(name)[32 + 19], 110);
}

TEST_F(FormsWrite, VaryingFieldsAndNullsAreStoredAsVisualFoxProStoresThem) {
    // _NullFlags bits in field order: a nullable field's null bit first,
    // then a V/Q field's varying-length bit; a shorter V value keeps its
    // length in the field's last byte.
    std::string name = path("vary.dbf");
    vdb::Environment *env = vdb::environment_of(env_);
    ASSERT_EQ(vdb::table::forms::create_table(*env, name.c_str(), "V V 6 NULL N I NULL Q Q 4", vdb::forms::Form::vfp),
              0);
    ASSERT_EQ(DBUSEDLL(env_, name.c_str()), 0);
    ASSERT_EQ(DBAPPENDDLL(env_), 0);
    // Just V and Q are set in this record, so N stays null as it was appended.
    ASSERT_EQ(DBREPLACEDLL(env_, 0, "abc"), 0);
    ASSERT_EQ(DBREPLACEDLL(env_, 2, "wxyz"), 0);
    ASSERT_EQ(DBAPPENDDLL(env_), 0);
    ASSERT_EQ(DBREPLACEDLL(env_, 1, "5"), 0);
    ASSERT_EQ(DBREPLACEDLL(env_, 2, "q"), 0);
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    const auto b = read_bytes(name);
    EXPECT_EQ(b[0], 0x32) << "a table with varying fields";
    const size_t header = le16(b, 8), length = le16(b, 10);
    // A record is the deletion mark, 6 bytes of V, 4 of N, 4 of Q and 1 of flags. So V starts at
    // offset 1, N at 7 and Q at 11, and the flags are at 15.
    ASSERT_EQ(length, 1u + 6 + 4 + 4 + 1);
    const uint8_t *r1 = &b[header], *r2 = &b[header + length];
    // Record 1: V 'abc' (length 3 in byte 6, varying bit 1), N null (bit 2), Q full.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r1 + 1), 3), "abc");
    EXPECT_EQ(r1[6], 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r1 + 11), 4), "wxyz");
    // Bit 3 stays clear because wxyz fills Q completely, and its last byte is then data and not a
    // length.
    EXPECT_EQ(r1[15], 0x02 | 0x04);
    // Record 2: V null (bit 0), N 5, Q 'q' shorter (bit 3, length in byte 4).
    EXPECT_EQ(le32(b, header + length + 7), 5u);
    EXPECT_EQ(r2[11], 'q');
    EXPECT_EQ(r2[14], 1);
    // A null V sets its null bit without its varying bit, so the flags are 1 + 8 = 9.
    EXPECT_EQ(r2[15], 0x01 | 0x08);
    ASSERT_EQ(DBUSEDLL(env_, name.c_str()), 0);
    // The value is shown padded to the full width of 6; the length byte kept in the field must not
    // show through.
    EXPECT_EQ(field(0), "abc   ");
    EXPECT_EQ(get("N"), "");
    DBGOTODLL(env_, 2);
    EXPECT_EQ(field(0), std::string(6, ' '));
    EXPECT_EQ(field(2), "q   ");
}

TEST_F(FormsWrite, ZapOfATableWithoutMemosKeepsTheForm) {
    std::string name = path("nomemo.dbf");
    vdb::Environment *env = vdb::environment_of(env_);
    ASSERT_EQ(vdb::table::forms::create_table(*env, name.c_str(), "QTY I STAMP T", vdb::forms::Form::vfp), 0);
    ASSERT_EQ(DBUSEDLL(env_, name.c_str()), 0);
    ASSERT_EQ(DBAPPENDDLL(env_), 0);
    ASSERT_EQ(DBREPLACEDLL(env_, 0, "12"), 0);
    ASSERT_EQ(DBZAPDLL(env_), 0);
    EXPECT_EQ(DBRECCOUNTDLL(env_), 0);
    DBUSEDLL(env_, "");
    const auto after = read_bytes(name);
    EXPECT_EQ(after[0], 0x30);
    // What remains is the header and the end-of-file byte.
    EXPECT_EQ(after.size(), size_t{le16(after, 8)} + 1u);
}

TEST_F(FormsWrite, AValueThatDoesNotFitItsStoredTypeIsNotWritten) {
    // The write back fails with 37 and the field named in the detail; the
    // change stays pending (as after any failed write) until a value that
    // fits replaces it.
    std::string name = copy("vfp_types");
    ASSERT_EQ(DBUSEDLL(env_, name.c_str()), 0);
    // The values fail for different reasons: not a number, above 2147483647, five decimals where
    // the type holds four, and a day that 2023 does not have.
    struct Case {
        const char *field;
        const char *value;
        const char *fits;
    } cases[] = {{"QTY", "12x", "42"},
                 {"QTY", "99999999999", "42"},
                 {"PRICE", "1.23456", "12.3456"},
                 {"STAMP", "2023-02-29 00:00:00", "2024-02-29 13:45:07"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = " + c.value);
        const auto before = read_bytes(name);
        ASSERT_EQ(DBGOTODLL(env_, 1), 0);
        // The replace succeeds because the value is checked against the stored type when the
        // record is written back, which the reset below forces.
        ASSERT_EQ(DBREPLACEDLL(env_, f(c.field), c.value), 0);
        EXPECT_EQ(DBRESETDLL(env_), VDB_ERR_WRITE);
        EXPECT_NE(std::string(vdb::error_context().detail).find(c.field), std::string::npos);
        EXPECT_EQ(read_bytes(name), before) << "nothing was written";
        // The value that fits is the one the corpus has, so the next case starts from the same
        // field values.
        ASSERT_EQ(DBREPLACEDLL(env_, f(c.field), c.fits), 0);
        EXPECT_EQ(DBRESETDLL(env_), 0);
        EXPECT_EQ(get(c.field), c.fits);
    }
}

TEST_F(FormsWrite, AFailedWriteLeavesEveryRecordWholeInTheOldOrNewForm) {
    // Count the writes of the changes, then fail each one in turn: the
    // table and its memo file must read back as the old or the new values,
    // record by record, and the peers' layout must stay valid.
    size_t writes = 0;
    {
        vdb::test::FaultInjection faults;
        std::string name = copy("vfp_types");
        ASSERT_EQ(DBUSEDLL(env_, name.c_str()), 0);
        // Writes made while opening are left out of the count, and the loop below resets at the
        // same point so that its numbers mean the same.
        faults.reset();
        change_vfp();
        writes = faults.count(vdb::test::Op::write);
    }
    ASSERT_GT(writes, 3u);
    for (size_t k = 1; k <= writes; ++k) {
        SCOPED_TRACE("write " + std::to_string(k) + " of " + std::to_string(writes));
        // The table of the round before must be closed before its files are copied over.
        DBUSEDLL(env_, "");
        std::string name = copy("vfp_types");
        {
            vdb::test::FaultInjection faults;
            ASSERT_EQ(DBUSEDLL(env_, name.c_str()), 0);
            faults.reset();
            faults.fail(vdb::test::Op::write, k, ENOSPC);
            // The results are ignored on purpose, since whichever call meets the failing write may
            // report it.
            DBGOTODLL(env_, 1);
            DBREPLACEDLL(env_, f("QTY"), "-99");
            // The temporary string lives until the end of the whole statement, so its data stays
            // valid during the call.
            DBSETMEMFIELDDLL(env_, f("NOTES"), std::string(400, 'n').data(), 400);
            DBAPPENDDLL(env_);
            DBREPLACEDLL(env_, f("NAME"), "epsilon");
            DBCLOSEDLL(env_);
        }
        // The fault object is gone by now, so the reading back runs on a working disk, as after a
        // restart.
        ASSERT_EQ(DBUSEDLL(env_, name.c_str()), 0);
        ASSERT_EQ(DBGOTODLL(env_, 1), 0);
        const std::string qty = get("QTY"), notes = memo("NOTES");
        // The number and the memo are judged apart: one may be new while the other is old, but
        // neither may be a mixture.
        EXPECT_TRUE(qty == "42" || qty == "-99") << qty;
        EXPECT_TRUE(notes == "hello memo" || notes == std::string(400, 'n')) << notes.substr(0, 20);
        for (int r = 2; r <= 4; ++r) {
            ASSERT_EQ(DBGOTODLL(env_, r), 0);
            EXPECT_NE(get("NAME"), "");
        }
        const uint32_t count = static_cast<uint32_t>(DBRECCOUNTDLL(env_));
        // The append either counts or does not; 4 is the table without it and 5 the table with it.
        EXPECT_TRUE(count == 4 || count == 5) << count;
        DBUSEDLL(env_, "");
    }
}

}  // namespace
}  // namespace vdbtest

namespace vdbtest {
namespace {

// Takes over the set-up and helpers of FormsWrite; its tests are not run again under this name.
class FormsCreate : public FormsWrite {};

TEST_F(FormsCreate, EachFormIsCreatedAndThePeersReadWhatWeWrote) {
    struct Case {
        vdb::forms::Form form;
        const char *fields;
        uint8_t version;
        const char *memo_ext;
    } cases[] = {
        {vdb::forms::Form::dbase4, "NAME C 8 AMT N 8 2 RATE F 10 3 NOTES M", 0x8B, ".dbt"},
        {vdb::forms::Form::foxpro, "NAME C 8 AMT N 8 2 RATE F 10 3 NOTES M", 0xF5, ".fpt"},
        {vdb::forms::Form::vfp, "NAME C 8 AMT N 8 2 RATE F 10 3 NOTES M QTY I PRICE Y STAMP T RATIO B 3 NN C 4 NULL",
         0x30, ".fpt"},
    };
    vdb::Environment *env = nullptr;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fields);
        DBUSEDLL(env_, "");
        // The form's number is part of the name, so the tables of the three rounds do not collide.
        const std::string name = path(std::string("made") + std::to_string(static_cast<int>(c.form)) + ".dbf");
        env = vdb::environment_of(env_);
        ASSERT_NE(env, nullptr);
        ASSERT_EQ(vdb::table::forms::create_table(*env, name.c_str(), c.fields, c.form), 0);
        EXPECT_EQ(read_bytes(name)[0], c.version);
        // The last four characters, ".dbf", are replaced by the extension of the form's memo file.
        EXPECT_TRUE(fs::exists(name.substr(0, name.size() - 4) + c.memo_ext));
        ASSERT_EQ(DBUSEDLL(env_, name.c_str()), 0);
        ASSERT_EQ(DBAPPENDDLL(env_), 0);
        ASSERT_EQ(DBREPLACEDLL(env_, f("NAME"), "made"), 0);
        // Numbers for N and F fields are given right-aligned to the full width: 8 characters here
        // and 10 for RATE.
        ASSERT_EQ(DBREPLACEDLL(env_, f("AMT"), "   12.25"), 0);
        ASSERT_EQ(DBREPLACEDLL(env_, f("RATE"), "    -0.125"), 0);
        ASSERT_EQ(DBSETMEMFIELDDLL(env_, f("NOTES"), "memo of a new table", 19), 0);
        if (c.form == vdb::forms::Form::vfp) {
            ASSERT_EQ(DBREPLACEDLL(env_, f("QTY"), "-17"), 0);
            ASSERT_EQ(DBREPLACEDLL(env_, f("PRICE"), "3.1415"), 0);
            ASSERT_EQ(DBREPLACEDLL(env_, f("STAMP"), "1999-12-31 23:59:59"), 0);
            ASSERT_EQ(DBREPLACEDLL(env_, f("RATIO"), "0.3"), 0);
        }
        // A second record is left blank, so the peer also has to read unset fields; it is the 2 at
        // the start of the expected line.
        ASSERT_EQ(DBAPPENDDLL(env_), 0);
        ASSERT_EQ(DBCLOSEDLL(env_), 0);
        std::string script = "import dbfread\n"
                             "t = dbfread.DBF('" + name + "', load=True)\n"
                             "r = t.records[0]\n"
                             "print(len(t.records), r['NAME'], r['AMT'], r['RATE'], r['NOTES'][:8])\n"
                             "if 'QTY' in r: print(r['QTY'], r['PRICE'], r['STAMP'], r['RATIO'], r['NN'])\n";
        std::string out = peer(script);
        // A missing peer ends this round and not the test, so the remaining forms are still
        // created and their bytes checked.
        if (out == "skip") continue;
        std::string expected = "2 made 12.25 -0.125 ";
        expected += "memo of \n";
        // The blank before the line end is print's separator in front of NN, which was never set
        // and prints as nothing.
        if (c.form == vdb::forms::Form::vfp) expected += "-17 3.1415 1999-12-31 23:59:59 0.3 \n";
        EXPECT_EQ(out, expected);
    }
    // The same through DBCREATEDLL with the create form setting.
    EXPECT_EQ(DBSETDLL(env_, VDB_SET_CREATE_FORM, 3), 0);
    EXPECT_EQ(DBCREATEDLL(env_, path("bysetting.dbf").c_str(), "QTY I NOTES M"), 0);
    EXPECT_EQ(read_bytes(path("bysetting.dbf"))[0], 0x30);
    // The setting takes a number that names no form; it is the create that refuses it.
    EXPECT_EQ(DBSETDLL(env_, VDB_SET_CREATE_FORM, 9), 3);
    EXPECT_EQ(DBCREATEDLL(env_, path("unknown.dbf").c_str(), "QTY N 5"), VDB_ERR_CREATE);
    EXPECT_EQ(DBSETDLL(env_, VDB_SET_CREATE_FORM, 0), 9);
    EXPECT_EQ(DBCREATEDLL(env_, path("ours.dbf").c_str(), "QTY N 5 NOTES M"), 0);
    // With the setting back at 0 the table has the engine's own form, and 0x83 is its version byte
    // when there is a memo field.
    EXPECT_EQ(read_bytes(path("ours.dbf"))[0], 0x83);
    // Letters a form has not, and bad sizes.
    const std::string bad = path("bad.dbf");
    EXPECT_EQ(vdb::table::forms::create_table(*env, bad.c_str(), "A I", vdb::forms::Form::foxpro), VDB_ERR_FIELD_TYPE);
    // Visual FoxPro allows a character field 254 bytes at most, so 255 is the first size refused.
    EXPECT_EQ(vdb::table::forms::create_table(*env, bad.c_str(), "A C 255", vdb::forms::Form::vfp), VDB_ERR_FIELD_SIZE);
    EXPECT_EQ(vdb::table::forms::create_table(*env, bad.c_str(), "", vdb::forms::Form::vfp), VDB_ERR_NO_FIELDS);
    // The field list is refused without leaving a file behind.
    EXPECT_FALSE(fs::exists(bad));
}

}  // namespace
}  // namespace vdbtest
