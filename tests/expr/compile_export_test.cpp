// DBPARSERCOMPILE and the define, declare and constant exports on a real
// parser environment (without an engine environment).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/error.h"
#include "expr/compile_info.h"
#include "expr/penv.h"
#include "compile_support.h"
#include "veldadb.h"

using namespace compiler_test;

namespace {

// Set by the resolver of ResolverEmitsConstants when it reaches its end.
bool resolver_returned = false;

// Starts empty for each test, because gtest builds a new fixture object per test. calls tells "no
// dialog" from "one dialog"; the other fields keep only what the latest call passed.
struct Dialog {
    int calls = 0;
    int16_t code = 0;
    int32_t line = 0;
    std::string name;
    std::string message;
};

// Gets its Dialog back through context, which SetUp points at the fixture's dialog_. A null name
// or message is stored as "", since a std::string may not be built from a null pointer.
int16_t record_dialog(void *context, uint16_t, const char *, const char *message, const char *,
                      int32_t line, const char *expression_name, int16_t code) {
    Dialog *d = static_cast<Dialog *>(context);
    ++d->calls;
    d->code = code;
    d->line = line;
    d->name = expression_name ? expression_name : "";
    d->message = message ? message : "";
    return VDB_DIALOG_CONTINUE;
}

// Owns one parser environment per test. A test that needs a resolver frees handle_ and stores a
// new one in its place, so TearDown frees whichever environment is current, once.
class CompileExport : public ::testing::Test {
protected:
    void SetUp() override {
        handle_ = vdb::expr::alloc_parser_env(0, 10, 0, nullptr, nullptr);
        ASSERT_NE(handle_, 0u);
        pe_ = vdb::expr::parser_env_of(handle_);
        ASSERT_NE(pe_, nullptr);
        env_ = vdb::expr::to_c(pe_);
        VDBUI ui{};
        ui.context = &dialog_;
        ui.compile_error_dialog = record_dialog;
        VDBSETUI(&ui);
    }
    // The dialog goes first, because its context points into this fixture, which is destroyed
    // after the test.
    void TearDown() override {
        VDBSETUI(nullptr);
        vdb::expr::free_parser_env(handle_);
    }

    // source_ is a member so that a test can see how far DBPARSERCOMPILE moved it; text must
    // therefore outlive those checks, as a literal does. capacity is narrowed to int16_t and must
    // stay within 32767.
    int16_t compile(const char *text, int capacity = 256, const char *name = nullptr) {
        source_ = text;
        code_.assign(static_cast<size_t>(capacity), 0);
        return DBPARSERCOMPILE(env_, &source_, code_.data(), static_cast<int16_t>(capacity), name);
    }

    VDBHANDLE handle_ = 0;
    vdb::expr::ParserEnv *pe_ = nullptr;
    VDBPARSERENV *env_ = nullptr;
    Dialog dialog_;
    const char *source_ = nullptr;
    Bytes code_;
};

}  // namespace

TEST_F(CompileExport, SuccessAdvancesTheSourceAndGivesTheLength) {
    // The constant 'ab' takes 6 bytes (15, 'C', 2, 0, 'a', 'b') and the closing 0 takes one, which
    // leaves 3 of the 10 for the call.
    ASSERT_EQ(compile("LEN('ab') , rest"), 0);
    EXPECT_STREQ(source_, ", rest");
    EXPECT_EQ(pe_->compile.result_length, 10u);
    EXPECT_EQ(pe_->result_length, 10u);
    EXPECT_EQ(dialog_.calls, 0);
}

TEST_F(CompileExport, ErrorsGoToTheCompileDialog) {
    ASSERT_EQ(compile("1 +\n NOSUCH(1)", 256, "my key"), VDB_ERR_UNKNOWN_FUNCTION);
    EXPECT_STREQ(source_, "NOSUCH(1)");
    ASSERT_EQ(dialog_.calls, 1);
    EXPECT_EQ(dialog_.code, VDB_ERR_UNKNOWN_FUNCTION);
    EXPECT_EQ(dialog_.line, 2);
    EXPECT_EQ(dialog_.name, "my key");
    EXPECT_NE(dialog_.message.find("NOSUCH"), std::string::npos);
    EXPECT_STREQ(vdb::expr::compile_source_text(handle_), "1 +\n NOSUCH(1)");
    // both library-wide values are restored after the compile
    EXPECT_STREQ(vdb::expr::expression_name(), "");
}

TEST_F(CompileExport, NullArgumentsAreRefused) {
    const char *text = "1";
    uint8_t buf[16];
    EXPECT_EQ(DBPARSERCOMPILE(nullptr, &text, buf, sizeof buf, nullptr), -1);
    // A null source acts like an empty text: the compile succeeds and the code is just the 0 that
    // ends it.
    EXPECT_EQ(DBPARSERCOMPILE(env_, nullptr, buf, sizeof buf, nullptr), 0);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(compile("1", 0), VDB_ERR_CODE_FULL);
    EXPECT_EQ(DBPARSERCOMPILE(env_, &text, nullptr, 100, nullptr), VDB_ERR_CODE_FULL);
}

