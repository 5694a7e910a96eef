// The parser environment exports: variables, the stack, temporaries and the
// execute deliveries.
#include "runtime_support.h"

namespace {

// Names match without regard to case and the search runs from the newest entry back, so "x" at
// index 1 hides "X" at index 0. Deleting index 1 leaves the older entry at index 0 untouched, and
// a name that is not in the table gives -1.
TEST(Variables, NewestOfTwoNamesIsFoundAndDeletingRevealsTheFirst) {
    rt::Parser p;
    int16_t first = DBPARSERADDVAR(p.env, "X", 'C', "one", 3, 0);
    int16_t second = DBPARSERADDVAR(p.env, "x", 'C', "two", 3, 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(DBPARSERSEEKVAR(p.env, "X"), 1);
    EXPECT_EQ(p.eval("X").bytes, "two");
    DBPARSERDELETEVAR(p.env, 1);
    EXPECT_EQ(DBPARSERSEEKVAR(p.env, "x"), 0);
    EXPECT_EQ(p.eval("X").bytes, "one");
    EXPECT_EQ(DBPARSERSEEKVAR(p.env, "Y"), -1);
}

// Replacing 3 bytes by 3 keeps the handle, while going to 6 bytes moves the value to a new one, so
// a host must take the data pointer and handle from the latest update.
TEST(Variables, UpdateInPlaceOnlyForEqualLength) {
    rt::Parser p;
    int16_t i = DBPARSERADDVAR(p.env, "V", 'C', "abc", 3, 0);
    void *data = nullptr;
    VDBHANDLE h1 = 0, h2 = 0, h3 = 0;
    DBPARSERUPDATEVAR(p.env, static_cast<uint32_t>(i), 'C', "xyz", 3, 0, &data, &h1);
    DBPARSERUPDATEVAR(p.env, static_cast<uint32_t>(i), 'C', "uvw", 3, 0, &data, &h2);
    EXPECT_EQ(h1, h2);
    DBPARSERUPDATEVAR(p.env, static_cast<uint32_t>(i), 'C', "longer", 6, 0, &data, &h3);
    EXPECT_NE(h3, h2);
    EXPECT_EQ(std::string(static_cast<char *>(data), 6), "longer");
    char out[16];
    // The return value is the number of bytes delivered, capped by the size passed: 6 with room
    // for 16, 4 with room for 4.
    EXPECT_EQ(DBPARSERGETVAR(p.env, i, out, sizeof out), 6u);
    EXPECT_EQ(std::string(out, 6), "longer");
    EXPECT_EQ(DBPARSERGETVAR(p.env, i, out, 4), 4u);
}

// For an array the result counts in the same capped way: 3 for three elements when there is room,
// 2 when the size is 2.
TEST(Variables, ArrayGetVarCopiesRawCells) {
    rt::Parser p;
    ASSERT_EQ(p.eval("a := ARRAY(1, 2, 3)").rc, 0);
    int16_t i = DBPARSERSEEKVAR(p.env, "A");
    ASSERT_GE(i, 0);
    EXPECT_EQ(DBPARSERGETVARTYPE(p.env, i), 'V');
    char out[64];
    EXPECT_EQ(DBPARSERGETVAR(p.env, i, out, 2), 2u);
    EXPECT_EQ(DBPARSERGETVAR(p.env, i, out, sizeof out), 3u);
}

// An element reference carries the low 16 bits of the array's handle in its
// high half.
TEST(Variables, UpdateAnArrayElement) {
    rt::Parser p;
    ASSERT_EQ(p.eval("a := ARRAY(1, 2, 3)").rc, 0);
    std::vector<uint8_t> code;
    ASSERT_EQ(p.compile("a", code), 0);
    // The run leaves its value on the stack instead of delivering it to a buffer, which is how the
    // test gets at the array's handle.
    DBPARSERRUN(p.env, code.data());
    VDBSTACKITEM item;
    DBPARSERPOP(p.env, &item);
    ASSERT_EQ(item.type, 'V');
    VDBHANDLE array = item.handle;
    // Variable a still holds the array, so releasing the popped item does not end the life of the
    // handle saved above.
    DBPARSERFREETEMP(p.env, &item);
    double d = 99;
    void *data = nullptr;
    VDBHANDLE h = 0;
    // The low half is the element index counted from 0, so 1 means a[2]. A handle of 0x00051234
    // would give the reference 0x12340001. The sum 1 + 3 = 4 below shows that the neighbours kept
    // their values.
    DBPARSERUPDATEVAR(p.env, ((array & 0xFFFFu) << 16) | 1u, 'R', &d, sizeof d, 0, &data, &h);
    EXPECT_EQ(p.eval("a[2]").number(), 99);
    EXPECT_EQ(p.eval("a[1] + a[3]").number(), 4);
}

// A length of 0 allocates nothing and sets both outputs to null. Otherwise the copy is independent
// of the source, and the caller gives it back with DBPARSERFREEMEMORY, after which the handle has
// size 0.
TEST(Variables, DupVarOwnsACopy) {
    rt::Parser p;
    void *data = nullptr;
    VDBHANDLE h = 0;
    DBPARSERDUPVAR(p.env, 'C', 0, "x", 0, &data, &h);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(h, 0u);
    char src[] = "hello";
    DBPARSERDUPVAR(p.env, 'C', 5, src, 0, &data, &h);
    ASSERT_NE(h, 0u);
    src[0] = 'J';
    EXPECT_EQ(std::string(static_cast<char *>(data), 5), "hello");
    DBPARSERFREEMEMORY(p.env, 'C', data, 5, h);
    EXPECT_EQ(VDBGLOBALSIZE(h), 0u);
}

// Index numbering starts again at 0 once the table is emptied, so indexes kept from before the
// call no longer identify the same variables.
TEST(Variables, FreeVarsEmptiesTheTable) {
    rt::Parser p;
    DBPARSERADDVAR(p.env, "A", 'C', "1", 1, 0);
    DBPARSERADDVAR(p.env, "B", 'C', "2", 1, 0);
    DBPARSERFREEVARS(p.env);
    EXPECT_EQ(DBPARSERSEEKVAR(p.env, "A"), -1);
    EXPECT_EQ(DBPARSERADDVAR(p.env, "C", 'C', "3", 1, 0), 0);
}

TEST(Stack, PushPopAndPeek) {
    rt::Parser p;
    DBPARSERPUSHNUMBER(p.env, 2.5, 1);
    DBPARSERPUSHTEMP(p.env, 'C', "hello", 5, 0);
    VDBSTACKITEM item;
    // Positions count from 1 at the top, so 2 is the number beneath the string. Despite its name
    // the call leaves the stack as it was, at depth 2.
    DBPARSERPOPITEM(p.env, 2, &item);
    EXPECT_EQ(item.type, 'R');
    EXPECT_EQ(DBPARSERGETNUMBER(p.env, &item), 2.5);
    EXPECT_EQ(p.depth(), 2);

    char buffer[4];
    DBPARSERPOP(p.env, &item);
    // One of the 4 bytes goes to the terminator, so 3 characters are copied and 3 is returned.
    EXPECT_EQ(DBPARSERGETSTRING(p.env, &item, buffer, sizeof buffer), 3u);
    EXPECT_STREQ(buffer, "hel");
    DBPARSERFREETEMP(p.env, &item);

    // A nonzero argument is stored as true, so 7 reads back as 1.
    DBPARSERPUSHLOGICAL(p.env, 7);
    DBPARSERPOP(p.env, &item);
    EXPECT_EQ(DBPARSERGETLOGICAL(p.env, &item), 1);
    // One item, the 2.5, is left here. Asking to drop 5 stops at the empty stack but still returns
    // 5, so the result cannot be used as the number of items removed.
    EXPECT_EQ(DBPARSERDECSTACK(p.env, 5), 5);
    EXPECT_EQ(p.depth(), 0);
}

TEST(Stack, ScratchAreaThenOwnBlocks) {
    rt::Parser p;
    int16_t kind = 0;
    // Starting at 1 makes the check for 0 below prove that the call wrote the handle.
    VDBHANDLE h = 1;
    void *a = DBPARSERADDTEMP(p.env, 200, &kind, &h);
    EXPECT_EQ(kind, VDB_SOURCE_SCRATCH);
    EXPECT_EQ(h, 0u);
    // After 200 bytes the scratch area cannot take 100 more, so the request gets a global block of
    // its own, which the test frees.
    void *b = DBPARSERADDTEMP(p.env, 100, &kind, &h);
    EXPECT_EQ(kind, VDB_SOURCE_BLOCK);
    EXPECT_NE(h, 0u);
    EXPECT_NE(a, b);
    VDBGLOBALFREE(h);
    // A request for 0 bytes returns the current scratch position. It is still 200 past the start,
    // which shows that the request served by a block did not advance it.
    void *c = DBPARSERADDTEMP(p.env, 0, &kind, &h);
    EXPECT_EQ(kind, VDB_SOURCE_SCRATCH);
    EXPECT_EQ(c, static_cast<char *>(a) + 200);
}

// Stack errors raised by exports called without an abort point are stored
// and reported; the export returns its neutral value.
TEST(Stack, ErrorsOutsideARun) {
    rt::QuietUi quiet;
    rt::Parser p;
    VDBSTACKITEM item;
    std::memset(&item, 0, sizeof item);
    DBPARSERPOP(p.env, &item);
    EXPECT_EQ(rt::QuietUi::messages, 1);
    // The stack is still empty, so there is no item to attach the value to; this is the second
    // error and returns 0.
    EXPECT_EQ(DBPARSERSETUSERVAR(p.env, 5), 0u);
    EXPECT_EQ(rt::QuietUi::messages, 2);

    DBPARSERPUSHTEMP(p.env, 'C', "abc", 3, 0);
    DBPARSERPOPTYPE(p.env, &item, 'N');
    EXPECT_EQ(p.depth(), 0);  // removed although the type was wrong
    EXPECT_EQ(rt::QuietUi::messages, 3);

    // The stack holds 128 items. The push after the loop is the 129th: it is reported and dropped,
    // and the depth stays at 128.
    for (int i = 0; i < 128; ++i) DBPARSERPUSHNUMBER(p.env, i, 0);
    DBPARSERPUSHNUMBER(p.env, 0, 0);
    EXPECT_EQ(p.depth(), 128);
    EXPECT_EQ(rt::QuietUi::messages, 4);
}

TEST(Execute, Deliveries) {
    rt::Parser p;
    std::vector<uint8_t> code;
    ASSERT_EQ(p.compile("'hello'", code), 0);

    // A result longer than the buffer is cut to the size given, and the call still succeeds.
    rt::Value short_out = p.execute(code.data(), nullptr, 3);
    EXPECT_EQ(short_out.bytes, "hel");
    EXPECT_EQ(short_out.length, 3u);

    char out[3] = {'x', 'x', 'x'};
    VDBHANDLE block = 0;
    void *where = nullptr;
    // The 3-byte buffer is too small for this result, so it comes in a new block of 6 bytes, 5
    // characters and a terminator. The caller's buffer is left untouched and the caller has to
    // free the block.
    ASSERT_EQ(DBPARSEREXECUTE2(p.env, code.data(), nullptr, 0, out, sizeof out, &block, &where), 0);
    ASSERT_NE(block, 0u);
    EXPECT_EQ(VDBGLOBALSIZE(block), 6u);
    EXPECT_STREQ(static_cast<char *>(where), "hello");
    EXPECT_EQ(DBPARSERRESULTLENGTH(p.env), 5u);
    EXPECT_EQ(out[0], 'x');
    VDBGLOBALFREE(block);

    char big[64] = {};
    // With enough room the caller's buffer is used: the block handle is set to 0 and the location
    // points at the buffer, so there is nothing to free.
    ASSERT_EQ(DBPARSEREXECUTE2(p.env, code.data(), nullptr, 0, big, sizeof big, &block, &where), 0);
    EXPECT_EQ(block, 0u);
    EXPECT_EQ(where, static_cast<void *>(big));
    EXPECT_EQ(std::string(big, 5), "hello");

    // An array has no text form to deliver; the host gets type V and the bytes "VEC" in its place.
    ASSERT_EQ(p.compile("ARRAY(1, 2, 3)", code), 0);
    rt::Value vec = p.execute(code.data());
    EXPECT_EQ(vec.type, 'V');
    EXPECT_EQ(vec.bytes, "VEC");

    // Empty source compiles to code that pushes no value. Executing it still delivers an empty
    // string of type C, with the terminator written over the first 'x'.
    ASSERT_EQ(p.compile("", code), 0);
    char empty[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(DBPARSEREXECUTE(p.env, code.data(), nullptr, 0, empty, sizeof empty), 0);
    EXPECT_EQ(empty[0], 0);
    EXPECT_EQ(DBPARSERRESULTTYPE(p.env), 'C');
    EXPECT_EQ(DBPARSERRESULTLENGTH(p.env), 0u);
    EXPECT_EQ(p.depth(), 0);
}

// Hand-assembled code for what the compiler never emits.
TEST(Execute, Bytecode) {
    rt::QuietUi quiet;
    rt::Parser p;
    // Two values left: the top one is delivered, the other stays.
    rt::Code two;
    two.str("below").str("top").end();
    EXPECT_EQ(p.execute(two.data()).bytes, "top");
    EXPECT_EQ(p.depth(), 1);
    DBPARSERRESET(p.handle);
    EXPECT_EQ(p.depth(), 0);

    rt::Code corrupt;
    corrupt.num(1).op(42).end();
    EXPECT_EQ(p.execute(corrupt.data()).rc, VDB_ERR_CODE_CORRUPTED);
    rt::Code high;
    high.op(200).end();
    EXPECT_EQ(p.execute(high.data()).rc, VDB_ERR_CODE_CORRUPTED);
    rt::Code full;
    for (int i = 0; i < 129; ++i) full.num(i);
    full.end();
    EXPECT_EQ(p.execute(full.data()).rc, VDB_ERR_STACK_FULL);
    DBPARSERRESET(p.handle);
    rt::Code empty_stack;
    empty_stack.op(1).end();
    EXPECT_EQ(p.execute(empty_stack.data()).rc, VDB_ERR_STACK_EMPTY);
    DBPARSERRESET(p.handle);

    // Increment of a constant leaves the code unchanged.
    rt::Code inc;
    inc.num(1).op(26).end();
    std::vector<uint8_t> before = inc.bytes();
    EXPECT_EQ(p.execute(inc.data()).number(), 2);
    EXPECT_EQ(p.execute(inc.data()).number(), 2);
    EXPECT_EQ(inc.bytes(), before);
}

// A statement separator inside an expression keeps the scratch temporaries
// computed before it.
TEST(Execute, StatementKeepsEarlierTemporaries) {
    rt::Parser p;
    // The left side leaves "ab" in scratch, then the block computes "cd" and "ef" and yields the
    // last one. If the separator rewound scratch to its start, "cd" would overwrite "ab".
    rt::Value v = p.eval("('a' + 'b') + {x := 'c' + 'd'; y := 'e' + 'f'}");
    ASSERT_EQ(v.rc, 0);
    EXPECT_EQ(v.bytes, "abef");
}

TEST(Execute, ResetAfterAbortEmptiesTheStack) {
    rt::QuietUi quiet;
    rt::Parser p;
    DBPARSERPUSHTEMP(p.env, 'C', "left", 4, 0);
    EXPECT_EQ(p.eval("{a := ARRAY(1, 2); a[1] + 'x'}").rc, VDB_ERR_TYPE_MISMATCH);
    DBPARSERRESET(p.handle);
    EXPECT_EQ(p.depth(), 0);
    EXPECT_EQ(p.eval("a[2]").number(), 2);
}

TEST(Lifecycle, NullAndForgedHandles) {
    // Zero and an invented handle are refused with null, and the calls below on handle 0 need only
    // return without effect.
    EXPECT_EQ(DBPARSERLOCKENV(0), nullptr);
    EXPECT_EQ(DBPARSERLOCKENV(0x12345678u), nullptr);
    DBPARSERFREEENV(0);
    DBPARSERRESET(0);
    DBPARSERUNLOCKENV(0);
    EXPECT_EQ(DBPARSERSETUSERREF(0, nullptr), nullptr);
    EXPECT_EQ(DBPARSERGETUSERASSIGN(0), nullptr);
    EXPECT_EQ(DBPARSEREXECUTE(nullptr, nullptr, nullptr, 0, nullptr, 0), 0);
    // A size argument as large as 9999 still yields an environment. Once freed, its handle is
    // rejected in the same way as an invented one.
    VDBHANDLE h = DBPARSERALLOCENVDLL(0, 9999, 0, nullptr, nullptr);
    ASSERT_NE(h, 0u);
    DBPARSERFREEENV(h);
    EXPECT_EQ(DBPARSERLOCKENV(h), nullptr);
}

}  // namespace
