// Test-only fault injection on the engine's disk operations. While a
// FaultInjection object lives it is the engine's file system (see
// src/engine/file.h): it counts every read, write (plain or positioned),
// flush, truncate, rename, directory sync, remove, open, create, close,
// lock and unlock,
// forwards them to the file system it replaced, and can make a
// chosen one fail with an errno (ENOSPC, EIO, ...) or end the process at it,
// before the operation happens (to test what a crash leaves on disk).
//
//     vdb::test::FaultInjection faults;              // installs itself
//     faults.fail(vdb::test::Op::write, 3, ENOSPC);  // the 3rd write from now fails
//     faults.fail_from(vdb::test::Op::write, 1);     // a full disk: every write fails
//     faults.exit_at(vdb::test::Op::rename, 1, 9);   // _exit(9) at the next rename
//     size_t n = faults.count(vdb::test::Op::write); // writes seen so far
//
// Counting an operation's writes: reset(), run it, count(Op::write); then
// rerun it failing each k in 1..n in turn.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "engine/file.h"
#include "platform/posix_file.h"

namespace vdb::test {

enum class Op { read, write, flush, truncate, rename, remove, open, create, close, lock, unlock, sync_directory, kCount };

class FaultInjection final : public vdb::FileSystem {
public:
    FaultInjection() : below_(vdb::install_file_system(this)) {}
    ~FaultInjection() override { vdb::install_file_system(below_); }
    FaultInjection(const FaultInjection &) = delete;
    FaultInjection &operator=(const FaultInjection &) = delete;

    // The k-th operation of that kind from now (k >= 1) fails with error.
    void fail(Op op, size_t k, int error = EIO) { arm(op, k, error, false, 0); }
    // The k-th and every later operation of that kind fail with error.
    void fail_from(Op op, size_t k, int error = ENOSPC) { arm(op, k, error, true, 0); }
    // The process ends with _exit(code) at the k-th operation, before it.
    void exit_at(Op op, size_t k, int code = 86) { arm(op, k, 0, false, code); }
    // Operations of that kind seen since installation or the last reset.
    size_t count(Op op) const { return slot(op).count; }
    // Operations of that kind that were made to fail.
    size_t failed(Op op) const { return slot(op).failed; }
    // Counts to zero and every fault removed.
    void reset() {
        for (Slot &s : slots_) s = Slot{};
    }

    int64_t seek(int fd, int64_t offset, int origin) override { return below_->seek(fd, offset, origin); }
    int64_t read(int fd, void *buffer, size_t count) override {
        return pass(Op::read) ? below_->read(fd, buffer, count) : -1;
    }
    int64_t read_at(int fd, int64_t offset, void *buffer, size_t count) override {
        return pass(Op::read) ? below_->read_at(fd, offset, buffer, count) : -1;
    }
    int64_t write(int fd, const void *buffer, size_t count) override {
        return pass(Op::write) ? below_->write(fd, buffer, count) : -1;
    }
    // A positioned write counts as a write like any other.
    int64_t write_at(int fd, int64_t offset, const void *buffer, size_t count) override {
        return pass(Op::write) ? below_->write_at(fd, offset, buffer, count) : -1;
    }
    bool flush(int fd) override { return pass(Op::flush) && below_->flush(fd); }
    bool truncate(int fd, int64_t size) override { return pass(Op::truncate) && below_->truncate(fd, size); }
    bool rename(const char *from, const char *to) override {
        return pass(Op::rename) && below_->rename(from, to);
    }
    bool remove(const char *path) override { return pass(Op::remove) && below_->remove(path); }
    // The directory sync that follows every rename (file::rename).
    bool sync_directory(const char *path) override {
        return pass(Op::sync_directory) && below_->sync_directory(path);
    }
    // A failed open or create gives the platform's code for its errno: a
    // refusal (EACCES, EPERM) is a denied open, anything else (EMFILE...)
    // a failed one.
    int open(const char *path, uint16_t mode, char *resolved, size_t resolved_size) override {
        return pass(Op::open) ? below_->open(path, mode, resolved, resolved_size) : refusal();
    }
    int create(const char *path) override { return pass(Op::create) ? below_->create(path) : refusal(); }
    // A close is counted and can end the process; it never fails (a
    // descriptor is gone whatever close says).
    void close(int fd) override {
        pass(Op::close);
        below_->close(fd);
    }
    bool lock(int fd, int64_t offset, int64_t count) override {
        return pass(Op::lock) && below_->lock(fd, offset, count);
    }
    bool unlock(int fd, int64_t offset, int64_t count) override {
        return pass(Op::unlock) && below_->unlock(fd, offset, count);
    }

private:
    struct Slot {
        size_t count = 0;     // operations seen
        size_t failed = 0;    // operations failed
        size_t at = 0;        // the operation number that fails (0 = none)
        bool onward = false;  // and every one after it
        int error = 0;
        int exit_code = 0;    // _exit at `at` instead of failing
    };
    Slot &slot(Op op) { return slots_[static_cast<int>(op)]; }
    const Slot &slot(Op op) const { return slots_[static_cast<int>(op)]; }
    void arm(Op op, size_t k, int error, bool onward, int exit_code) {
        Slot &s = slot(op);
        s.at = s.count + (k ? k : 1);
        s.onward = onward;
        s.error = error;
        s.exit_code = exit_code;
    }
    // Counts the operation; false when it must fail (errno set).
    bool pass(Op op) {
        Slot &s = slot(op);
        ++s.count;
        if (!s.at || s.count < s.at || (s.count > s.at && !s.onward)) return true;
        if (s.exit_code) _exit(s.exit_code);
        ++s.failed;
        errno = s.error;
        return false;
    }

    static int refusal() { return errno == EACCES || errno == EPERM ? vdb::os::kOpenDenied : vdb::os::kOpenFailed; }
    vdb::FileSystem *below_;
    Slot slots_[static_cast<int>(Op::kCount)];
};

}  // namespace vdb::test
