// Record and header locks between real processes sharing one table.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "platform/lock_wait.h"
#include "table_fixture.h"

using namespace vdbtest;

namespace {

EnvOptions shared_options() {
    EnvOptions o;
    o.exclusive = 0;
    o.shared = 1;
    return o;
}

// A pipe pair that lets two processes wait for each other.
struct Signal {
    int fd[2] = {-1, -1};
    Signal() { EXPECT_EQ(pipe(fd), 0); }
    ~Signal() {
        close(fd[0]);
        close(fd[1]);
    }
    void post() { (void)!write(fd[1], "x", 1); }
    void wait() {
        char c;
        (void)!read(fd[0], &c, 1);
    }
};

class LockTest : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        create_and_use("shared.dbf", "ID C 8 N N 6");
        for (const char *v : {"one", "two", "three"}) append({v, "0"});
        ASSERT_EQ(DBCLOSEDLL(env_), 0);
        DBTHEENDDLL(&env_);
        env_ = make_env(shared_options());
        ASSERT_EQ(DBUSEDLL(env_, path("shared").c_str()), 0);
    }

    // Runs body in a child process with its own shared environment on the
    // table; the child's exit status is DBUSEDLL's error or body's result.
    template <class Body>
    pid_t spawn(Body body) {
        pid_t pid = fork();
        if (pid == 0) {
            VDBHANDLE e = make_env(shared_options());
            int rc = DBUSEDLL(e, path("shared").c_str());
            if (rc == 0) rc = body(e);
            DBTHEENDDLL(&e);
            _exit(rc);
        }
        return pid;
    }
    static int finish(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
    }
};

TEST_F(LockTest, RecordLockedByAnotherProgramGives42) {
    Signal locked, release, released;
    pid_t child = spawn([&](VDBHANDLE e) {
        if (DBGOTODLL(e, 2) != 0 || DBLOCKDLL(e) != 0) return 1;
        locked.post();
        release.wait();
        if (DBUNLOCKDLL(e) != 0) return 2;
        released.post();
        return 0;
    });
    locked.wait();
    ASSERT_EQ(DBGOTODLL(env_, 2), 0);
    EXPECT_EQ(DBLOCKDLL(env_), VDB_ERR_RECORD_LOCKED);
    EXPECT_EQ(DBGETRESULTDLL(env_), VDB_ERR_RECORD_LOCKED);
    EXPECT_EQ(DBRECNODLL(env_), 2);
    // Other records are free, and one program may hold several locks.
    ASSERT_EQ(DBGOTODLL(env_, 1), 0);
    EXPECT_EQ(DBLOCKDLL(env_), 0);
    ASSERT_EQ(DBGOTODLL(env_, 3), 0);
    EXPECT_EQ(DBLOCKDLL(env_), 0);
    release.post();
    released.wait();
    ASSERT_EQ(DBGOTODLL(env_, 2), 0);
    EXPECT_EQ(DBLOCKDLL(env_), 0);
    EXPECT_EQ(finish(child), 0);
}

TEST_F(LockTest, LockTakesARecordAppendedByAnotherProgram) {
    pid_t appender = spawn([](VDBHANDLE e) {
        return DBAPPENDDLL(e) == 0 && DBREPLACEDLL(e, 0, "four") == 0 ? 0 : 1;
    });
    ASSERT_EQ(finish(appender), 0);
    // This area's count still says 3, but the record is in the file.
    ASSERT_EQ(DBGOTODLL(env_, 4), 0);
    EXPECT_EQ(DBLOCKDLL(env_), 0);
    EXPECT_EQ(field(0), "four    ");
    pid_t other = spawn([](VDBHANDLE e) { return DBGOTODLL(e, 4) == 0 ? DBLOCKDLL(e) : 1; });
    EXPECT_EQ(finish(other), VDB_ERR_RECORD_LOCKED);
}

TEST_F(LockTest, LockRereadsWhatTheOtherProgramWrote) {
    ASSERT_EQ(DBGOTODLL(env_, 1), 0);
    EXPECT_EQ(field(0), "one     ");
    pid_t child = spawn([](VDBHANDLE e) {
        if (DBGOTODLL(e, 1) != 0 || DBLOCKDLL(e) != 0) return 1;
        if (DBREPLACEDLL(e, 0, "changed") != 0) return 2;  // written at once in shared mode
        return DBUNLOCKDLL(e) == 0 ? 0 : 3;
    });
    ASSERT_EQ(finish(child), 0);
    EXPECT_EQ(field(0), "one     ");
    ASSERT_EQ(DBLOCKDLL(env_), 0);
    EXPECT_EQ(field(0), "changed ");
    EXPECT_EQ(DBUNLOCKDLL(env_), 0);
}

