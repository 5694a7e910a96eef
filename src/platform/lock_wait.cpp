// Lock waits with bounded exponential backoff.
#include "platform/lock_wait.h"

#include <sched.h>
#include <time.h>

#include <atomic>

namespace vdb::os {

namespace {

std::atomic<uint32_t> g_limit_ms{kDefaultLockWaitMs};

uint64_t now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// Below this a sleep costs more than it saves: the attempt follows a yield.
constexpr uint64_t kShortestSleepUs = 20;
constexpr uint64_t kFirstSleepUs = 50;

void pause_for(uint64_t us) {
    if (us < kShortestSleepUs) {
        sched_yield();
        return;
    }
    timespec ts{static_cast<time_t>(us / 1000000u), static_cast<long>((us % 1000000u) * 1000u)};
    nanosleep(&ts, nullptr);
}

}  // namespace

uint32_t lock_wait_limit_ms() { return g_limit_ms.load(std::memory_order_relaxed); }

uint32_t set_lock_wait_limit_ms(uint32_t ms) {
    return g_limit_ms.exchange(ms ? ms : kDefaultLockWaitMs, std::memory_order_relaxed);
}

bool wait_for_lock(const std::function<LockTry()> &attempt, uint32_t min_attempts,
                   uint32_t limit_ms) {
    if (limit_ms == 0) limit_ms = lock_wait_limit_ms();
    const uint64_t limit_us = static_cast<uint64_t>(limit_ms) * 1000u;
    const uint64_t start = now_us();
    // A cheap generator spreads the sleeps of waiters that started together.
    uint64_t seed = start ^ reinterpret_cast<uintptr_t>(&seed);
    uint64_t backoff = kFirstSleepUs;
    for (uint32_t failures = 0;;) {
        switch (attempt()) {
        case LockTry::locked: return true;
        case LockTry::refused: return false;
        case LockTry::busy: break;
        }
        if (failures < UINT32_MAX) ++failures;
        const uint64_t elapsed = now_us() - start;
        if (failures >= min_attempts && elapsed >= limit_us) return false;
        uint64_t sleep = backoff;
        if (backoff < kMaxLockSleepUs) backoff = backoff * 2 > kMaxLockSleepUs ? kMaxLockSleepUs : backoff * 2;
        const uint64_t left = elapsed < limit_us ? limit_us - elapsed : 0;
        if (failures < min_attempts) {
            // The attempts still owed must fit in the time that is left.
            const uint64_t share = left / (min_attempts - failures);
            if (sleep > share) sleep = share;
        } else if (sleep > left) {
            sleep = left;
        }
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        // Between half and the whole of the chosen sleep.
        if (sleep >= 2) sleep = sleep / 2 + seed % (sleep / 2 + 1);
        pause_for(sleep);
    }
}

}  // namespace vdb::os
