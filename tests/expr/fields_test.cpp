// Field references into the record buffers: reading, assignment, subscripts,
// aliases, user records, pins and the key-building entry.
#include "support/scratch_dir.h"
#include "runtime_support.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/environment.h"
#include "engine/work_area.h"
#include "expr/penv.h"
#include "expr/run_api.h"
#include "table/table_api.h"

namespace {

namespace fs = std::filesystem;

// Gives each test an engine with one open table holding one record: NAME is SMITH, AMOUNT is
// 123.45, and OK and BORN stay as the append left them. Fields are numbered from 0 in field() and
// in DBSETFIELDDLL.
class Fields : public ::testing::Test {
protected:
    // The order matters: a record must exist before a field can be set, and the parser needs the
    // engine handle. AMOUNT is set last because it is assigned by an expression.
    void SetUp() override {
        ASSERT_TRUE(scratch_.ok());
        dir_ = scratch_.path();
        ASSERT_EQ(DBINITDLL(4, 0, 0, 1, 0, 0, 0, &engine_), 0);
        const std::string table = dir_ + "/people.dbf";
        ASSERT_EQ(DBCREATEDLL(engine_, table.c_str(), "NAME C 10 AMOUNT N 8 2 OK L BORN D"), 0);
        ASSERT_EQ(DBUSEDLL(engine_, table.c_str()), 0);
        ASSERT_EQ(DBAPPENDDLL(engine_), 0);
        ASSERT_EQ(DBSETFIELDDLL(engine_, 0, "SMITH"), 0);
        parser_ = std::make_unique<rt::Parser>(engine_, 32);
        ASSERT_EQ(parser_->eval("AMOUNT := 123.45").rc, 0);
    }
    // The parser was built on the engine handle, so it goes before the engine ends.
    void TearDown() override {
        parser_.reset();
        DBTHEENDDLL(&engine_);
    }
    // Reads the field through the engine, past the parser, so a test can compare what was stored
    // with what an expression returned. A length of zero or less gives an empty string; the widest
    // field here is 10 bytes, well inside the buffer.
    std::string field(int16_t n) {
        char buffer[64] = {};
        int32_t len = DBGETFIELDDLL(engine_, n, buffer, sizeof buffer);
        return std::string(buffer, static_cast<size_t>(len > 0 ? len : 0));
    }
    vdb::WorkArea *area() { return vdb::environment_of(engine_)->current(); }

