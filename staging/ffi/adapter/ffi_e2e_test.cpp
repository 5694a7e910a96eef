/*
 * Runs scripts with #DECLARE lines through the parser, down to C functions in shared libraries,
 * and checks the values that come back. Engine maps the declared DLL name to the test library. It
 * must outlive the Parser built on its handle, so each test declares it first. loaded() shows when
 * the library is in the process.
 */
#include <dlfcn.h>
#include "runtime/runtime_support.h"

namespace {
bool loaded(const std::string &p) {
    // RTLD_NOLOAD gives a handle only if the library is already loaded. That handle counts as a
    // reference, so without the dlclose() the check itself would keep the library in memory.
    void *h = dlopen(p.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}
#ifndef VDB_FFI_TESTLIB
#define VDB_FFI_TESTLIB "/tmp/ffi_main/libffi_testlib.so"
#endif
// Scripts cannot write "/" in a #DECLARE: the engine's path list maps the
// declared name to the test library.
const std::string lib = "FFI_TESTLIB.DLL";
const std::string path = VDB_FFI_TESTLIB;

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
    // Three elements packed into one number, 3 * 1000 + 5 * 100 - 3 = 3497, show that the callee's
    // changes reach the script's array.
    EXPECT_EQ(v.number(), 3000.0 + 500 - 3);
    v = p.eval("#DECLARE LONG F(INT*) : NOPE2.DLL\n{a := ARRAY(1.5); F(a); a[1]}");
    ASSERT_EQ(v.rc, 0);
    // 1.5 comes back as 1: the array is converted to integers even though the call yields nothing
    // useful.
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
    // The wrong argument type is reported before the library is loaded.
    EXPECT_FALSE(loaded(path));
    v = p.eval("#DECLARE LONG ARR16(INT*, LONG) : " + lib + "\nARR16(1, 4)");
    EXPECT_NE(v.rc, 0);
    // The same parser must still work after failed calls.
    v = p.eval("1 + 1");
    EXPECT_EQ(v.number(), 2.0);
}
}  // namespace
