// The file layer: opens with sharing modes, in-memory "@" files, byte-range
// locks and exclusive opens contended by another process, names, stamps and
// temporary files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "support/scratch_dir.h"
#include "engine/error.h"
#include "engine/file_layer.h"
#include "engine/support.h"
#include "platform/memory.h"
#include "veldadb.h"

using namespace vdb;
using vdbtest::TestEnv;

namespace {

// Helpers take bare file names and put the scratch directory in front, so tests stay inside their
// own directory and the checks read the same path that the engine was given.
class FileLayer : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with an
        // empty dir and builds paths under the root.
        ASSERT_TRUE(scratch_.ok());
        dir = scratch_.path();
    }
    std::string path(const std::string &name) const { return dir + "/" + name; }
    void write_file(const std::string &name, const std::string &bytes) const {
        vdb::test::write_file(path(name), bytes);
    }
    std::string read_file(const std::string &name) const { return vdb::test::read_file(path(name)); }
    // Opens "@name" into memory.
    int16_t open_in_memory(Environment *env, const std::string &name, MemFile &mem, int *handle) {
        // The marker has to be the first character of the whole name, so it goes before the
        // directory and not before the bare file name.
        std::string at = "@" + path(name);
        char buf[PATH_MAX];
        std::snprintf(buf, sizeof buf, "%s", at.c_str());
        return file::open(handle, env, buf, kOpenReadWrite | kShareDenyNone, 0, 0, &mem, sizeof buf);
    }

    vdb::test::ScratchDir scratch_{"vdb_files"};  // removed with the fixture
    std::string dir;
};