TEST_F(CompileExport, ResolverEmitsConstants) {
    // The fixture's environment was allocated without a resolver, so it is replaced. pe_ and env_
    // belong to the freed environment and have to be fetched again from the new handle.
    vdb::expr::free_parser_env(handle_);
    handle_ = vdb::expr::alloc_parser_env(
        0, 10, 0,
        [](VDBPARSERENV *env, const char *name, int16_t n) -> int16_t {
            if (std::strcmp(name, "HOST") != 0) return -1;
            DBPARSEROBJECTSTRING(env, "hi", 2);
            DBPARSEROBJECTLOGICAL(env, 'T');
            DBPARSEROBJECTNUMBER(env, 2.5, 0x101);
            // the emitters return to their caller even when the buffer is full
            resolver_returned = true;
            // The returned number becomes the operand of the call: HOST(1) has one argument, so 1
            // + 7 gives the w:8 expected below. Returning -1 says the name is not known here.
            return static_cast<int16_t>(n + 7);
        },
        nullptr);
    pe_ = vdb::expr::parser_env_of(handle_);
    env_ = vdb::expr::to_c(pe_);
    ASSERT_EQ(compile("HOST(1)"), 0);
    code_.resize(pe_->compile.result_length);
    EXPECT_EQ(hex(code_), hex(assemble("N1/0 S'hi' LT N2.5/1 18 w:8 0")));
    // a constant that no longer fits ends the compile with 516, raised once
    // the resolver has returned (no exception passes through the host's code)
    resolver_returned = false;
    // The argument 1 takes 12 bytes and 'hi' 6, which makes 18 of 20; the logical constant needs 5
    // more and no longer fits.
    EXPECT_EQ(compile("HOST(1)", 20), VDB_ERR_CODE_FULL);
    EXPECT_TRUE(resolver_returned);
    // For this error, count carries the capacity that was too small.
    EXPECT_EQ(vdb::error_context().count, 20);
    // outside a compile the emitters do nothing
    DBPARSEROBJECTSTRING(env_, "x", 1);
}

TEST_F(CompileExport, DefineAndDeclareExports) {
    EXPECT_EQ(DBPARSERADDDEFINE(env_, "max", "99"), 0);
    int16_t insert = -1;
    EXPECT_EQ(DBPARSERSEEKDEFINE(env_, "MAX", &insert), 0);
    // A failed search stores the place where the name would go: AAA sorts before MAX, so insert
    // becomes 0.
    EXPECT_EQ(DBPARSERSEEKDEFINE(env_, "AAA", &insert), -1);
    EXPECT_EQ(insert, 0);
    ASSERT_EQ(compile("MAX"), 0);
    code_.resize(pe_->compile.result_length);
    EXPECT_EQ(hex(code_), hex(assemble("N99/0 0")));
    DBPARSERDELETEDEFINE(env_, 0);
    EXPECT_EQ(DBPARSERSEEKDEFINE(env_, "MAX", nullptr), -1);
    DBPARSERADDDEFINE(env_, "A", "1");
    DBPARSERFREEDEFINES(env_);
    EXPECT_EQ(DBPARSERSEEKDEFINE(env_, "A", nullptr), -1);

    VDBDECLARE e{};
    std::strcpy(e.name, "FN");
    std::strcpy(e.library, "LIBA");
    e.param_count = 1;
    EXPECT_EQ(DBPARSERADDDECLARE(env_, &e), 0);
    std::memset(e.library, 0, sizeof e.library);
    e.param_count = 2;
    // The same name with another parameter count is a second entry, not a replacement. Its blank
    // library takes over LIBA from the declaration before it, and the search tells the two apart
    // by count.
    EXPECT_EQ(DBPARSERADDDECLARE(env_, &e), 1);
    EXPECT_STREQ(pe_->compile.declares[1].library, "LIBA");
    EXPECT_EQ(DBPARSERSEEKDECLARE(env_, "fn", 2), 1);
    EXPECT_EQ(DBPARSERSEEKDECLARE(env_, "fn", 3), -1);
    EXPECT_EQ(DBPARSERADDDECLARE(env_, nullptr), -1);
    DBPARSERFREEDECLARES(env_);
    EXPECT_EQ(DBPARSERSEEKDECLARE(env_, "FN", 1), -1);
}

TEST_F(CompileExport, ResolverMayCompileAnotherText) {
    vdb::expr::free_parser_env(handle_);
    handle_ = vdb::expr::alloc_parser_env(
        0, 10, 0,
        [](VDBPARSERENV *env, const char *name, int16_t) -> int16_t {
            if (std::strcmp(name, "NESTED") != 0) return -1;
            std::string inner = "LEN('abc') + 1";   // gone when the resolver returns
            const char *p = inner.c_str();
            uint8_t buf[64];
            return DBPARSERCOMPILE(env, &p, buf, sizeof buf, nullptr) == 0 ? 3 : -1;
        },
        nullptr);
    pe_ = vdb::expr::parser_env_of(handle_);
    env_ = vdb::expr::to_c(pe_);
    // The resolver compiles an inner text in the same environment and then destroys it. The outer
    // compile must carry on with its own source and buffer: only the call with operand 3 and the
    // "+ 2" may follow the argument, with nothing of LEN('abc').
    ASSERT_EQ(compile("NESTED(1) + 2 ,x"), 0);
    EXPECT_STREQ(source_, ",x");
    code_.resize(pe_->compile.result_length);
    EXPECT_EQ(hex(code_), hex(assemble("N1/0 18 w:3 N2/0 1 0")));
}
