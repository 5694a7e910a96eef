// The database built-ins end to end: scripts that open, walk, search,
// total and change small tables, each run on fresh fixtures and compared
// with its expected result (numbers with their decimals, logicals as T/F,
// "!n" for an error n that abandoned the script). The exports the rows stand
// for report their own failures and the script goes on; the code the last
// of them left is shown after the result as " ?n".
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "veldadb.h"

namespace {

class DbBuiltins : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VELDADB_PROFILE", "/nonexistent/veldadb-test-win.ini", 1);
        ASSERT_TRUE(scratch_.ok());
        dir_ = scratch_.path();
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        cwd_ = cwd;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        stop();
        if (!cwd_.empty()) (void)chdir(cwd_.c_str());
    }
    void stop() {
        if (handle_) {
            DBPARSERUNLOCKENV(handle_);
            DBPARSERFREEENV(handle_);
            handle_ = 0;
        }
        if (engine_) DBTHEENDDLL(&engine_);
    }

    // Fresh tables (relative to the scratch directory) and a fresh engine:
    //   cust:   CNO C 3, NAME C 10, CITY C 8; index cust.ntx on CNO
    //   orders: ONO N 4, CNO C 3, QTY N 5, PRICE N 8 2, PAID L; index
    //           ordcno.ntx on CNO
    //   empty:  A C 4, no records
    void fresh() {
        stop();
        for (const char *f : {"cust.dbf", "cust.ntx", "orders.dbf", "ordcno.ntx", "empty.dbf",
                              "new.dbf", "byname.ntx"})
            std::filesystem::remove(dir_ + "/" + f);
        ASSERT_EQ(DBINITDLL(6, 0, 0, 1, 8, 0, 0, &engine_), 0);
        ASSERT_EQ(DBCREATEDLL(engine_, "cust", "CNO C 3 NAME C 10 CITY C 8"), 0);
        ASSERT_EQ(DBUSEDLL(engine_, "cust"), 0);
        add({"001", "ANN", "LYON"});
        add({"002", "BOB", "PARIS"});
        add({"003", "CAROL", "LYON"});
        ASSERT_EQ(DBINDEXDLL(engine_, "cust", "CNO"), 0);
        ASSERT_EQ(DBCREATEDLL(engine_, "orders", "ONO N 4 0 CNO C 3 QTY N 5 0 PRICE N 8 2 PAID L"), 0);
        ASSERT_EQ(DBUSEDLL(engine_, "orders"), 0);
        add({"1", "002", "10", "1.50", "T"});
        add({"2", "001", "5", "2.00", "F"});
        add({"3", "002", "20", "0.25", "T"});
        add({"4", "009", "1", "100.00", "F"});
        add({"5", "003", "12", "3.00", "T"});
        ASSERT_EQ(DBINDEXDLL(engine_, "ordcno", "CNO"), 0);
        ASSERT_EQ(DBCREATEDLL(engine_, "empty", "A C 4"), 0);
        ASSERT_EQ(DBCLOSEDLL(engine_), 0);
        ASSERT_EQ(DBSELECTDLL(engine_, 0), 0);
        handle_ = DBPARSERALLOCENVDLL(engine_, 32, 0, nullptr, nullptr);
        ASSERT_NE(handle_, 0u);
        pe_ = DBPARSERLOCKENV(handle_);
        ASSERT_NE(pe_, nullptr);
    }
    void add(const std::vector<std::string> &values) {
        ASSERT_EQ(DBAPPENDDLL(engine_), 0);
        for (size_t f = 0; f < values.size(); ++f)
            ASSERT_EQ(DBREPLACEDLL(engine_, static_cast<int16_t>(f), values[f].c_str()), 0);
    }

    // Compiles and runs a script; its result as text, or "!code".
    std::string run(const std::string &script) {
        std::string value = result(script);
        if (value[0] != '!' && DBGETRESULTDLL(engine_)) value += " ?" + std::to_string(DBGETRESULTDLL(engine_));
        return value;
    }
    std::string result(const std::string &script) {
        std::string source = "{" + script + "}";
        const char *src = source.c_str();
        int16_t rc = DBPARSERCOMPILE(pe_, &src, code_, sizeof code_, "test");
        if (rc) return "!" + std::to_string(rc);
        DBSETRESULTDLL(engine_, 0);
        char out[4096] = {};
        rc = DBPARSEREXECUTE(pe_, code_, nullptr, 0, out, sizeof out);
        if (rc) return "!" + std::to_string(DBGETRESULTDLL(engine_));
        const char type = DBPARSERRESULTTYPE(pe_);
        const uint32_t length = DBPARSERRESULTLENGTH(pe_);
        const int decimals = DBPARSERRESULTDECIMALS(pe_);
        if (type == 'R') {
            double d = 0;
            std::memcpy(&d, out, sizeof d);
            char text[64];
            std::snprintf(text, sizeof text, "%.*f", decimals, d);
            return text;
        }
        return std::string(out, std::min<size_t>(length, sizeof out));
    }
    bool active(int16_t area) { return DBAREAACTIVEDLL(engine_, area) != 0; }

    vdb::test::ScratchDir scratch_{"vdb_dbbuiltins"};  // removed with the fixture
    std::string dir_, cwd_;
    VDBHANDLE engine_ = 0;
    VDBHANDLE handle_ = 0;
    VDBPARSERENV *pe_ = nullptr;
    uint8_t code_[8192] = {};
};

