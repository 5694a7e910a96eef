// Built-ins reached through compiled expressions: the compiler binds the
// call to a table row, the interpreter runs the row's handler.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "veldadb.h"

namespace {

class Compiled : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VELDADB_PROFILE", "/nonexistent/veldadb-test-win.ini", 1);
        ASSERT_EQ(DBINITDLL(4, 0, 0, 1, 8, 0, 0, &engine_), 0);
        handle_ = DBPARSERALLOCENVDLL(engine_, 32, 0, nullptr, nullptr);
        ASSERT_NE(handle_, 0u);
        pe_ = DBPARSERLOCKENV(handle_);
        ASSERT_NE(pe_, nullptr);
    }
    void TearDown() override {
        DBPARSERUNLOCKENV(handle_);
        DBPARSERFREEENV(handle_);
        DBTHEENDDLL(&engine_);
    }

    // Compiles and runs text; 0 or the error code of either step.
    int16_t eval(const char *text) {
        const char *src = text;
        int16_t rc = DBPARSERCOMPILE(pe_, &src, code_, sizeof code_, "test");
        if (rc) return rc;
        std::memset(out_, 0, sizeof out_);
        rc = DBPARSEREXECUTE(pe_, code_, nullptr, 0, out_, sizeof out_);
        if (rc) return rc;
        type_ = DBPARSERRESULTTYPE(pe_);
        length_ = DBPARSERRESULTLENGTH(pe_);
        decimals_ = DBPARSERRESULTDECIMALS(pe_);
        return 0;
    }
    std::string text() const { return std::string(out_, length_); }
    double number() const {
        double d = 0;
        std::memcpy(&d, out_, sizeof d);
        return d;
    }

    VDBHANDLE engine_ = 0;
    VDBHANDLE handle_ = 0;
    VDBPARSERENV *pe_ = nullptr;
    uint8_t code_[1024] = {};
    char out_[256] = {};
    char type_ = 0;
    uint32_t length_ = 0;
    int decimals_ = 0;
};

TEST_F(Compiled, TextResults) {
    struct Case {
        const char *source;
        char type;
        std::string value;
    };
    const Case cases[] = {
        {"SUBS('abc', 2)", 'C', "bc"},                 // a 4-letter prefix binds to SUBSTR
        {"SUBSTR('abc', 2, 2)", 'C', "bc"},
        {"DTOC(STOD('19940105'), 1)", 'C', "19940105"},
        {"RTRIM('ab  ') + TRIM('c ')", 'C', "abc"},
        {"PICK(2, 'a', 'b', 'c')", 'C', "b"},
        {"PICK(4, 'a', 'b', 'c')", 'C', ""},
        {"UPPER(LEFT('hello', 3)) + RIGHT('world', 2)", 'C', "HELld"},
        {"REPLICATE('ab', 3)", 'C', "aaa"},
        {"IIF(AT('c', 'abc') = 3, 'yes', 'no')", 'C', "yes"},
        {"HEXA(255)", 'C', "ff"},
        {"CMONTH(MONTH(STOD('19940305')))", 'C', "March"},
        {"ARRAY(1, 2, 3)", 'V', "VEC"},                // an array is delivered as "VECTOR"
        {"DTOS(MAX(STOD('19940105'), STOD('19931231')))", 'C', "19940105"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(eval(c.source), 0) << c.source;
        EXPECT_EQ(type_, c.type) << c.source;
        if (c.type == 'V') {
            EXPECT_EQ(length_, 3u) << c.source;
            EXPECT_EQ(std::string(out_, 3), c.value) << c.source;
        } else {
            EXPECT_EQ(text(), c.value) << c.source;
        }
    }
}

TEST_F(Compiled, NumberResults) {
    struct Case {
        const char *source;
        double value;
        int decimals;
    };
    const Case cases[] = {
        {"LEN(ARRAY(1, 'a', DATE()))", 3, 0},
        {"LEN(ARRAY())", 0, 0},
        {"LEN(CELLS(3))", 3, 0},
        {"MAX(1, 2.50)", 2.5, 2},
        {"MOD(-7, 3)", -1, 0},
        {"VAL('12.5') + 1", 13.5, 1},
        {"ASC(CHR(233))", 233, 0},
        {"{ x := ARRAY(1, 2); APPENDARRAY(x, 3); LEN(x) }", 3, 0},
        {"{ x := ARRAY(7, 'a'); x[1] }", 7, 0},
        // a reference to x taken before x grows still reads it
        {"{ x := ARRAY(1); y := ARRAY(PICK(1, x, APPENDARRAY(x, 2), APPENDARRAY(x, 3))); LEN(y[1]) }", 1, 0},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(eval(c.source), 0) << c.source;
        EXPECT_EQ(type_, 'R') << c.source;
        EXPECT_DOUBLE_EQ(number(), c.value) << c.source;
        EXPECT_EQ(decimals_, c.decimals) << c.source;
    }
}

// A variable declared in an inner block is deleted once, at that block's
// end: a later RETURN or the outer block's end must not delete the caller's
// variable of the same name a second time.
TEST_F(Compiled, InnerBlockLocalsAreDeletedOnce) {
    ASSERT_EQ(eval("q := 9"), 0);
    const char *sources[] = {
        "{ { LOCAL(q); q := 1 }; RETURN(q) }",
        "{ { { LOCAL(q); q := 1 }; 2 }; q }",
        "{ { LOCAL(q); q := 1 }; FOR (i := 0; i < 1; i := i + 1) RETURN(q) }",
    };
    for (const char *src : sources) {
        ASSERT_EQ(eval(src), 0) << src;
        EXPECT_DOUBLE_EQ(number(), 9) << src;
        ASSERT_EQ(eval("q"), 0) << "after " << src;
        EXPECT_DOUBLE_EQ(number(), 9) << "after " << src;
    }
}

TEST_F(Compiled, Errors) {
    struct Case {
        const char *source;
        int16_t error;
    };
    const Case cases[] = {
        {"SUB('abc', 2)", VDB_ERR_UNKNOWN_FUNCTION},           // shorter than 4 letters: exact names only
        {"DTOC(DATE(), 1, 2)", VDB_ERR_TOO_MANY_ARGUMENTS},
        {"DTOC()", VDB_ERR_TOO_FEW_ARGUMENTS},
        {"SUBSTR('abc', 5)", VDB_ERR_SUBSTR_OUT_OF_STRING},
        {"SUBSTR('abc', 0, 1)", VDB_ERR_RANGE},
        {"MIN('a', 'b')", VDB_ERR_TYPE_MISMATCH},
        {"DESCEND(DATE())", VDB_ERR_TYPE_MISMATCH},
        {"APPENDARRAY(ARRAY(1), 2)", VDB_ERR_TYPE_MISMATCH},
    };
    for (const Case &c : cases) EXPECT_EQ(eval(c.source), c.error) << c.source;
}

}  // namespace