TEST_F(LockTest, AppendsFromTwoProcessesGetDistinctNumbers) {
    constexpr int kEach = 40;
    Signal go;
    auto appender = [&](VDBHANDLE e, const char *id) {
        for (int i = 0; i < kEach; ++i) {
            if (DBAPPENDDLL(e) != 0) return 1;
            std::string n = std::to_string(DBRECNODLL(e));
            if (DBREPLACEDLL(e, 0, id) != 0 || DBREPLACEDLL(e, 1, n.c_str()) != 0) return 2;
        }
        return DBCLOSEDLL(e) == 0 ? 0 : 3;
    };
    pid_t child = spawn([&](VDBHANDLE e) {
        go.wait();
        return appender(e, "child");
    });
    go.post();
    EXPECT_EQ(appender(env_, "parent"), 0);
    ASSERT_EQ(finish(child), 0);

    ASSERT_EQ(DBUSEDLL(env_, path("shared").c_str()), 0);
    EXPECT_EQ(DBRECCOUNTDLL(env_), 3 + 2 * kEach);
    std::multiset<std::string> owners;
    for (int32_t r = 4; r <= 3 + 2 * kEach; ++r) {
        ASSERT_EQ(DBGOTODLL(env_, r), 0);
        EXPECT_EQ(std::stoi(field(1)), r);  // each writer saw the number it wrote at
        owners.insert(field(0));
    }
    EXPECT_EQ(owners.count("child   "), static_cast<size_t>(kEach));
    EXPECT_EQ(owners.count("parent  "), static_cast<size_t>(kEach));
}

int g_lock_messages = 0;
int g_release_fd = -1;

int16_t count_message(void *, uint16_t, const char *text, const char *, uint16_t) {
    if (std::strstr(text, "shared.dbf") && ++g_lock_messages == 3) (void)!write(g_release_fd, "x", 1);
    return 1;
}

TEST_F(LockTest, WaitingForTheHeaderShowsTheEndlessLockMessage) {
    Signal held, release;
    pid_t child = fork();
    if (child == 0) {
        // Another program holds the header lock byte.
        int fd = open(path("shared.dbf").c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 1000000000;
        fl.l_len = 1;
        if (fcntl(fd, F_OFD_SETLK, &fl) != 0) _exit(1);
        held.post();
        release.wait();
        _exit(0);
    }
    held.wait();
    g_lock_messages = 0;
    g_release_fd = release.fd[1];
    VDBUI ui{};
    ui.message_box = count_message;
    VDBSETUI(&ui);
    DBSETDLL(env_, VDB_SET_SHOW_ERRORS, 1);  // show errors
    // A short wait limit: one message per wait that passes without the lock.
    uint32_t limit = vdb::os::set_lock_wait_limit_ms(50);
    EXPECT_EQ(DBAPPENDDLL(env_), 0);
    vdb::os::set_lock_wait_limit_ms(limit);
    VDBSETUI(nullptr);
    EXPECT_GE(g_lock_messages, 3);
    EXPECT_EQ(DBRECNODLL(env_), 4);
    EXPECT_EQ(finish(child), 0);
}

TEST_F(LockTest, LocksOutsideSharedModeAndAtTheEnd) {
    ASSERT_EQ(DBGOTODLL(env_, 3), 0);
    ASSERT_EQ(DBSKIPDLL(env_, 1), 0);
    EXPECT_EQ(DBLOCKDLL(env_), 0);  // no current record: nothing to lock
    DBCLOSEDLL(env_);
    DBTHEENDDLL(&env_);
    env_ = make_env();  // exclusive
    ASSERT_EQ(DBUSEDLL(env_, path("shared").c_str()), 0);
    EXPECT_EQ(DBLOCKDLL(env_), 0);
    EXPECT_EQ(DBUNLOCKDLL(env_), 0);
    // Exclusive use keeps other programs out of the file: a sharing violation.
    pid_t child = spawn([](VDBHANDLE) { return 0; });
    EXPECT_EQ(finish(child), VDB_ERR_OPEN_DENIED);
    // Creating a table under that name from another program is refused the
    // same way and leaves the records where they are.
    std::string name = path("shared");
    pid_t creator = fork();
    if (creator == 0) {
        VDBHANDLE e = make_env(shared_options());
        int rc = DBCREATEDLL(e, name.c_str(), "X C 1");
        DBTHEENDDLL(&e);
        _exit(rc);
    }
    EXPECT_EQ(finish(creator), VDB_ERR_OPEN_DENIED);
    EXPECT_EQ(DBRECCOUNTDLL(env_), 3);
    ASSERT_EQ(DBGOTODLL(env_, 3), 0);
    char id[9] = {0};
    DBGETFIELDDLL(env_, 0, id, sizeof id);
    EXPECT_STREQ(id, "three   ");
}

// In shared mode the table is open without denying others; creating a file
// under its name must still leave its records alone.
TEST_F(LockTest, CreatingOverTheOpenTableKeepsItsRecords) {
    std::vector<uint8_t> before = read_bytes(path("shared.dbf"));
    EXPECT_EQ(DBCREATEDLL(env_, path("shared").c_str(), "X C 1"), VDB_ERR_OPEN_DENIED);
    EXPECT_EQ(DBCOPYSTRUCTDLL(env_, path("shared").c_str()), VDB_ERR_CREATE);
    EXPECT_EQ(read_bytes(path("shared.dbf")), before);
    EXPECT_EQ(DBRECCOUNTDLL(env_), 3);
    // Another name is created as usual.
    EXPECT_EQ(DBCOPYSTRUCTDLL(env_, path("copy").c_str()), 0);
}

}  // namespace