TEST_F(DbBuiltins, ScriptsAndTheirResults) {
    struct Case {
        const char *script;
        const char *expected;
    } cases[] = {
        // Opening, areas and alias variables (areas are 1-based).
        {"USE('cust'); RECCOUNT()", "3"},
        {"USE('cust'); SELECT()", "1"},
        {"USE('cust'); SELECT(0)", "2"},                       // the first free area
        {"USE('cust'); SELECT(3)", "1"},                       // the previous area
        {"USE('cust'); SELECT(3); SELECT()", "3"},
        {"USE('cust', 'c'); SELECT(2); USE('orders', 'o'); SELECT(C); RIGHT(DBF(O), 11)", "/orders.dbf"},
        {"USE('cust', 'c'); SELECT(2); USE('orders', 'o'); SELECT(C); TRIM(CITY)", "LYON"},
        {"USE('cust'); DELETEVAR('CUST')", "T"},
        {"USE('cust'); USE(''); DELETEVAR('CUST')", "F"},      // closing removes the variable
        {"USE('cust'); USE(); RECCOUNT()", "0 ?64"},
        {"USE('cust', 'k'); SELECT(2); USE('orders', 'k')", "!529"},
        {"USE('nosuch'); SELECT()", "1 ?56"},
        {"USE(1)", "!507"},
        {"DBF(0)", ""},
        // Moves and questions.
        {"USE('empty'); TOP()", "T"},
        {"USE('cust'); TOP()", "F"},
        {"USE('orders'); SKIP(2); RECNO()", "3"},
        {"USE('orders'); BOTTOM(); SKIP(1); EOF()", "T"},
        {"USE('orders'); SKIP(-1); BOF()", "T"},
        {"USE('orders'); GOTO(4); QTY = 1", "T"},
        {"USE('orders'); SELECT(2); USE('cust'); EOF(1)", "F"},
        {"USE('orders'); RECSIZE()", "22"},
        {"USE('orders'); FIELDCOUNT() + LASTFIELD()", "10"},
        {"USE('orders'); LASTREC()", "5"},
        {"USE('orders'); EOF(9)", "F ?68"},
        // Seeks: true when not found; an empty key does not search.
        {"USE('cust', 'c', 'cust'); SEEK('002')", "F"},
        {"USE('cust', 'c', 'cust'); SEEK('004')", "T"},
        {"USE('cust', 'c', 'cust'); SEEK('')", "T"},
        {"USE('cust', 'c', 'cust'); SEEK('002'); TRIM(NAME)", "BOB"},
        {"USE('cust', 'c', 'cust'); GTESEEK('0'); TRIM(NAME)", "ANN"},
        {"USE('cust', 'c', 'cust'); LTESEEK('0025'); TRIM(NAME)", "BOB"},
        {"USE('cust', 'c', 'cust'); SELECT(2); USE('orders'); SEEK(C, '003'); SELECT(C); TRIM(NAME)",
         "CAROL"},
        {"USE('cust'); SEEK('002')", "T ?82"},
        {"USE('cust', 'c', 'cust'); SEARCHKEY(1, '002')", "2"},
        {"USE('cust', 'c', 'cust'); SEARCHKEY(1, '')", "0"},
        // Counts and sums, through filters and ranges.
        {"USE('orders'); COUNT(1)", "5"},
        {"USE('orders'); COUNT(0)", "0"},
        {"USE('orders'); GOTO(3); COUNT(1); RECNO()", "1"},     // left on the first record
        {"USE('orders'); COUNT(1, 'PAID')", "3"},
        {"USE('orders'); COUNT(1, 'QTY')", "5"},                // not a logical: counted
        {"USE('orders'); COUNT(1, '')", "0"},
        {"USE('orders'); COUNT(1, 'QTY >')", "!104"},           // abandons the script
        {"USE('orders'); SUM(QTY, 'NOSUCH > 1')", "!513"},
        {"USE('orders'); SETFILTER('QTY >= 10'); COUNT(1)", "3"},
        {"USE('orders'); SETFILTER('QTY >= 10'); COUNT(1, '.NOT. PAID')", "0"},
        {"USE('orders'); SUM(QTY)", "48"},
        {"USE('orders'); SUM(PRICE)", "106.75"},
        {"USE('orders'); SUM(QTY, 'PAID')", "42"},
        {"USE('orders'); SUM(PAID)", "0"},                      // not a number field
        {"USE('orders'); GOTO(3); SUM(QTY); RECNO()", "3"},     // back where it stood
        {"USE('orders'); SKIP(-1); SUM(QTY); EOF()", "T"},      // at the beginning: stays at an end
        {"USE('orders', 'o', 'ordcno'); SETRANGE('002', '002'); SUM(QTY)", "30"},
        {"USE('orders', 'o', 'ordcno'); SETRANGE('00', '0029'); COUNT(1)", "5"},  // length 2
        {"USE('orders', 'o', 'ordcno'); SETRANGE(1, '001', '002'); COUNT(O)", "3"},
        {"USE('orders'); GOTO(1); SUMFIELDS(ONO, QTY)", "13"},  // "002" counts as 2
        {"USE('orders'); GOTO(1); SUMFIELDS(PRICE, PRICE)", "1.50"},
        {"USE('orders'); GOTO(1); SUMFIELDS(QTY, ONO)", "0"},
        {"USE('orders'); SELECT(2); USE('cust'); SUMFIELDS(ORDERS->QTY, CNO)", "0"},
        // Filters.
        {"USE('orders'); GETFILTER()", ""},
        {"USE('orders'); SETFILTER('QTY > 5 .AND. PAID'); GETFILTER()", "QTY > 5 .AND. PAID"},
        {"USE('orders'); SETFILTER('QTY > 5'); SETFILTER(''); FILTER()", ""},
        {"USE('orders'); GOTO(4); SETFILTER('PAID'); RECNO()", "4"},  // does not move
        {"USE('orders'); SETFILTER('QTY >'); GETFILTER()", " ?104"},  // the compile error
        // Relations.
        {"USE('cust', 'c', 'cust'); SELECT(2); USE('orders', 'o'); SETRELATION('CNO', C); GOTO(2); "
         "SELECT(C); TRIM(NAME)",
         "ANN"},
        {"USE('cust', 'c', 'cust'); SELECT(2); USE('orders', 'o'); RELATION('CNO', C); GOTO(4); EOF(C)",
         "T"},
        {"USE('cust'); SETRELATION('CNO', 1)", " ?530"},
        // Order and indexes.
        {"USE('cust', 'c', 'cust'); ORDER()", "1"},
        {"USE('cust', 'c', 'cust'); ORDER(0); GETORDER()", "0"},
        {"USE('cust', 'c', 'cust'); SETORDER(0)", "1"},
        {"USE('cust', 'c', 'cust'); SELECT(2); ORDER(1, 0); SELECT(1); ORDER()", "0"},
        {"USE('cust', 'c', 'cust'); ORDER(5)", "1 ?78"},          // reported, previous returned
        {"USE('cust', 'c', 'cust'); INDEXCOUNT()", "1"},
        {"USE('cust', 'c', 'cust'); INDEXKEYSIZE(1)", "3"},
        {"USE('cust', 'c', 'cust'); INDEXEXPR(1)", "CNO"},
        {"USE('cust', 'c', 'cust'); INDEXNAME(2)", ""},
        {"USE('cust'); INDEX('byname', 'UPPER(NAME)'); SEEK('CAROL')", "F"},
        {"USE('cust'); INDEX('byname', 'UPPER(NAME)'); USEINDEX(); INDEXCOUNT()", "0"},
        {"USE('cust'); USEINDEX('cust'); SEEK('003')", "F"},
        {"USE('cust', 'c', 'cust'); REINDEX(); SEEK('001')", "F"},
        // Changing records.
        {"USE('orders'); GOTO(2); DELETERECORD(); DELETED()", "T"},
        {"USE('orders'); GOTO(2); DELETERECORD(); RECALLRECORD(); DELETED()", "F"},
        {"USE('orders'); GOTO(2); DELETERECORD(); SKIPDELETED(.T.); COUNT(1)", "4"},
        {"USE('orders'); SKIPDELETED(1)", "!507"},
        {"USE('orders'); BLANKRECORD(); INSERTRECORD(); RECCOUNT()", "6"},
        {"USE('orders'); LOCK()", "T"},
        {"USE('orders'); UNLOCK(); RECNO()", "1"},
        {"USE('orders'); SELECT(2); USE('cust'); MOVECORR(2, 1); CNO", "002"},
        {"COMMITFILE(); SELECT()", "1"},
        {"CREATEDBF('new', 'A C 5')", "T"},
        {"CREATEDBF('new', 'A X 5')", "F ?50"},
        // Settings and passwords.
        {"EXCLUSIVE(.F.)", "T"},
        {"ODOMETER(7); ODOMETER(9)", "7"},
        {"ERRORTRAP(.T.); ERRORTRAP(.F.)", "T"},
        {"SETPASSWORD('secret'); GETPASSWORD()", "secret"},
        {"USE('cust'); GETCURPASSWORD()", ""},
        // Pack and zap, with the indexes rebuilt.
        {"USE('orders', 'o', 'ordcno'); GOTO(2); DELETERECORD(); PACK(); STR(RECCOUNT()) + STR(COUNT(O))",
         "         4         4"},
        {"USE('orders', 'o', 'ordcno'); GOTO(2); DELETERECORD(); PACK(); SEEK('001')", "T"},
        {"USE('orders', 'o', 'ordcno'); PACK(); SEEK('003'); ONO = 5", "T"},
        {"USE('orders', 'o', 'ordcno'); ZAP(); STR(RECCOUNT()) + STR(COUNT(O))", "         0         0"},
        {"USE('orders', 'o', 'ordcno'); ZAP(); SEEK('002')", "T"},
        {"USE('cust'); PACKMEMO(); RECCOUNT()", "3"},          // no memo file: nothing to do
        {"USE('cust'); GOTO(2); TOP('SELECT 1')", "F ?545"},    // a table area has no query
        {"USE('cust'); GOTO(2); QUERY('SELECT 1'); RECNO()", "2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        fresh();
        EXPECT_EQ(run(c.script), c.expected);
    }
}

TEST_F(DbBuiltins, AliasInUseLeavesTheTableOpen) {
    fresh();
    EXPECT_EQ(run("USE('cust', 'k'); SELECT(2); USE('orders', 'k')"), "!529");
    EXPECT_TRUE(active(1));
    // The variable still names area 1.
    EXPECT_EQ(run("SELECT(K); SELECT()"), "1");
}

TEST_F(DbBuiltins, SelectionIsRestoredAfterRowsOnOtherAreas) {
    fresh();
    EXPECT_EQ(run("USE('cust', 'c', 'cust'); SELECT(2); USE('orders'); SEEK(C, '002'); COUNT(C); "
                  "SETRANGE(C, '002', '002'); EOF(C); SELECT()"),
              "2");
    EXPECT_EQ(DBAREADLL(engine_), 1);
    // A condition that fails abandons the script; the selection is still
    // the one the script had.
    EXPECT_EQ(run("SELECT(1); COUNT(2, 'QTY >')"), "!104");
    EXPECT_EQ(DBAREADLL(engine_), 0);
}

}  // namespace

namespace {

TEST_F(DbBuiltins, PackMemoKeepsTheMemosRecordsPointTo) {
    fresh();
    ASSERT_EQ(DBCREATEDLL(engine_, "notes", "ID N 3 0 TEXT M"), 0);
    ASSERT_EQ(DBUSEDLL(engine_, "notes"), 0);
    ASSERT_EQ(DBAPPENDDLL(engine_), 0);
    const std::string first(2000, 'a'), second = "second text";
    ASSERT_EQ(DBSETMEMFIELDDLL(engine_, 1, first.data(), static_cast<uint32_t>(first.size())), 0);
    ASSERT_EQ(DBUPDATEBUFFERDLL(engine_), 0);
    ASSERT_EQ(DBSETMEMFIELDDLL(engine_, 1, second.data(), static_cast<uint32_t>(second.size())), 0);
    ASSERT_EQ(DBUSEDLL(engine_, nullptr), 0);
    const auto before = std::filesystem::file_size(dir_ + "/notes.dbt");
    EXPECT_EQ(run("USE('notes'); PACKMEMO(); GOTO(1); TEXT"), second);
    EXPECT_LT(std::filesystem::file_size(dir_ + "/notes.dbt"), before);
}

}  // namespace