// Runs body in a child process that keeps what it took until the parent
// has tested; the parent's test runs between the two.
template <class ChildBody, class ParentBody>
void with_child(ChildBody child, ParentBody parent) {
    // ready carries the child's result to the parent, and done carries the parent's release back.
    // Both must exist before the fork so that the two processes share them.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child reports after its body has run, so the parent cannot test before the lock or
        // open is in place. An 'n' stops the parent at its assertion.
        char ok = child() ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        // Blocking here keeps the child alive, and with it the descriptors and locks it took,
        // while the parent runs its checks.
        char c;
        (void)!read(done[0], &c, 1);
        // _exit skips the exit handlers and the stdio buffers copied from the parent. Returning
        // instead would run the rest of the test a second time in the child.
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    parent();
    (void)!write(done[1], "x", 1);
    int status = 0;
    // Waiting for the child's end means that the kernel has closed its descriptors when this
    // function returns. Callers rely on that when they then expect the lock or the exclusive open
    // to succeed.
    waitpid(pid, &status, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

}  // namespace

TEST_F(FileLayer, CreateOpenReadWriteAndExpand) {
    std::string name = path("new.dbf");
    char buf[VDB_NAME_BUFFER];
    // Without this check a long scratch path would be cut short by snprintf, and the test would
    // open some other name.
    ASSERT_LT(name.size(), sizeof buf);
    std::snprintf(buf, sizeof buf, "%s", name.c_str());
    int16_t fd = DBSHAREOPENDLL(0, buf, VDB_OPEN_CREATE | VDB_OPEN_READWRITE | VDB_SHARE_EXCLUSIVE, nullptr, 0, 0);
    ASSERT_GE(fd, 0);
    // The export returns a 16-bit descriptor, while the write call takes a pointer to an int, so
    // the value is copied into a wider variable.
    int h = fd;
    EXPECT_EQ(file::write(&h, "hello", 5, nullptr), 5u);
    // Origin 0 counts from the start and the result is the new position. From offset 1 of the five
    // bytes four remain, so the read of 8 returns 4, and the zeroed rest of the array ends the
    // string.
    EXPECT_EQ(file::seek(h, 1, 0, nullptr), 1);
    char got[8] = {};
    EXPECT_EQ(file::read(h, got, 8, nullptr), 4u);
    EXPECT_STREQ(got, "ello");
    EXPECT_EQ(file::close(h, nullptr), 0);

    // The create bit truncates; expansion rewrites the name after the "@".
    std::string relative = "@" + name;
    std::snprintf(buf, sizeof buf, "%s", relative.c_str());
    fd = DBSHAREOPENDLL(0, buf, VDB_OPEN_CREATE | VDB_OPEN_READWRITE, nullptr, 0, 1);
    ASSERT_GE(fd, 0);
    close(fd);
    // The five bytes written by the first open are gone, which shows that the second create
    // emptied the existing file.
    EXPECT_EQ(read_file("new.dbf"), "");
    EXPECT_EQ(buf[0], '@');

    // A missing file fails; a name of another case is found.
    write_file("ORDERS.DBF", "x");
    std::string lower = path("orders.dbf");
    std::snprintf(buf, sizeof buf, "%s", lower.c_str());
    fd = DBSHAREOPENDLL(0, buf, VDB_OPEN_READ | VDB_SHARE_DENYNONE, nullptr, 0, 1);
    ASSERT_GE(fd, 0);
    close(fd);
    // The buffer is rewritten in place with the spelling found on disk, so a caller that keeps the
    // name holds one that matches the directory entry.
    EXPECT_EQ(std::string(buf), path("ORDERS.DBF"));
    std::string missing = path("missing.dbf");
    std::snprintf(buf, sizeof buf, "%s", missing.c_str());
    EXPECT_LT(DBSHAREOPENDLL(0, buf, VDB_OPEN_READ, nullptr, 0, 0), 0);
    int out = 0;
    // The inner open returns an error code and hands the descriptor back through its first
    // argument, unlike the export above, which signals failure by a negative descriptor.
    EXPECT_EQ(file::open(&out, nullptr, buf, kOpenRead, 0, 0, nullptr, sizeof buf), VDB_ERR_OPEN);
}

TEST_F(FileLayer, ExpansionNeverOverrunsTheNameBuffer) {
    // A relative name whose absolute form needs more than the host's 64
    // bytes stays as given.
    std::string sub(40, 'd');
    // The relative name has 40 + 6 = 46 characters and fits in 64 bytes with its terminator.
    // Directory and slash come on top, so the absolute form no longer fits once the directory has
    // 17 characters or more.
    ASSERT_EQ(mkdir(path(sub).c_str(), 0755), 0);
    write_file(sub + "/f.dbf", "x");
    char cwd[PATH_MAX];
    // The working directory belongs to the whole process. It is saved here and put back at the
    // end, because later tests would otherwise run in a directory that the fixture removes.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // The eight extra bytes are a guard filled with '#'. The byte just past the name buffer must
    // still hold it after the call.
    char buf[VDB_NAME_BUFFER + 8];
    std::memset(buf, '#', sizeof buf);
    std::snprintf(buf, VDB_NAME_BUFFER, "%s/f.dbf", sub.c_str());
    int16_t fd = DBSHAREOPENDLL(0, buf, VDB_OPEN_READ, nullptr, 0, 1);
    // A non-fatal check is used between the two directory changes, so that a failure still reaches
    // the line that restores the old directory.
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    EXPECT_EQ(std::string(buf), sub + "/f.dbf");
    EXPECT_EQ(buf[VDB_NAME_BUFFER], '#');
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(FileLayer, BadNamesAreRefused) {
    std::string longer(PATH_MAX + 10, 'a');
    EXPECT_LT(DBSHAREOPENDLL(0, &longer[0], VDB_OPEN_CREATE | VDB_OPEN_READWRITE, nullptr, 0, 0), 0);
    EXPECT_EQ(DBSHAREOPENDLL(0, nullptr, 0, nullptr, 0, 0), -1);
    write_file("a.dbf", "x");
    EXPECT_EQ(_LRENAME(path("a.dbf").c_str(), longer.c_str()), -1);
    EXPECT_EQ(_LRENAME(nullptr, "b"), -1);
    EXPECT_EQ(_LDELETE(longer.c_str()), -1);
    EXPECT_EQ(_LDELETE(nullptr), -1);
    // With the marker skipped nothing is left to name a file, so this is refused like a null name.
    EXPECT_EQ(_LDELETE("@"), -1);
    EXPECT_EQ(read_file("a.dbf"), "x");
}

TEST_F(FileLayer, RenameAndDeleteSkipTheAt) {
    write_file("x.dbf", "data");
    EXPECT_EQ(_LRENAME(("@" + path("x.dbf")).c_str(), ("@" + path("y.dbf")).c_str()), 0);
    EXPECT_EQ(read_file("y.dbf"), "data");
    EXPECT_EQ(_LDELETE(("@" + path("y.dbf")).c_str()), 0);
    EXPECT_NE(access(path("y.dbf").c_str(), F_OK), 0);
    EXPECT_EQ(_LDELETE(path("y.dbf").c_str()), -1);
}

TEST_F(FileLayer, InMemoryFileWritesBackOnlyWhenChanged) {
    TestEnv t;
    write_file("x.dbf", "0123456789");
    MemFile mem;
    int h = 0;
    ASSERT_EQ(open_in_memory(t.env(), "x.dbf", mem, &h), 0);
    // The contents live in mem and no descriptor is handed out, so later calls on this file have
    // to pass mem along with the handle.
    EXPECT_EQ(h, -1);
    ASSERT_TRUE(mem.in_memory());
    EXPECT_EQ(mem.size, 10u);
    // Other programs see the old contents until the close.
    write_file("x.dbf", "changed on disk");
    char got[4] = {};
    EXPECT_EQ(file::read(h, got, 3, &mem), 3u);
    EXPECT_STREQ(got, "012");
    EXPECT_EQ(file::close(h, &mem), 0);
    EXPECT_EQ(read_file("x.dbf"), "changed on disk");  // untouched: nothing was written
    EXPECT_FALSE(mem.in_memory());

    write_file("x.dbf", "0123456789");
    ASSERT_EQ(open_in_memory(t.env(), "x.dbf", mem, &h), 0);
    // Offset 2 from the start puts "AB" over the third and fourth bytes, which turns 0123456789
    // into 01AB456789 at the same length.
    file::seek(h, 2, 0, &mem);
    EXPECT_EQ(file::write(&h, "AB", 2, &mem), 2u);
    // Origin 2 counts from the end, so a distance of 0 returns the current size. The same call
    // below reads the size after the truncation.
    EXPECT_EQ(file::seek(h, 0, 2, &mem), 10);
    EXPECT_EQ(file::read(h, got, 3, &mem), 0u);  // at the end
    EXPECT_EQ(file::close(h, &mem), 0);
    EXPECT_EQ(read_file("x.dbf"), "01AB456789");

    // A file made shorter in memory is as short on disk after the close.
    ASSERT_EQ(open_in_memory(t.env(), "x.dbf", mem, &h), 0);
    // Cutting the file counts as a change. The close must also shorten the disk file, or the old
    // tail 456789 would remain after "01AB".
    EXPECT_EQ(file::truncate(h, 4, &mem), 0);
    EXPECT_EQ(file::seek(h, 0, 2, &mem), 4);
    EXPECT_EQ(file::close(h, &mem), 0);
    EXPECT_EQ(read_file("x.dbf"), "01AB");
}

TEST_F(FileLayer, InMemoryGrowthAndGaps) {
    TestEnv t;
    write_file("empty.dbf", "");
    MemFile mem;
    int h = 0;
    ASSERT_EQ(open_in_memory(t.env(), "empty.dbf", mem, &h), 0);
    EXPECT_EQ(mem.allocated, 64u * 1024u);  // an empty file starts with one growth step
    // Growth is counted in units of 1024 bytes: 64 here matches the 65536 bytes allocated above,
    // and a setting of 2 gives 2048 further down.
    EXPECT_EQ(mem.growth, 64);
    // A write that ends exactly at the allocated end still grows the block.
    std::string block(64 * 1024, 'z');
    EXPECT_EQ(file::large_write(&h, block.data(), static_cast<uint32_t>(block.size()), &mem), block.size());
    EXPECT_EQ(mem.allocated, 128u * 1024u);
    // A write past the end leaves zeros in the gap.
    file::seek(h, 100, 1, &mem);
    EXPECT_EQ(file::write(&h, "E", 1, &mem), 1u);
    // The seek moves the position to 65536 + 100 = 65636. The single byte written there makes the
    // size 65637, that is 64 KB plus 101.
    EXPECT_EQ(mem.size, 64u * 1024u + 101u);
    // A write larger than a growth step grows by what it needs.
    std::string big(200 * 1024, 'b');
    // 65637 + 204800 = 270437 bytes are needed, far more than one further step of 65536 could add
    // to the block.
    EXPECT_EQ(file::large_write(&h, big.data(), static_cast<uint32_t>(big.size()), &mem), big.size());
    EXPECT_GE(mem.allocated, mem.size);
    EXPECT_EQ(file::close(h, &mem), 0);
    std::string disk = read_file("empty.dbf");
    ASSERT_EQ(disk.size(), 64u * 1024u + 101u + big.size());
    EXPECT_EQ(disk.substr(64 * 1024, 101), std::string(100, '\0') + "E");

    // The growth setting is taken at open.
    DBSETDLL(t.handle, VDB_SET_MEMORY_FILE_GROWTH, 2);
    write_file("small.dbf", "");
    ASSERT_EQ(open_in_memory(t.env(), "small.dbf", mem, &h), 0);
    EXPECT_EQ(mem.allocated, 2048u);
    file::close(h, &mem);
}

TEST_F(FileLayer, InMemoryFailurePaths) {
    TestEnv t;
    MemFile mem;
    int h = 0;
    // A failed open must leave mem unused, because the same object serves the next opens in this
    // test.
    EXPECT_EQ(open_in_memory(t.env(), "none.dbf", mem, &h), VDB_ERR_OPEN);
    EXPECT_FALSE(mem.in_memory());
    // A disk file that is gone at close: 37 with %D, the data is lost, the
    // descriptor is freed anyway.
    write_file("gone.dbf", "abc");
    ASSERT_EQ(open_in_memory(t.env(), "gone.dbf", mem, &h), 0);
    // This write marks the contents as changed. Without it the close would have nothing to put
    // back and would not notice the missing file.
    file::write(&h, "x", 1, &mem);
    ASSERT_EQ(unlink(path("gone.dbf").c_str()), 0);
    EXPECT_EQ(file::close(h, &mem), -1);
    EXPECT_FALSE(mem.in_memory());
    EXPECT_STREQ(error_context().file_name, path("gone.dbf").c_str());
    // A file larger than the memory budget cannot be loaded: 47.
    int sparse = ::open(path("huge.dbf").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(sparse, 0);
    // Extending the file by ftruncate gives it a size one byte over the budget without writing
    // that many bytes to disk.
    ASSERT_EQ(ftruncate(sparse, static_cast<off_t>(mem::kMemoryBudget) + 1), 0);
    ::close(sparse);
    // The handle is reset to 0 so that the -1 checked below must come from the failing open.
    h = 0;
    EXPECT_EQ(open_in_memory(t.env(), "huge.dbf", mem, &h), VDB_ERR_NO_MEMORY);
    EXPECT_EQ(h, -1);
    EXPECT_FALSE(mem.in_memory());
    // Without a descriptor or with the create bit the file stays on disk.
    write_file("disk.dbf", "abc");
    char name[PATH_MAX];
    std::snprintf(name, sizeof name, "@%s", path("disk.dbf").c_str());
    EXPECT_EQ(file::open(&h, t.env(), name, kOpenReadWrite, 0, 0, nullptr, sizeof name), 0);
    EXPECT_GE(h, 0);
    file::close(h, nullptr);
}

TEST_F(FileLayer, LargeTransfersCrossPieces) {
    std::string name = path("large.bin");
    char buf[PATH_MAX];
    std::snprintf(buf, sizeof buf, "%s", name.c_str());
    int h = file::dbshareopen(nullptr, buf, kOpenCreate | kOpenReadWrite, 0, 0, sizeof buf);
    ASSERT_GE(h, 0);
    std::string data(100000, 0);
    // The values change from byte to byte, so a byte lost or doubled where two pieces meet shifts
    // what follows and the comparison fails.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    EXPECT_EQ(file::large_write(&h, data.data(), 100000, nullptr), 100000u);
    file::seek(h, 0, 0, nullptr);
    std::string back(120000, 0);
    // The request is 20000 bytes larger than the file, so the count returned must be what was
    // there and not what was asked for.
    EXPECT_EQ(file::large_read(h, back.data(), 120000, nullptr), 100000u);  // stops at the end
    EXPECT_EQ(back.substr(0, 100000), data);
    file::close(h, nullptr);
}

TEST_F(FileLayer, CreatingAFileThatIsOpenLeavesItsBytes) {
    // Truncating a file another open is using would destroy data it relies
    // on; the create fails as a sharing violation instead, whatever sharing
    // mode the other open took.
    write_file("busy.ntx", "precious");
    for (uint16_t share : {kShareDenyNone, kShareExclusive}) {
        char buf[PATH_MAX];
        std::snprintf(buf, sizeof buf, "%s", path("busy.ntx").c_str());
        int holder = file::dbshareopen(nullptr, buf, kOpenReadWrite | share, 0, 0, sizeof buf);
        ASSERT_GE(holder, 0);
        // The holder has to stay open during this attempt. Its bytes are compared after it is
        // closed, once for a shared and once for an exclusive holder.
        EXPECT_LT(file::dbshareopen(nullptr, buf, kOpenCreate | kOpenReadWrite | kShareExclusive, 0, 0, sizeof buf), 0);
        file::close(holder, nullptr);
        EXPECT_EQ(read_file("busy.ntx"), "precious") << share;
    }
    char buf[PATH_MAX];
    std::snprintf(buf, sizeof buf, "%s", path("busy.ntx").c_str());
    // The same create succeeds once no holder is left, which ties the refusals above to the other
    // open and not to the name or the flags.
    int fresh = file::dbshareopen(nullptr, buf, kOpenCreate | kOpenReadWrite | kShareExclusive, 0, 0, sizeof buf);
    ASSERT_GE(fresh, 0);
    file::close(fresh, nullptr);
    EXPECT_EQ(read_file("busy.ntx"), "");
}

TEST_F(FileLayer, ByteLocksAreContendedBetweenProcesses) {
    write_file("t.dbf", "table");
    std::string name = path("t.dbf");
    char buf[PATH_MAX];
    std::snprintf(buf, sizeof buf, "%s", name.c_str());
    int mine = file::dbshareopen(nullptr, buf, kOpenReadWrite | kShareDenyNone, 0, 0, sizeof buf);
    ASSERT_GE(mine, 0);
    with_child(
        [&] {
            // The child makes an open of its own instead of using the inherited descriptor, since
            // a lock belongs to an open: further down, two opens contend even within one process.
            int fd = file::dbshareopen(nullptr, buf, kOpenReadWrite | kShareDenyNone, 0, 0, sizeof buf);
            // The two numbers are the first and last byte, both included, so one byte is locked.
            // That is why the parent can still take the byte at +6.
            return fd >= 0 && file::lock_range(fd, kLockBase + 5, kLockBase + 5, nullptr) == 0;
        },
        [&] {
            EXPECT_NE(file::lock_range(mine, kLockBase + 5, kLockBase + 5, nullptr), 0);  // at once
            EXPECT_EQ(file::lock_range(mine, kLockBase + 6, kLockBase + 6, nullptr), 0);
            EXPECT_EQ(file::unlock_range(mine, kLockBase + 6, kLockBase + 6, nullptr), 0);
            // An in-memory file never locks, so it always succeeds.
            MemFile mem;
            // A non-zero block is enough to make mem count as in memory. The handle of -1 shows
            // that the descriptor is not used in that case.
            mem.block = 1;
            EXPECT_EQ(file::lock_range(-1, kLockBase + 5, kLockBase + 5, &mem), 0);
        });
    // The lock went with the other process.
    EXPECT_EQ(file::lock_range(mine, kLockBase + 5, kLockBase + 5, nullptr), 0);
    // Two opens in one process contend too.
    int second = file::dbshareopen(nullptr, buf, kOpenReadWrite | kShareDenyNone, 0, 0, sizeof buf);
    // The first descriptor still holds this byte from the check above, so the second open must be
    // turned away.
    EXPECT_NE(file::lock_range(second, kLockBase + 5, kLockBase + 5, nullptr), 0);
    file::close(second, nullptr);
    file::close(mine, nullptr);
}

TEST_F(FileLayer, ExclusiveOpensAreContendedBetweenProcesses) {
    write_file("t.dbf", "table");
    std::string name = path("t.dbf");
    char buf[PATH_MAX];
    std::snprintf(buf, sizeof buf, "%s", name.c_str());
    with_child([&] { return file::dbshareopen(nullptr, buf, kOpenReadWrite | kShareExclusive, 0, 0, sizeof buf) >= 0; },
               [&] {
                   // The holder's exclusive mode decides the outcome: even an open that would deny
                   // nothing to others is refused.
                   for (uint16_t share : {kShareExclusive, kShareDenyNone, kShareCompat}) {
                       int out = 0;
                       EXPECT_EQ(file::open(&out, nullptr, buf, kOpenReadWrite | share, 0, 0, nullptr, sizeof buf), VDB_ERR_OPEN);
                       // A missing file gives the same return code, so the value left in the
                       // handle is what tells a caller that the open was denied by sharing.
                       EXPECT_EQ(out, file::kOpenDenied) << share;
                   }
               });
    int fd = file::dbshareopen(nullptr, buf, kOpenReadWrite | kShareExclusive, 0, 0, sizeof buf);
    EXPECT_GE(fd, 0);
    file::close(fd, nullptr);
}

TEST_F(FileLayer, EnsureOpenReopensAndStamps) {
    TestEnv t(4);
    write_file("s.dbf", "x");
    vdb::WorkArea *a = t.fake_area(0);
    std::snprintf(a->table_file_name, sizeof a->table_file_name, "%s", path("s.dbf").c_str());
    a->open_mode = kShareDenyNone;
    // The area starts without an open file, so this call opens it by its stored name and mode and
    // stamps it with the clock.
    EXPECT_EQ(file::ensure_open_table(*t.env(), *a), 0);
    EXPECT_GE(a->table_file.handle, 0);
    uint16_t stamp = a->table_file_stamp;
    EXPECT_EQ(stamp, t.env()->file_clock);
    EXPECT_EQ(file::ensure_open_table(*t.env(), *a), 0);
    EXPECT_EQ(a->table_file_stamp, stamp);  // already current
    file::close(a->table_file.handle, nullptr);
    // The descriptor was closed directly, so the field is set back to -1; otherwise the area would
    // go on naming a closed descriptor.
    a->table_file.handle = -1;

    // When the clock wraps, every stamp is renumbered from 1 in its order.
    vdb::WorkArea *b = t.fake_area(1);
    vdb::WorkArea *c = t.fake_area(2);
    a->table_file_stamp = 0xFFF0;
    b->table_file_stamp = 0x0005;
    c->table_file_stamp = 0xFFFF;
    t.env()->file_clock = 0xFFFF;
    b->table_file.handle = 99;  // treated as open: only stamped
    // Stamp 5 is not current and the clock stands at its 16-bit maximum, so a new stamp forces the
    // renumbering. In ascending order 0x0005, 0xFFF0 and 0xFFFF become 1, 2 and 3; then b, just
    // used, takes the next value, 4.
    EXPECT_EQ(file::ensure_open(*t.env(), b->table_file.handle, b->table_file_name, 0, b->table_file_stamp, nullptr, 0), 0);
    EXPECT_EQ(a->table_file_stamp, 2);
    EXPECT_EQ(c->table_file_stamp, 3);
    EXPECT_EQ(b->table_file_stamp, 4);
    EXPECT_EQ(t.env()->file_clock, 4);
    // 99 was never opened by this test, so it is taken out again before anything treats it as a
    // real descriptor.
    b->table_file.handle = -1;

    // A missing file: 56 with %D.
    std::snprintf(c->table_file_name, sizeof c->table_file_name, "%s", path("nope.dbf").c_str());
    EXPECT_EQ(file::ensure_open_table(*t.env(), *c), VDB_ERR_OPEN);
    EXPECT_STREQ(error_context().file_name, path("nope.dbf").c_str());
}

TEST_F(FileLayer, TemporaryNamesAreUniqueBesideTheFile) {
    char first[PATH_MAX], second[PATH_MAX];
    std::string near = path("orders.ntx");
    // The given name supplies the directory; its own file name does not appear in the result.
    ASSERT_EQ(file::make_temp_name(near.c_str(), first, sizeof first), 0);
    ASSERT_EQ(file::make_temp_name(near.c_str(), second, sizeof second), 0);
    EXPECT_STRNE(first, second);
    for (const char *n : {first, second}) {
        EXPECT_EQ(std::string(n).rfind(dir + "/$T", 0), 0u) << n;
        // The nine characters are the slash and an eight-character name that begins with "$T".
        EXPECT_EQ(std::strlen(n), dir.size() + 9);
        // The file already exists when the call returns, so the name is taken on disk and not just
        // made up.
        EXPECT_EQ(access(n, F_OK), 0);
    }
}

TEST(FileNames, PackTemporaryName) {
    struct Case {
        const char *table;
        const char *temp;
    } cases[] = {
        {"/data/orders.dbf", "/data/orders.$$$"},
        {"/data/orders", "/data/orders.$$$"},
        {"/data.v2/orders", "/data.v2/orders.$$$"},     // a dot in a directory is not an extension
        {"C:\\DATA.OLD\\ORDERS", "C:\\DATA.OLD\\ORDERS.$$$"},
        {"a.b.dbf", "a.b.$$$"},
    };
    // The part from the last dot on is replaced, provided that dot comes after the last separator.
    // Slash and backslash both count as separators, so DATA.OLD keeps its dot.
    for (const Case &c : cases) {
        char out[64];
        ASSERT_TRUE(file::pack_temp_name(c.table, out, sizeof out)) << c.table;
        EXPECT_STREQ(out, c.temp);
    }
    // "orders.$$$" needs 11 bytes with its terminator and is refused, while "ord.$$$" needs
    // exactly 8 and fills the buffer.
    char small[8];
    EXPECT_FALSE(file::pack_temp_name("orders.dbf", small, sizeof small));
    EXPECT_TRUE(file::pack_temp_name("ord.dbf", small, sizeof small));
    EXPECT_STREQ(small, "ord.$$$");
}

TEST_F(FileLayer, OpenForReadingFallsBackToTheModuleDirectory) {
    write_file("inc.prg", "x");
    int h = -1;
    EXPECT_EQ(file::open_for_reading(path("inc.prg").c_str(), &h, nullptr), 0);
    EXPECT_GE(h, 0);
    file::close(h, nullptr);
    EXPECT_EQ(file::open_for_reading("no_such_include_file.prg", &h, nullptr), VDB_ERR_OPEN);
    // The variable still held the number of the descriptor closed above. A failed open overwrites
    // it with -1, so a caller cannot go on using an old one.
    EXPECT_EQ(h, -1);
    EXPECT_EQ(file::open_for_reading(nullptr, &h, nullptr), VDB_ERR_OPEN);
}
