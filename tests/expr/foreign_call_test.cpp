/*
 * Tests how declared foreign functions are found, called and released, using a test library that
 * records what it receives. A call goes through call_foreign, which checks the values against the
 * declared types, then asks a callback to resolve the procedure in a LibraryTable, and fills a
 * Result. The fixture reads the recorded arguments through its own handle on the same library.
 * That handle keeps the library loaded, so the tests that check unloading do without the fixture.
 */
#include "expr/ffi.h"
#include "support/scratch_dir.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vdb::expr::ffi;

namespace {

// Built before main runs, so the initializer of Seen::h can use it in each fixture.
const std::string kTestLib = FFI_TESTLIB_PATH;

// Changes ASCII letters only, so separators, digits and other bytes of a path stay as they are. It
// imitates the upper-case names that declarations hold.
std::string upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Reads what the test library recorded, through a reference of its own.
struct Seen {
    // Opening a library that is already loaded yields the same image, so this handle sees the
    // arrays that the called procedures fill. It also keeps them alive when the table lets go of
    // its own reference.
    void *h = dlopen(kTestLib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ~Seen() {
        if (h) dlclose(h);
    }
    // The casts here and below have to match the library's own declarations, as dlsym gives a bare
    // address. Slots keep old values until a procedure overwrites them, so a test reads only those
    // that its call has filled.
    int64_t integer(int i) { return static_cast<int64_t *>(dlsym(h, "seen_int"))[i]; }
    double real(int i) { return static_cast<double *>(dlsym(h, "seen_real"))[i]; }
    std::string text(int i) { return static_cast<char(*)[64]>(dlsym(h, "seen_text"))[i]; }
    int32_t calls() { return *static_cast<int32_t *>(dlsym(h, "seen_calls")); }
};

// The length of 8 is the size of the double that an R value holds.
Value number(double d) {
    Value v;
    v.type = 'R';
    v.number = d;
    v.length = 8;
    return v;
}

// The value points into s and copies nothing, so the string must outlive the call. Tests shorten
// length afterwards to imitate a substring of a longer buffer.
Value text(const std::string &s) {
    Value v;
    v.type = 'C';
    v.data = reinterpret_cast<const uint8_t *>(s.data());
    v.length = static_cast<uint32_t>(s.size());
    return v;
}

// Points at the caller's elements, which is how converted numbers get back to the test. The vector
// must not grow or go away while the value is in use.
Value array(std::vector<Element> &elements) {
    Value v;
    v.type = 'V';
    v.elements = elements.data();
    v.element_count = static_cast<uint32_t>(elements.size());
    return v;
}

// Without bytes the element keeps its default data and length. With bytes it points into the
// caller's string, which has to stay alive.
Element element(char type, double n, const std::string *bytes = nullptr) {
    Element e;
    e.type = type;
    e.number = n;
    if (bytes) {
        e.data = reinterpret_cast<const uint8_t *>(bytes->data());
        e.length = static_cast<uint32_t>(bytes->size());
    }
    return e;
}

class ForeignCall : public ::testing::Test {
protected:
    LibraryTable table;
    Seen seen;
    bool resolved = false;

