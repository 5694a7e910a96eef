// Waiting for a byte-range lock that another program holds.
//
// Every lock of the engine is a non-blocking one-byte lock. Where a caller
// has to wait for it (the header of a table, an index or a memo file), it
// repeats the attempt through wait_for_lock: between attempts the process
// sleeps, starting short and doubling up to a few milliseconds, so that a
// waiter never burns a core and starves the program that holds the lock.
//
// The wait gives up only when both hold: at least `min_attempts` attempts
// were made, and the whole wait lasted at least the wait limit. The sleeps
// are shortened where needed so that the attempts fit in the limit; a wait
// therefore takes about the limit, whatever the attempt count.
#pragma once

#include <cstdint>
#include <functional>

namespace vdb::os {

// Default of the wait limit, in milliseconds.
inline constexpr uint32_t kDefaultLockWaitMs = 10000;
// Longest sleep between two attempts, in microseconds.
inline constexpr uint32_t kMaxLockSleepUs = 2000;

// The wait limit of the library, in milliseconds (library-wide data, like
// the locale cache; kDefaultLockWaitMs until set).
uint32_t lock_wait_limit_ms();
// Sets the wait limit; 0 restores the default. Returns the previous value.
uint32_t set_lock_wait_limit_ms(uint32_t ms);

// Outcome of one attempt.
enum class LockTry {
    locked,     // the lock is ours
    busy,       // another program holds it: try again
    refused,    // the file cannot be locked at all: stop waiting
};

// Repeats attempt() until it returns locked (true) or refused (false), or
// until at least min_attempts attempts failed and limit_ms milliseconds
// have passed (false). limit_ms 0 means lock_wait_limit_ms().
bool wait_for_lock(const std::function<LockTry()> &attempt, uint32_t min_attempts,
                   uint32_t limit_ms = 0);

}  // namespace vdb::os
