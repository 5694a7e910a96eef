// The state assertions: the hook receives the place and the condition, the
// checkers accept the states the engine keeps and refuse broken ones.
#include <gtest/gtest.h>

#include <string>

#include "engine/assert.h"
#include "engine/checks.h"
#include "veldadb.h"

namespace {

std::string g_seen;
void record(const char *file, int line, const char *condition) {
    g_seen = std::string(file) + ":" + std::to_string(line) + ":" + condition;
}

TEST(Assertions, HookSeesPlaceAndCondition) {
    if (!vdb::assertions_on()) GTEST_SKIP() << "this build has no assertions";
    VDBASSERTHOOK old = VDBSETASSERTHOOK(record);
    g_seen.clear();
    const int line = __LINE__ + 1;
    VDB_ASSERT(1 + 1 == 3);
    EXPECT_NE(g_seen.find("assert_test.cpp:" + std::to_string(line) + ":1 + 1 == 3"), std::string::npos) << g_seen;
    g_seen.clear();
    VDB_ASSERT(1 + 1 == 2);
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(VDBSETASSERTHOOK(old), &record);
}

TEST(Assertions, DefaultAborts) {
    if (!vdb::assertions_on()) GTEST_SKIP() << "this build has no assertions";
    EXPECT_DEATH(VDB_ASSERT(false), "assertion failed: false");
}

TEST(Assertions, WorkAreaChecker) {
    vdb::WorkArea a;
    EXPECT_TRUE(vdb::area_state_ok(a));  // nothing open
    uint8_t buffer[16] = {}, previous[16] = {};
    a.record_length = 11;
    a.record_buffer = buffer;
    a.previous_record = previous;
    vdb::FieldDesc f;
    f.field_offset = 1;
    f.width = 10;
    a.fields.push_back(f);
    a.record_count = 3;
    a.record_number = 7;  // a record past the count may be read: no invariant
    EXPECT_TRUE(vdb::area_state_ok(a));
    a.fields[0].width = 11;  // runs past the record
    EXPECT_FALSE(vdb::area_state_ok(a));
    a.fields[0].width = 10;
    a.read_ahead_count = 2;  // more read ahead than its buffer holds
    EXPECT_FALSE(vdb::area_state_ok(a));
    a.read_ahead_count = 0;
    a.previous_record = nullptr;  // an open area without its buffers
    EXPECT_FALSE(vdb::area_state_ok(a));
}

}  // namespace
