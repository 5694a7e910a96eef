// Files replaced by rename stay replaced after a power loss: every rename
// that commits an operation is followed by a sync of its directory. And the
// temporaries of killed operations are removed by the next export in their
// directory once no program holds them.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/fault_injection.h"
#include "table_fixture.h"

using namespace vdbtest;
using vdb::test::FaultInjection;
using vdb::test::Op;

namespace {

class DurableRename : public TableTest {
protected:
    void fill() {
        create_and_use("t.dbf", "NAME C 10 NOTE M");
        for (const char *n : {"b", "a", "c"}) append({n});
        DBDELETEDLL(env_, 1);
        ASSERT_EQ(DBINDEXDLL(env_, path("t.ntx").c_str(), "NAME"), 0);
    }
};

// Each operation that replaces files by rename syncs the directory after
// every rename, and after it (a crash at the sync finds the new file under
// the name).
TEST_F(DurableRename, EveryRenameIsFollowedByADirectorySync) {
    fill();
    struct Case {
        const char *what;
        std::function<int16_t()> run;
    } cases[] = {
        {"create", [&] { return DBCREATEDLL(env_, path("other").c_str(), "A C 3"); }},
        {"export", [&] { return DBCOPYTOTEXTDLL(env_, path("out.txt").c_str()); }},
        {"pack", [&] { return DBPACKDLL(env_); }},
        {"structure change", [&] { return DBMODIFYSTRUCTDLL(env_, "NAME C 12 NOTE M"); }},
        {"zap", [&] { return DBZAPDLL(env_); }},
    };
    for (const Case &c : cases) {
        FaultInjection faults;
        ASSERT_EQ(c.run(), 0) << c.what;
        EXPECT_GE(faults.count(Op::rename), 1u) << c.what;
        EXPECT_EQ(faults.count(Op::sync_directory), faults.count(Op::rename)) << c.what;
    }
    // The sync comes after the rename: a process ended at it leaves the
    // finished text under its name.
    ASSERT_EQ(DBUSEDLL(env_, path("t").c_str()), 0);
    append({"x"});
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    ASSERT_EQ(DBUSEDLL(env_, path("t").c_str()), 0);
    std::filesystem::remove(path("out.txt"));
    EXPECT_EXIT(
        {
            FaultInjection faults;
            faults.exit_at(Op::sync_directory, 1, 7);
            DBCOPYTOTEXTDLL(env_, path("out.txt").c_str());
            _exit(0);
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_EQ(read_bytes(path("out.txt")).size(), 12u + 2u + 1u);  // NAME C 12 since the change
}

// Sets a file's change time back, as if it were left long ago.
void age(const std::string &p) {
    timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimes(p.c_str(), times), 0);
}

// What a killed export and other operations left in the directory goes at
// the next export there, unless a program holds it, a switch journal names
// it, or it is too young to have been locked yet.
TEST_F(DurableRename, TheNextExportRemovesTemporariesNoProgramHolds) {
    create_and_use("t.dbf", "NAME C 10");
    for (int i = 0; i < 2000; ++i) append({"n" + std::to_string(i)});
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    // An export killed part way (at its rename): its partial text stays.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        VDBHANDLE e = make_env();
        DBUSEDLL(e, path("t").c_str());
        FaultInjection faults;
        faults.exit_at(Op::rename, 1, 9);
        DBCOPYTOTEXTDLL(e, path("out.txt").c_str());
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
    ASSERT_TRUE(std::filesystem::exists(path("out.txt.$$$")));
    age(path("out.txt.$$$"));
    for (const char *n : {"$T123456", "$T654321.ntx", "held.txt.$$$", "t2.$$$", "young.txt.$$$", "keep.txt"}) {
        write_file(path(n), std::string("left"));
        if (std::string(n) != "young.txt.$$$") age(path(n));
    }
    write_file(path("t2.$$J"), std::string("VDBSWITCH\nN ") + path("t2.$$$") + "\n");
    // Another program writes held.txt.$$$ (it holds its lock).
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t holder = fork();
    if (holder == 0) {
        int fd = ::open(path("held.txt.$$$").c_str(), O_RDWR);
        flock(fd, LOCK_EX);
        (void)!write(ready[1], "x", 1);
        char c;
        (void)!read(release[0], &c, 1);
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);

    ASSERT_EQ(DBUSEDLL(env_, path("t").c_str()), 0);
    ASSERT_EQ(DBCOPYTOTEXTDLL(env_, path("other.txt").c_str()), 0);
    (void)!write(release[1], "x", 1);
    waitpid(holder, &status, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);

    for (const char *gone : {"out.txt.$$$", "$T123456", "$T654321.ntx"})
        EXPECT_FALSE(std::filesystem::exists(path(gone))) << gone;
    for (const char *kept : {"held.txt.$$$", "t2.$$$", "t2.$$J", "young.txt.$$$", "keep.txt", "other.txt", "t.dbf"})
        EXPECT_TRUE(std::filesystem::exists(path(kept))) << kept;

    // A create and a pack in the directory do the same.
    for (int op = 0; op < 2; ++op) {
        write_file(path("$T999999"), std::string("left"));
        age(path("$T999999"));
        if (op == 0)
            ASSERT_EQ(DBCREATEDLL(env_, path("new").c_str(), "A C 1"), 0);
        else
            ASSERT_EQ(DBPACKDLL(env_), 0);
        EXPECT_FALSE(std::filesystem::exists(path("$T999999"))) << op;
        EXPECT_TRUE(std::filesystem::exists(path("t2.$$$"))) << op;
    }
}

}  // namespace
