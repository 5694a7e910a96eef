// The handle table as it grows: blocks keep their handles and contents,
// freed and never-made handles are refused, and handles work from static
// initialisers (before any code of main has run).
#include <gtest/gtest.h>

#include <vector>

#include "platform/memory.h"

namespace {

using namespace vdb;

// Made while the program's statics are initialised.
const VDBHANDLE kEarly = [] {
    VDBHANDLE h = mem::alloc(sizeof(int));
    if (h) *static_cast<int *>(mem::address(h)) = 1234;
    return h;
}();

TEST(MemoryTable, GrowthKeepsBlocksAndRefusesFreedAndUnmadeHandles) {
    ASSERT_NE(kEarly, 0u);
    EXPECT_EQ(*static_cast<int *>(mem::address(kEarly)), 1234);

    std::vector<VDBHANDLE> handles;
    for (int i = 0; i < 3000; ++i) {
        VDBHANDLE h = mem::alloc(sizeof(int));
        ASSERT_NE(h, 0u);
        *static_cast<int *>(mem::lock(h)) = i;
        handles.push_back(h);
    }
    for (size_t i = 0; i < handles.size(); i += 2) ASSERT_TRUE(mem::free(handles[i]));
    for (size_t i = 0; i < handles.size(); ++i) {
        const VDBHANDLE h = handles[i];
        if (i % 2 == 0) {
            EXPECT_EQ(mem::address(h), nullptr) << i;
            EXPECT_EQ(mem::lock(h), nullptr) << i;
            EXPECT_EQ(mem::lock_count(h), -1) << i;
            EXPECT_FALSE(mem::free(h)) << i;
        } else {
            ASSERT_NE(mem::address(h), nullptr) << i;
            EXPECT_EQ(*static_cast<int *>(mem::address(h)), static_cast<int>(i));
            EXPECT_EQ(mem::lock_count(h), 1);
        }
    }
    // Slots freed above are taken again under a new generation: the old
    // handles stay refused and the new ones are live.
    std::vector<VDBHANDLE> again;
    for (int i = 0; i < 1500; ++i) again.push_back(mem::alloc(1));
    for (size_t i = 0; i < handles.size(); i += 2) EXPECT_FALSE(mem::valid(handles[i])) << i;
    for (VDBHANDLE h : again) EXPECT_TRUE(mem::free(h));
    // A slot index no allocation reached, and object lookups of plain blocks.
    const VDBHANDLE unmade = 0xFFFFFu | (1u << 20);
    EXPECT_EQ(mem::address(unmade), nullptr);
    EXPECT_EQ(mem::object<int>(handles[1], mem::Kind::Bytes), nullptr);
    for (size_t i = 1; i < handles.size(); i += 2) EXPECT_TRUE(mem::free(handles[i]));
}

}  // namespace