    // Calls `procedure` of the test library (or of `library`) with the
    // declared types; returns the error code.
    int16_t call(const char *procedure, uint16_t result_type, std::vector<uint16_t> params,
                 std::vector<Value> &values, Result &r, const char *library = nullptr) {
        // The signature only points into params; that is enough, because the by-value parameter
        // lives until this call returns.
        Signature sig{result_type, params.data(), params.size()};
        // Only a null pointer selects the test library. An empty name is passed on as it is, so
        // that tests can ask for a library without a name.
        std::string lib = library ? library : kTestLib;
        // Resolution is handed over as a callback so that the arguments can be checked first.
        // resolved records whether it was reached, which the mismatch test relies on.
        return call_foreign(sig, values.data(), values.size(),
                            [&] {
                                resolved = true;
                                return table.resolve(lib.c_str(), procedure, 0);
                            },
                            r);
    }
    // For calls that must succeed and really take place. The values are copied, but their pointers
    // still lead to the caller's strings and elements, so write-back remains visible there.
    double number_of(const char *procedure, uint16_t result_type, std::vector<uint16_t> params,
                     std::vector<Value> values, const char *library = nullptr) {
        Result r;
        EXPECT_EQ(call(procedure, result_type, params, values, r, library), 0) << procedure;
        EXPECT_TRUE(r.called) << procedure;
        return r.number;
    }
};

// ---- resolution ----------------------------------------------------------

TEST_F(ForeignCall, LibraryNamesTriedAsGivenLowerCaseAndAsSharedObjects) {
    // Declared names are upper case: the upper-cased full path still finds
    // the file, matching each component ignoring case.
    EXPECT_NE(table.resolve(upper(kTestLib).c_str(), "TAKE_INTS", 0), nullptr);
    EXPECT_NE(table.resolve("LIBM.SO.6", "COS", 0), nullptr);

    // "FFI_TESTLIB.DLL" becomes libffi_testlib.so, which the path list maps.
    std::vector<std::string> asked;
    // Refuses every name but the last expected one, so asked collects the spellings in the order
    // they are tried: as given, in lower case, then with "lib" in front and ".so" in place of the
    // extension.
    PathLookup lookup = [&](const std::string &name, std::string &out) {
        asked.push_back(name);
        if (name != "libffi_testlib.so") return false;
        out = kTestLib;
        return true;
    };
    EXPECT_NE(table.resolve("FFI_TESTLIB.DLL", "TAKE_INTS", 0, lookup), nullptr);
    EXPECT_EQ(asked, (std::vector<std::string>{"FFI_TESTLIB.DLL", "ffi_testlib.dll",
                                                "libffi_testlib.so"}));

    // A relative name with a directory, mapped by the path list to the file.
    LibraryTable other;
    PathLookup relative = [&](const std::string &name, std::string &out) {
        if (name != "LIBS/TEST.DLL") return false;
        out = kTestLib;
        return true;
    };
    EXPECT_NE(other.resolve("LIBS/TEST.DLL", "RET_VOID", 0, relative), nullptr);

    // Backslashes between directories, as a script writes them.
    std::string backslashed = upper(kTestLib);
    for (char &c : backslashed)
        if (c == '/') c = '\\';
    LibraryTable third;
    EXPECT_NE(third.resolve(backslashed.c_str(), "RET_VOID", 0), nullptr);
    // Keeps the upper-case directory and swaps the file name for the DLL spelling, so folding
    // case, turning backslashes and forming the shared object name all have to work together.
    std::string dll = backslashed.substr(0, backslashed.rfind('\\') + 1) + "FFI_TESTLIB.DLL";
    EXPECT_NE(third.resolve(dll.c_str(), "RET_VOID", 0), nullptr);
}

TEST_F(ForeignCall, ProceduresByNameOnly) {
    const char *lib = kTestLib.c_str();
    EXPECT_NE(table.resolve(lib, "take_ints", 0), nullptr);
    // Both spellings must give the same address, not merely some procedure.
    EXPECT_EQ(table.resolve(lib, "TAKE_INTS", 0), table.resolve(lib, "take_ints", 0));
    EXPECT_NE(table.resolve(lib, "MIXED_CASE_PROC", 0), nullptr);
    EXPECT_NE(table.resolve("LIBC.SO.6", "_IO_PUTC", 0), nullptr);
    EXPECT_EQ(table.resolve(lib, "MIXED_DATA", 0), nullptr);   // data, not a function
    EXPECT_EQ(table.resolve(lib, "NO_SUCH_PROC", 0), nullptr);
    EXPECT_EQ(table.resolve(lib, "", 0), nullptr);
    EXPECT_EQ(table.resolve(lib, "5", 5), nullptr);        // ordinals find nothing
    EXPECT_EQ(table.resolve(lib, "30000", 30000), nullptr);
    EXPECT_EQ(table.resolve("", "TAKE_INTS", 0), nullptr);
    // The two are the test library and LIBC.SO.6. Procedures that were not found and the empty
    // library name add nothing.
    EXPECT_EQ(table.loaded_count(), 2u);

    LibraryTable closed;
    closed.set_loading_allowed(false);
    EXPECT_EQ(closed.resolve(lib, "TAKE_INTS", 0), nullptr);
    // With loading switched off the name is not even noted as failed. The counts are unsigned, so
    // their sum is 0 only if both are.
    EXPECT_EQ(closed.loaded_count() + closed.failed_count(), 0u);
}

TEST_F(ForeignCall, MissingLibraryIsSearchedOnce) {
    int lookups = 0;
    PathLookup lookup = [&](const std::string &, std::string &) {
        ++lookups;
        return false;
    };
    // One search may ask for several spellings, so the first count is only required to be above 0.
    // The second resolve must answer from memory without asking again; the library counts as one
    // failure whatever the number of spellings, and release_all forgets it.
    EXPECT_EQ(table.resolve("NOWHERE.DLL", "F", 0, lookup), nullptr);
    int first = lookups;
    EXPECT_GT(first, 0);
    EXPECT_EQ(table.resolve("NOWHERE.DLL", "F", 0, lookup), nullptr);
    EXPECT_EQ(lookups, first);
    EXPECT_EQ(table.failed_count(), 1u);
    table.release_all();
    EXPECT_EQ(table.failed_count(), 0u);
}

TEST_F(ForeignCall, FilesThatAreNotLibrariesLoadNothing) {
    vdb::test::ScratchDir scratch("ffi_test");
    ASSERT_TRUE(scratch.ok());
    std::string dir = scratch.path();
    std::string text_file = dir + "/notlib.so", fifo = dir + "/fifo.so", truncated = dir + "/half.so";
    // This is a linker script: text that a linker accepts under a .so name but the loader does
    // not.
    vdb::test::write_file(text_file, "INPUT ( /lib/nothing.so )\n");
    // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here. A
    // resolver that simply opened the file would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        // The first 200 bytes of a real shared object.
        std::string head = vdb::test::read_file(kTestLib);
        // The start of the file still looks like a shared object, so a check of its first bytes
        // alone would let it through.
        head.resize(200, '\0');
        vdb::test::write_file(truncated, head);
    }
    for (const std::string &path : {text_file, fifo, truncated, dir, dir + "/missing.so"})
        EXPECT_EQ(table.resolve(path.c_str(), "F", 0), nullptr) << path;
    EXPECT_EQ(table.loaded_count(), 0u);
}

TEST(ForeignLibraries, ReleasedWithTheirTable) {
    {
        LibraryTable table;
        ASSERT_NE(table.resolve(kTestLib.c_str(), "RET_VOID", 0), nullptr);
        ASSERT_NE(table.resolve(upper(kTestLib).c_str(), "RET_VOID", 0), nullptr);
        // Each spelling has its own entry although both lead to one file, so release_all has to
        // close both before the library can go.
        EXPECT_EQ(table.loaded_count(), 2u);
        table.release_all();
        EXPECT_EQ(table.loaded_count(), 0u);
        // RTLD_NOLOAD returns a handle only for a library that is already loaded, so null proves
        // that the last reference is gone.
        EXPECT_EQ(dlopen(kTestLib.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
        ASSERT_NE(table.resolve(kTestLib.c_str(), "RET_VOID", 0), nullptr);  // loads again
    }
    EXPECT_EQ(dlopen(kTestLib.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// ---- arguments -----------------------------------------------------------

TEST_F(ForeignCall, ScalarArgumentsTable) {
    // Fractions are cut towards zero, then INT keeps the low 16 bits with their sign and LONG the
    // low 32. So 70000.7 becomes 70000, and as INT 70000 - 65536 = 4464; -32769 wraps to 32767;
    // 4294967297 is 2^32 + 1 and leaves 1. Values far out of range and NaN give 0.
    struct Case {
        double in;
        int64_t as_int;   // INT
        int64_t as_long;  // LONG
    } cases[] = {
        {1.9, 1, 1},       {-1.9, -1, -1},         {70000.7, 4464, 70000},
        {-32769, 32767, -32769}, {4294967297.0, 1, 1}, {1e300, 0, 0},
        {NAN, 0, 0},
    };
    for (const Case &c : cases) {
        std::vector<Value> v{number(c.in), number(c.in), number(c.in)};
        Result r;
        ASSERT_EQ(call("TAKE_INTS", kTypeLong, {kTypeInt, kTypeInt, kTypeLong}, v, r), 0);
        EXPECT_EQ(seen.integer(0), c.as_int) << c.in;
        EXPECT_EQ(seen.integer(1), c.as_int) << c.in;
        EXPECT_EQ(seen.integer(2), c.as_long) << c.in;
    }

    // N values carry the number the interpreter read from their text.
    Value n = text("  12.50");
    n.type = 'N';
    // The conversion uses number, not the text, so a test that builds an N value has to set both.
    // 12.5 and 0.1 then add up to 12.6.
    n.number = 12.5;
    EXPECT_EQ(number_of("TAKE_REALS", kTypeDouble, {kTypeFloat, kTypeDouble}, {n, number(0.1)}), 12.6);
    EXPECT_EQ(seen.real(0), 12.5);
    // 1e300 is beyond the range of a float and arrives as infinity, while -1e300 passes unchanged
    // as a double.
    number_of("TAKE_REALS", kTypeDouble, {kTypeFloat, kTypeDouble}, {number(1e300), number(-1e300)});
    EXPECT_EQ(seen.real(0), INFINITY);
    EXPECT_EQ(seen.real(1), -1e300);

    // CHAR: the first byte of any value, sign-extended; 0 when empty.
    std::string a = "Abc", high = "\xE9", none, t = "T";
    Value logical = text(t);
    logical.type = 'L';
    Value null_data;  // empty C value without data
    for (auto [value, expect] : std::vector<std::pair<Value, int>>{
             {text(a), 65}, {text(high), -23}, {text(none), 0}, {logical, 'T'}, {null_data, 0}}) {
        number_of("TAKE_CHAR", kTypeInt, {kTypeChar}, {value});
        EXPECT_EQ(seen.integer(0), expect);
    }

    // Integers and floating values interleaved.
    std::string s = "four";
    // Common calling conventions pass integers and floating values in separate registers, so
    // mixing them shows whether each argument lands in its own place. The final 4 in the expected
    // sum stands for the length of "four".
    EXPECT_EQ(number_of("MIXED", kTypeDouble, {kTypeInt, kTypeDouble, kTypeLong, kTypeFloat, kTypeString},
                        {number(-3), number(0.25), number(100000), number(0.5), text(s)}),
              -3 + 0.25 + 100000 + 0.5 + 4);
    EXPECT_EQ(seen.integer(0), -3);
    EXPECT_EQ(seen.real(0), 0.25);
    EXPECT_EQ(seen.integer(1), 100000);
    EXPECT_EQ(seen.real(1), 0.5);
    EXPECT_EQ(seen.text(0), "four");
}

TEST_F(ForeignCall, StringArgumentsEndAfterTheValue) {
    // The value is the first three bytes of a longer buffer, as a substring
    // or a field is: the callee sees exactly those bytes.
    std::string buffer = "abcXYZ";
    Value v = text(buffer);
    v.length = 3;
    EXPECT_EQ(number_of("TAKE_TEXT", kTypeLong, {kTypeString}, {v}), 3);
    EXPECT_EQ(seen.text(0), "abc");
    EXPECT_EQ(number_of("TAKE_TEXT", kTypeLong, {kTypeString}, {Value{}}), 0);

    // Bytes the callee writes go back only where the caller allows it.
    std::string target = "abcXYZ";
    v = text(target);
    v.length = 3;
    // The callee reports 3 bytes filled, but it wrote to a copy: writable is not set, so target
    // stays as it was.
    EXPECT_EQ(number_of("FILL_TEXT", kTypeLong, {kTypeString}, {v}), 3);
    EXPECT_EQ(target, "abcXYZ");
    v.writable = reinterpret_cast<uint8_t *>(target.data());
    // Now the bytes are copied back, and only the 3 that belong to the value; XYZ behind them must
    // survive.
    EXPECT_EQ(number_of("FILL_TEXT", kTypeLong, {kTypeString}, {v}), 3);
    EXPECT_EQ(target, "ZZZXYZ");

    // An object pointer goes as it is.
    int object = 0;
    Value ole;
    ole.type = 'O';
    ole.data = reinterpret_cast<const uint8_t *>(&object);
    // With by_address set the callee gets the pointer itself rather than a terminated copy. The
    // echoed address is compared as a double, which is exact for addresses below 2^53.
    ole.by_address = true;
    EXPECT_EQ(number_of("ECHO_PTR", kTypeString | kTypeArray, {kTypeString}, {ole}),
              static_cast<double>(reinterpret_cast<uintptr_t>(&object)));
}

TEST_F(ForeignCall, SystemLibraries) {
    EXPECT_DOUBLE_EQ(number_of("COS", kTypeDouble, {kTypeDouble}, {number(0)}, "LIBM.SO.6"), 1.0);
    EXPECT_DOUBLE_EQ(number_of("COS", kTypeDouble, {kTypeDouble}, {number(M_PI)}, "LIBM.SO.6"), -1.0);
    std::string buffer = "hello, world";
    Value v = text(buffer);
    // strlen counts up to the first NUL, so 5 shows that the terminator was placed after "hello"
    // and not after the whole buffer.
    v.length = 5;
    EXPECT_EQ(number_of("STRLEN", kTypeLong, {kTypeString}, {v}, "LIBC.SO.6"), 5);
}

// ---- results -------------------------------------------------------------

TEST_F(ForeignCall, ResultTable) {
    // The declared type decides how a returned value is read. 0x1FF as an unsigned byte is 255;
    // -100000 as INT keeps its low 16 bits, 31072. With kTypeArray on a numeric type the result is
    // a pointer and the number behind it is read, giving 0 when the pointer is null or cannot be
    // read.
    struct Case {
        const char *procedure;
        uint16_t type;
        double expect;
    } cases[] = {
        {"RET_WORD", kTypeChar | kTypeNumeric, 255},  // low byte, unsigned
        {"RET_WORD", kTypeInt, 0x1FF},
        {"RET_WIDE", kTypeInt, 4464},                  // low 16 bits, signed
        {"RET_LONG", kTypeInt, static_cast<int16_t>(-100000 & 0xFFFF)},
        {"RET_LONG", kTypeLong | kTypeNumeric, -100000},
        {"RET_LONG", kTypeString, -100000},
        {"RET_WIDE", 0x0400, 4464},                    // unknown codes: as INT
        {"RET_FLOAT", kTypeFloat, 1.5},
        {"RET_DOUBLE", kTypeDouble, 2.25},
        {"RET_P8", kTypeChar | kTypeArray, -5},
        {"RET_P16", kTypeInt | kTypeArray, -300},
        {"RET_P32", kTypeLong | kTypeArray, -70000},
        {"RET_PF", kTypeFloat | kTypeArray, 0.5},
        {"RET_PD", kTypeDouble | kTypeArray, 3.5},
        {"RET_NULL", kTypeDouble | kTypeArray, 0},      // nothing to read
        {"RET_BAD", kTypeLong | kTypeArray, 0},         // unreadable address
        {"RET_NULL", kTypeString | kTypeArray, 0},
    };
    for (const Case &c : cases) {
        std::vector<Value> none;
        Result r;
        ASSERT_EQ(call(c.procedure, c.type, {}, none, r), 0);
        EXPECT_TRUE(r.called);
        EXPECT_FALSE(r.is_void);
        EXPECT_EQ(r.number, c.expect) << c.procedure << " as " << std::hex << c.type;
    }
    // Other array types give the address itself.
    void *h = dlopen(kTestLib.c_str(), RTLD_NOW);
    // Calls the procedure directly to learn the address it returns, which the declared call must
    // then hand over as a plain number. Closing h afterwards does not unload the library, as the
    // fixture holds it too.
    auto p16 = reinterpret_cast<int16_t *(*)()>(dlsym(h, "ret_p16"));
    EXPECT_EQ(number_of("RET_P16", kTypeString | kTypeArray, {}, {}),
              static_cast<double>(reinterpret_cast<uintptr_t>(p16())));
    dlclose(h);
}

TEST_F(ForeignCall, VoidIsTheEmptyStringOnlyWhenCalled) {
    std::vector<Value> none;
    Result r;
    int before = seen.calls();
    ASSERT_EQ(call("RET_VOID", kTypeVoid, {}, none, r), 0);
    EXPECT_TRUE(r.called);
    EXPECT_TRUE(r.is_void);
    EXPECT_EQ(seen.calls(), before + 1);

    // r still holds the successful call above, so these checks also show that each call clears it.
    // A call that finds nothing returns the number 0 instead of the empty string of a VOID.
    for (const char *library : {"NO_SUCH_LIBRARY.DLL", ""}) {
        ASSERT_EQ(call("RET_VOID", kTypeVoid, {}, none, r, library), 0);
        EXPECT_FALSE(r.called);
        EXPECT_FALSE(r.is_void);
        EXPECT_EQ(r.number, 0);
    }
    ASSERT_EQ(call("NO_SUCH_PROC", kTypeLong, {}, none, r), 0);
    EXPECT_FALSE(r.called);
    EXPECT_EQ(r.number, 0);
}

// ---- arrays --------------------------------------------------------------

TEST_F(ForeignCall, NumericArraysAreConvertedAndReadBack) {
    std::string digits = "  7", word = "abc";
    // The callee changes each element in place. Integers come back as 2n + 1, so 1.5 is received
    // as 1 and returns as 3; floats are doubled, 1.5 to 3; doubles are quartered, 1.5 to 0.375.
    // The C element is received as 0 and has no entry in back.
    struct Case {
        const char *procedure;
        uint16_t type;
        std::vector<double> received;  // for R 1.5, N 7, C, R -2.25
        std::vector<double> back;      // for the R, N and R elements
    } cases[] = {
        {"ARR16", kTypeInt | kTypeArray, {1, 7, 0, -2}, {3, 15, -3}},
        {"ARR16", 0x0400 | kTypeArray, {1, 7, 0, -2}, {3, 15, -3}},  // unknown codes: 16-bit
        {"ARR32", kTypeLong | kTypeArray, {1, 7, 0, -2}, {3, 15, -3}},
        {"ARRF", kTypeFloat | kTypeArray, {1.5, 7, 0, -2.25}, {3, 14, -4.5}},
        {"ARRD", kTypeDouble | kTypeArray, {1.5, 7, 0, -2.25}, {0.375, 1.75, -0.5625}},
    };
    for (const Case &c : cases) {
        std::vector<Element> e{element('R', 1.5), element('N', 7, &digits), element('C', 99, &word),
                               element('R', -2.25)};
        std::vector<Value> v{array(e), number(4)};
        Result r;
        ASSERT_EQ(call(c.procedure, kTypeLong, {c.type, kTypeLong}, v, r), 0) << c.procedure;
        // The library records floating and integer elements in different arrays, so the type
        // decides which one to compare.
        bool real = c.type == (kTypeFloat | kTypeArray) || c.type == (kTypeDouble | kTypeArray);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(real ? seen.real(i) : static_cast<double>(seen.integer(i)), c.received[i])
                << c.procedure << " element " << i;
        EXPECT_TRUE(e[0].read_back && e[1].read_back && e[3].read_back);
        EXPECT_FALSE(e[2].read_back);
        EXPECT_EQ(e[2].number, 99);  // C elements keep what they had
        EXPECT_EQ(e[0].number, c.back[0]) << c.procedure;
        EXPECT_EQ(e[1].number, c.back[1]) << c.procedure;
        EXPECT_EQ(e[3].number, c.back[2]) << c.procedure;
    }
}

TEST_F(ForeignCall, ArraysReadBackWithoutACall) {
    // An INT* element holding 1.5 comes back as 1 although nothing was called.
    std::vector<Element> e{element('R', 1.5), element('R', -70000.5)};
    std::vector<Value> v{array(e)};
    Result r;
    // Conversion and read-back happen even if the library is missing, so the elements end up
    // narrowed to 16 bits: 1.5 becomes 1, and -70000.5 becomes -70000, whose low bits are -4464.
    ASSERT_EQ(call("F", kTypeLong, {kTypeInt | kTypeArray}, v, r, "NO_SUCH_LIBRARY.DLL"), 0);
    EXPECT_FALSE(r.called);
    EXPECT_EQ(e[0].number, 1);
    EXPECT_EQ(e[1].number, static_cast<int16_t>(-70000 & 0xFFFF));
}

TEST_F(ForeignCall, TextArraysPassTerminatedCopies) {
    std::string one = "abcdef", two, three = "xy";
    std::vector<Element> e{element('C', 0, &one), element('C', 0, &two), element('L', 0, &three),
                           element('R', 5, &three)};
    // Shortened after it was built: the string behind it is "abcdef", so the callee can see "ab"
    // only if it gets a copy with its own terminator.
    e[0].length = 2;  // only "ab" belongs to the element
    std::vector<Value> v{array(e), number(4)};
    EXPECT_EQ(number_of("ARRS", kTypeLong, {kTypeString | kTypeArray, kTypeLong}, v), 4);
    EXPECT_EQ(seen.integer(0), 2);
    EXPECT_EQ(seen.text(0), "ab");
    EXPECT_EQ(seen.integer(1), 0);
    EXPECT_EQ(seen.text(2), "xy");
    // Text arrays go one way only. The number among them is accepted, but it is neither marked as
    // read back nor changed.
    EXPECT_FALSE(e[3].read_back);
    EXPECT_EQ(e[3].number, 5);
    EXPECT_EQ(number_of("ARRS", kTypeLong, {kTypeChar | kTypeArray, kTypeLong}, v), 4);
}

TEST_F(ForeignCall, EmptyArrayGetsAValidBuffer) {
    std::vector<Element> none;
    for (uint16_t type : {kTypeInt, kTypeString, kTypeDouble}) {
        std::vector<Value> v{array(none)};
        // An empty vector may have a null data pointer, yet the callee reads a 16-bit value
        // through its argument. The result 0 asks for a real buffer that starts with zeros,
        // whatever the element type.
        EXPECT_EQ(number_of("FIRST16", kTypeLong, {static_cast<uint16_t>(type | kTypeArray)}, v), 0);
    }
}

// ---- bad input -----------------------------------------------------------

TEST_F(ForeignCall, MismatchesRaise507BeforeLoading) {
    std::string s = "12";
    Value logical = text(s);
    logical.type = 'L';
    Value date = text(s);
    date.type = 'D';
    // None of these may pass as a number: the L element is refused although its text is "12", and
    // an array inside an array is refused for text arrays as well.
    std::vector<Element> good{element('R', 1)}, bad{element('L', 0, &s)}, nested{element('V', 0)};
    struct Case {
        uint16_t type;
        Value value;
    } cases[] = {
        {kTypeInt, text(s)},                    // number from a string
        {kTypeLong, logical},
        {kTypeDouble, date},
        {kTypeFloat, text(s)},
        {0x0400, text(s)},                      // unknown codes take numbers too
        {kTypeString, array(good)},             // array for a plain parameter
        {kTypeChar, array(good)},
        {kTypeInt | kTypeArray, number(1)},     // plain value for an array
        {kTypeString | kTypeArray, text(s)},
        {kTypeInt | kTypeArray, array(bad)},    // element that is no number
        {kTypeDouble | kTypeArray, array(nested)},
        {kTypeString | kTypeArray, array(nested)},
    };
    for (const Case &c : cases) {
        // The first argument is valid and the faulty one comes second, so a check that stopped
        // after the first value would miss it.
        std::vector<Value> v{number(1), c.value};
        Result r;
        // Cleared for every case, because the callback only ever sets it. It has to stay false: a
        // mismatch is reported before any library is looked for.
        resolved = false;
        EXPECT_EQ(call("TAKE_INTS", kTypeLong, {kTypeLong, c.type}, v, r), VDB_ERR_TYPE_MISMATCH) << std::hex << c.type;
        EXPECT_FALSE(resolved);
        EXPECT_FALSE(r.called);
    }
    EXPECT_EQ(table.loaded_count(), 0u);
}

TEST_F(ForeignCall, ArgumentCountLimits) {
    // 128 arguments (a full value stack) are passed; the callee reads 32.
    std::vector<Value> v;
    for (int i = 0; i < 128; ++i) v.push_back(number(i % 7));
    std::vector<uint16_t> types(128, kTypeLong);
    Result r;
    ASSERT_EQ(call("MANY", kTypeLong, types, v, r), 0);
    // Each argument is weighted by its position, so swapped or shifted arguments change the sum,
    // which is 1518 here.
    int32_t expect = 0;
    for (int i = 0; i < 32; ++i) expect += (i + 1) * (i % 7);
    EXPECT_EQ(r.number, expect);
    EXPECT_EQ(seen.integer(31), 31 % 7);

    v.push_back(number(1));
    types.push_back(kTypeLong);
    // One more makes 129 arguments, which is refused even though the values and the declared types
    // agree.
    EXPECT_EQ(call("MANY", kTypeLong, types, v, r), VDB_ERR_TYPE_MISMATCH);

    // The values must match the declared count.
    Signature sig{kTypeLong, types.data(), 2};
    // Two parameters are declared and three values given. The resolver is null, so the count must
    // be refused before the resolver is needed.
    EXPECT_EQ(call_foreign(sig, v.data(), 3, nullptr, r), VDB_ERR_TYPE_MISMATCH);
}

}  // namespace

namespace {

// The hook is a plain function without arguments, so it can reach the table only through this
// global. It has to be set before RUN_HOOK is called.
LibraryTable *hook_table = nullptr;
void free_table_hook() { hook_table->release_all(); }
void raising_hook() { throw std::runtime_error("raised by the host"); }

// A callee that calls back into the host, which frees the declare table or
// raises: the call returns (or unwinds) through code that is still loaded,
// and the library closes afterwards.
TEST(ForeignLibraries, CalleeCallingBackIntoTheHost) {
    for (void (*fn)() : {free_table_hook, raising_hook}) {
        LibraryTable table;
        hook_table = &table;
        // Resolving first gives the table a reference. Without it the dlclose below would unload
        // the library, and the hook stored in it would be lost.
        ASSERT_NE(table.resolve(kTestLib.c_str(), "RUN_HOOK", 0), nullptr);
        {
            void *h = dlopen(kTestLib.c_str(), RTLD_NOW);
            *static_cast<void (**)()>(dlsym(h, "hook")) = fn;
            dlclose(h);
        }
        Signature sig{kTypeLong, nullptr, 0};
        Result r;
        if (fn == raising_hook) {
            // This overload of call_foreign takes the table and resolves the names itself. The
            // exception has to reach the test unchanged through the library's own frames.
            EXPECT_THROW(call_foreign(table, sig, kTestLib.c_str(), "RUN_HOOK", 0, {}, nullptr, 0, r),
                         std::runtime_error);
            // Unwinding leaves the library in the table, so it is released by hand here; in the
            // other case the hook has already emptied the table.
            EXPECT_EQ(table.loaded_count(), 1u);
            table.release_all();
        } else {
            EXPECT_EQ(call_foreign(table, sig, kTestLib.c_str(), "RUN_HOOK", 0, {}, nullptr, 0, r), 0);
            EXPECT_EQ(r.number, 7);
            EXPECT_EQ(table.loaded_count(), 0u);
        }
        // Whatever kept the code loaded during the call must be gone by now. A reference left over
        // from either path, the normal return or the exception, would make this handle non-null.
        EXPECT_EQ(dlopen(kTestLib.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    }
}

}  // namespace