    vdb::test::ScratchDir scratch_{"vdb_runtime"};  // removed with the fixture
    std::string dir_;
    VDBHANDLE engine_ = 0;
    std::unique_ptr<rt::Parser> parser_;
};

TEST_F(Fields, Reading) {
    rt::Parser &p = *parser_;
    rt::Value name = p.eval("NAME");
    EXPECT_EQ(name.type, 'C');
    EXPECT_EQ(name.bytes, "SMITH     ");
    rt::Value amount = p.eval("AMOUNT");
    EXPECT_EQ(amount.type, 'N');
    EXPECT_EQ(amount.length, 8u);
    EXPECT_EQ(amount.decimals, 2);
    EXPECT_EQ(amount.bytes, "  123.45");
    // The comparison holds although UPPER(NAME) still has its five trailing blanks.
    EXPECT_EQ(p.eval("UPPER(NAME) = 'SMITH' .AND. AMOUNT > 100").bytes, "T");
    // The sum takes its 2 decimals from the field, as the constant 1 has none.
    rt::Value sum = p.eval("AMOUNT + 1");
    EXPECT_DOUBLE_EQ(sum.number(), 124.45);
    EXPECT_EQ(sum.decimals, 2);
    // A logical field holding anything but T reads as F and is set so.
    EXPECT_EQ(p.eval("OK").bytes, "F");
    EXPECT_EQ(field(2), "F");
    EXPECT_EQ(p.eval("PEOPLE->NAME").bytes, "SMITH     ");
}

TEST_F(Fields, Assignment) {
    rt::QuietUi quiet;
    rt::Parser &p = *parser_;
    // An assignment yields the field as stored, padded to its width, not the value on the right.
    // Text that is too long is cut to 10 characters without an error, and numbers are laid out as
    // 8 characters with 2 decimals.
    EXPECT_EQ(p.eval("NAME := 'JONES'").bytes, "JONES     ");
    EXPECT_EQ(field(0), "JONES     ");
    EXPECT_EQ(p.eval("NAME := 'ABCDEFGHIJKLMN'").rc, 0);
    EXPECT_EQ(field(0), "ABCDEFGHIJ");
    EXPECT_EQ(p.eval("AMOUNT := 5.5").rc, 0);
    EXPECT_EQ(field(1), "    5.50");
    EXPECT_EQ(p.eval("AMOUNT += 1.25").rc, 0);
    EXPECT_EQ(field(1), "    6.75");
    EXPECT_EQ(p.eval("++AMOUNT").rc, 0);
    EXPECT_EQ(field(1), "    7.75");
    EXPECT_EQ(p.eval("OK := .T.").rc, 0);
    EXPECT_EQ(field(2), "T");
    EXPECT_EQ(p.eval("BORN := STOD('20240229')").rc, 0);
    EXPECT_EQ(field(3), "20240229");
    EXPECT_EQ(p.eval("NAME := 5").rc, VDB_ERR_TYPE_MISMATCH);
    EXPECT_EQ(p.eval("OK := 'T'").rc, VDB_ERR_TYPE_MISMATCH);
    EXPECT_EQ(p.eval("PEOPLE->NOPE").rc, VDB_ERR_NO_SUCH_FIELD);
}

TEST_F(Fields, Subscripts) {
    rt::QuietUi quiet;
    rt::Parser &p = *parser_;
    // A subscript counts fields from the named one, which is number 1: NAME[2] is AMOUNT and
    // NAME[4] is BORN. BORN is the last field, so BORN[2] is out of range.
    EXPECT_EQ(p.eval("NAME[2]").bytes, "  123.45");
    EXPECT_EQ(p.eval("NAME[4]").bytes, p.eval("BORN").bytes);
    EXPECT_EQ(p.eval("BORN[2]").rc, VDB_ERR_RANGE);
    EXPECT_EQ(p.eval("NAME[2] := 9").rc, 0);
    EXPECT_EQ(field(1), "    9.00");
}

TEST_F(Fields, UserRecordIsReadInsteadOfTheBuffer) {
    rt::Parser &p = *parser_;
    // Byte 0 of a DBF record is the deletion mark, so NAME starts at byte 1. The same code then
    // runs with and without this record, which shows that the buffer is chosen when the code runs,
    // not when it is compiled.
    std::vector<char> record(area()->record_length + 1, ' ');
    std::memcpy(record.data() + 1, "BROWN", 5);
    std::vector<uint8_t> code;
    ASSERT_EQ(p.compile("NAME", code), 0);
    EXPECT_EQ(p.execute(code.data(), record.data()).bytes, "BROWN     ");
    EXPECT_EQ(p.execute(code.data()).bytes, "SMITH     ");
}

TEST_F(Fields, LockPinsEveryOpenArea) {
    // Only the difference is checked, since the fixture's parser may hold pins of its own.
    int before = vdb::table::pin_count(*area());
    VDBPARSERENV *again = DBPARSERLOCKENV(parser_->handle);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(vdb::table::pin_count(*area()), before + 1);
    DBPARSERUNLOCKENV(parser_->handle);
    EXPECT_EQ(vdb::table::pin_count(*area()), before);
}

TEST_F(Fields, KeyCodeRunsIntoABuffer) {
    vdb::Environment *env = vdb::environment_of(engine_);
    vdb::expr::ParserEnv *pe = vdb::expr::engine_parser_env(*env);
    ASSERT_NE(pe, nullptr);
    uint8_t code[256];
    uint32_t length = 0;
    ASSERT_EQ(vdb::expr::compile_expression(*pe, "UPPER(NAME) + DTOS(BORN)", code, sizeof code,
                                            &length),
              0);
    EXPECT_GT(length, 0u);
    std::vector<uint8_t> record(area()->record_length + 1, ' ');
    std::memcpy(record.data() + 1, "brown", 5);
    // BORN starts at byte 20: the mark takes 1 byte, NAME 10, AMOUNT 8 and OK 1. The key is then
    // 10 characters of NAME and 8 of the date, 18 in all.
    std::memcpy(record.data() + 20, "19991231", 8);
    char key[32] = {};
    vdb::expr::RunResult result;
    ASSERT_EQ(vdb::expr::run_into_buffer(*pe, code, record.data(), key, sizeof key, &result), 0);
    EXPECT_EQ(result.type, 'C');
    EXPECT_EQ(result.length, 18u);
    EXPECT_EQ(std::string(key, 18), "BROWN     19991231");
    // The destination size bounds the copy.
    char small[4] = {'x', 'x', 'x', 'x'};
    // With a size of 3 only "BRO" is written; the last x shows that neither a fourth character nor
    // a terminator follows.
    ASSERT_EQ(vdb::expr::run_into_buffer(*pe, code, record.data(), small, 3, &result), 0);
    EXPECT_EQ(std::string(small, 4), "BROx");
}

}  // namespace
