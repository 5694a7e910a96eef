// Scripts that call functions of other libraries, end to end: #DECLARE,
// the compile, the interpreter's opcode 41 and the release of the libraries.
#include <dlfcn.h>

#include <cstring>
#include <vector>

#include "expr/runtime_support.h"
#include "support/scratch_dir.h"

namespace {
bool loaded(const std::string &p) {
    void *h = dlopen(p.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}
#ifndef FFI_TESTLIB_PATH
#error "FFI_TESTLIB_PATH names the test library"
#endif
// Scripts cannot write "/" in a #DECLARE: the engine's path list maps the
// declared name to the test library.
const std::string lib = "FFI_TESTLIB.DLL";
const std::string path = FFI_TESTLIB_PATH;

struct Engine {
    VDBHANDLE h = 0;
    Engine() {
        EXPECT_EQ(DBINITDLL(2, 0, 0, 1, 0, 0, 1, &h), 0);
        DBSETPATHDLL(h, "ffi_testlib.dll", path.c_str());
    }
    ~Engine() { DBTHEENDDLL(&h); }
};

TEST(ForeignE2E, Calls) {
    Engine engine;
    rt::Parser p(engine.h);
    auto v = p.eval("#DECLARE DOUBLE COS(DOUBLE) : LIBM.SO.6\nCOS(0)");
    ASSERT_EQ(v.rc, 0);
    EXPECT_EQ(v.type, 'R');
    EXPECT_EQ(v.number(), 1.0);
    v = p.eval("#DECLARE LONG STRLEN(STRING) : LIBC.SO.6\n{x := 'abcdef'; STRLEN(SUBSTR(x, 1, 3))}");
    ASSERT_EQ(v.rc, 0);
    EXPECT_EQ(v.number(), 3.0);
    v = p.eval("#DECLARE LONG TAKE_INTS(INT, INT, LONG) : " + lib + "\nTAKE_INTS(1.9, -1.9, 5)");
    ASSERT_EQ(v.rc, 0);
    EXPECT_EQ(v.number(), 5.0);
    v = p.eval("#DECLARE VOID RET_VOID(VOID) : " + lib + "\nRET_VOID()");
    ASSERT_EQ(v.rc, 0);
    EXPECT_EQ(v.type, 'C');
    EXPECT_EQ(v.length, 0u);
    v = p.eval("#DECLARE VOID G(VOID) : NOPE.DLL\nG()");
    ASSERT_EQ(v.rc, 0);
    EXPECT_EQ(v.type, 'R');
    EXPECT_EQ(v.number(), 0.0);
    v = p.eval("#DECLARE LONG ARR16(INT*, LONG) : " + lib + "\n{a := ARRAY(1.5, 2, 'x', -2.25); ARR16(a, 4); a[1] * 1000 + a[2] * 100 + a[4]}");
    ASSERT_EQ(v.rc, 0);
    EXPECT_EQ(v.number(), 3000.0 + 500 - 3);
    v = p.eval("#DECLARE LONG F(INT*) : NOPE2.DLL\n{a := ARRAY(1.5); F(a); a[1]}");
    ASSERT_EQ(v.rc, 0);
    EXPECT_EQ(v.number(), 1.0);
    v = p.eval("#DECLARE LONG FILL_TEXT(STRING) : " + lib + "\n{s := 'abc'; FILL_TEXT(s); s}");
    ASSERT_EQ(v.rc, 0);
    EXPECT_EQ(v.bytes, "ZZZ");
    v = p.eval("#DECLARE LONG FILL_TEXT(STRING) : " + lib + "\nFILL_TEXT('abc')");
    ASSERT_EQ(v.rc, 0);
    EXPECT_EQ(v.number(), 3.0);
    EXPECT_TRUE(loaded(path));
    DBPARSERFREEDECLARES(p.env);
    EXPECT_FALSE(loaded(path));
}

TEST(ForeignE2E, Mismatch) {
    rt::QuietUi quiet;
    Engine engine;
    rt::Parser p(engine.h);
    auto v = p.eval("#DECLARE LONG TAKE_INTS(INT, INT, LONG) : " + lib + "\nTAKE_INTS('a', 1, 2)");
    EXPECT_NE(v.rc, 0);
    EXPECT_FALSE(loaded(path));
    v = p.eval("#DECLARE LONG ARR16(INT*, LONG) : " + lib + "\nARR16(1, 4)");
    EXPECT_NE(v.rc, 0);
    v = p.eval("1 + 1");
    EXPECT_EQ(v.number(), 2.0);
}

// The engine's own parser environment compiles index keys, filters and
// relations, whose text may come from an NTX file: its declared functions
// load nothing and yield 0. A host's parser environment still loads.
TEST(ForeignE2E, EngineParserEnvironmentLoadsNothing) {
    rt::QuietUi quiet;
    Engine engine;
    vdb::test::ScratchDir dir("vdb_ffi");
    ASSERT_TRUE(dir.ok());
    const std::string table = dir / "t.dbf";
    ASSERT_EQ(DBCREATEDLL(engine.h, table.c_str(), "NAME C 10"), 0);
    ASSERT_EQ(DBUSEDLL(engine.h, table.c_str()), 0);
    ASSERT_EQ(DBAPPENDDLL(engine.h), 0);
    ASSERT_EQ(DBSETFIELDDLL(engine.h, 0, "abc"), 0);
    const std::string declared = "#DECLARE LONG TAKE_TEXT(STRING) : " + lib + "\n";

    // A key expression with a declaration, as a crafted index file would hold.
    const std::string ntx = dir / "t.ntx";
    DBINDEXDLL(engine.h, ntx.c_str(), (declared + "STR(TAKE_TEXT(NAME), 3)").c_str());
    EXPECT_FALSE(loaded(path));

    // Code run in the engine's parser environment directly.
    VDBHANDLE key_env = DBGETPARSERENVDLL(engine.h);
    ASSERT_NE(key_env, 0u);
    VDBPARSERENV *pe = DBPARSERLOCKENV(key_env);
    std::vector<uint8_t> code(4096);
    std::string text = declared + "TAKE_TEXT('abcd')";
    const char *src = text.c_str();
    ASSERT_EQ(DBPARSERCOMPILE(pe, &src, code.data(), static_cast<int16_t>(code.size()), "key"), 0);
    char out[64] = {};
    ASSERT_EQ(DBPARSEREXECUTE(pe, code.data(), nullptr, 0, out, sizeof out - 1), 0);
    double n = -1;
    std::memcpy(&n, out, sizeof n);
    EXPECT_EQ(n, 0.0);
    DBPARSERFREEDECLARES(pe);
    DBPARSERUNLOCKENV(key_env);
    EXPECT_FALSE(loaded(path));

    {
        rt::Parser host(engine.h);
        auto v = host.eval(text);
        ASSERT_EQ(v.rc, 0);
        EXPECT_EQ(v.number(), 4.0);
        EXPECT_TRUE(loaded(path));
    }
    // DBPARSERFREEENV released it with the host's declare table.
    EXPECT_FALSE(loaded(path));
}
// VDB_SET_FOREIGN_CALLS 0 (what the tool sets for expressions from its
// command line): compiling a call of a declared function is refused as an
// unknown function, in a host's parser environment and in the engine's
// (filters, keys); nothing is loaded. Back on, scripts call again.
TEST(ForeignE2E, SwitchedOffCompilesNoDeclaredCall) {
    rt::QuietUi quiet;
    Engine engine;
    vdb::test::ScratchDir dir("vdb_ffi_off");
    ASSERT_TRUE(dir.ok());
    const std::string table = dir / "t.dbf";
    ASSERT_EQ(DBCREATEDLL(engine.h, table.c_str(), "NAME C 10"), 0);
    ASSERT_EQ(DBUSEDLL(engine.h, table.c_str()), 0);
    ASSERT_EQ(DBAPPENDDLL(engine.h), 0);
    EXPECT_EQ(DBGETDLL(engine.h, VDB_SET_FOREIGN_CALLS), 1);
    EXPECT_EQ(DBSETDLL(engine.h, VDB_SET_FOREIGN_CALLS, 0), 1);
    EXPECT_EQ(DBGETDLL(engine.h, VDB_SET_FOREIGN_CALLS), 0);
    const std::string declared = "#DECLARE LONG TAKE_TEXT(STRING) : " + lib + "\n";
    {
        rt::Parser host(engine.h);
        auto v = host.eval(declared + "TAKE_TEXT('abcd')");
        EXPECT_EQ(v.rc, VDB_ERR_UNKNOWN_FUNCTION);
        // Declaring alone, and code without the call, still compile.
        v = host.eval(declared + "LEN('abcd')");
        EXPECT_EQ(v.rc, 0);
        EXPECT_EQ(v.number(), 4.0);
    }
    EXPECT_EQ(DBSETFILTEREXPRDLL(engine.h, (declared + "TAKE_TEXT(NAME) > 0").c_str()), VDB_ERR_UNKNOWN_FUNCTION);
    EXPECT_NE(DBINDEXDLL(engine.h, (dir / "t.ntx").c_str(), (declared + "STR(TAKE_TEXT(NAME), 3)").c_str()), 0);
    EXPECT_FALSE(loaded(path));
    DBSETDLL(engine.h, VDB_SET_FOREIGN_CALLS, 1);
    {
        rt::Parser host(engine.h);
        auto v = host.eval(declared + "TAKE_TEXT('abcd')");
        ASSERT_EQ(v.rc, 0);
        EXPECT_EQ(v.number(), 4.0);
    }
}
}  // namespace
