// Waiting for locks: the attempt count is a floor, the wait lasts the limit,
// and the waiter sleeps between attempts instead of spinning.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/lock_wait.h"

namespace {

using vdb::os::LockTry;
using Clock = std::chrono::steady_clock;

long elapsed_ms(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

TEST(LockWait, GivesUpOnlyAfterTheAttemptFloorAndTheLimit) {
    struct Case {
        uint32_t floor, limit_ms;
    } cases[] = {{10002, 60}, {3, 150}};
    for (const Case &c : cases) {
        uint32_t attempts = 0;
        auto start = Clock::now();
        bool got = vdb::os::wait_for_lock([&] { ++attempts; return LockTry::busy; }, c.floor,
                                          c.limit_ms);
        EXPECT_FALSE(got);
        EXPECT_GE(attempts, c.floor);
        EXPECT_GE(elapsed_ms(start), static_cast<long>(c.limit_ms));
    }
}

TEST(LockWait, SleepsBetweenAttemptsOnceTheFloorIsMet) {
    // A busy loop makes millions of attempts in 200 ms; the sleeps of up to
    // a few milliseconds leave a few hundred at most.
    uint32_t attempts = 0;
    EXPECT_FALSE(vdb::os::wait_for_lock([&] { ++attempts; return LockTry::busy; }, 1, 200));
    EXPECT_LT(attempts, 2000u);
    EXPECT_GT(attempts, 10u);
}

TEST(LockWait, EndsAtOnceWhenLockedOrRefused) {
    uint32_t attempts = 0;
    EXPECT_TRUE(vdb::os::wait_for_lock(
        [&] { return ++attempts == 5 ? LockTry::locked : LockTry::busy; }, 10002, 10000));
    EXPECT_EQ(attempts, 5u);
    attempts = 0;
    EXPECT_FALSE(vdb::os::wait_for_lock([&] { ++attempts; return LockTry::refused; }, 10002, 10000));
    EXPECT_EQ(attempts, 1u);
}

TEST(LockWait, TheLimitIsASettingWithADefaultOfSeconds) {
    EXPECT_GE(vdb::os::kDefaultLockWaitMs, 3000u);
    uint32_t before = vdb::os::set_lock_wait_limit_ms(40);
    EXPECT_EQ(vdb::os::lock_wait_limit_ms(), 40u);
    auto start = Clock::now();
    EXPECT_FALSE(vdb::os::wait_for_lock([] { return LockTry::busy; }, 1));
    EXPECT_GE(elapsed_ms(start), 40);
    vdb::os::set_lock_wait_limit_ms(0);
    EXPECT_EQ(vdb::os::lock_wait_limit_ms(), vdb::os::kDefaultLockWaitMs);
    vdb::os::set_lock_wait_limit_ms(before);
}

}  // namespace
