// Read-only mode (VDBSETREADONLY): tables, indexes and memo files open for
// reading only, reads work, every write is refused with the write error and
// nothing on disk changes; files and directories without write permission
// can be read.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "table_fixture.h"

namespace vdbtest {
namespace {

namespace fs = std::filesystem;

// Switches read-only mode on for a scope.
struct ReadOnly {
    ReadOnly() { previous = VDBSETREADONLY(1); }
    ~ReadOnly() { VDBSETREADONLY(previous); }
    int16_t previous = 0;
};

// The access mode of every descriptor of this process open on a file in dir.
std::vector<int> access_modes_in(const std::string &dir) {
    std::vector<int> modes;
    for (const auto &e : fs::directory_iterator("/proc/self/fd")) {
        char target[PATH_MAX] = {};
        ssize_t n = readlink(e.path().c_str(), target, sizeof target - 1);
        if (n <= 0 || std::string(target).rfind(dir + "/", 0) != 0) continue;
        int fd = std::stoi(e.path().filename().string());
        int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) modes.push_back(flags & O_ACCMODE);
    }
    return modes;
}

std::map<std::string, std::vector<uint8_t>> snapshot(const std::string &dir) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto &e : fs::directory_iterator(dir)) files[e.path().filename()] = read_bytes(e.path());
    return files;
}

class ReadOnlyTest : public TableTest {
protected:
    EnvOptions options() const override {
        EnvOptions o;
        o.exclusive = 0;
        o.shared = 1;
        return o;
    }
    void SetUp() override {
        TableTest::SetUp();
        create_and_use("t.dbf", "NAME C 10 NOTE M");
        ASSERT_EQ(DBINDEXDLL(env_, path("t.ntx").c_str(), "NAME"), 0);
        append({"ALPHA"});
        ASSERT_EQ(DBSETMEMFIELDDLL(env_, 1, "first note", 10), 0);
        append({"BETA"});
        ASSERT_EQ(DBSETMEMFIELDDLL(env_, 1, "second note", 11), 0);
        ASSERT_EQ(DBCLOSEDLL(env_), 0);
    }
    void open_all() {
        ASSERT_EQ(DBUSEDLL(env_, path("t.dbf").c_str()), 0);
        ASSERT_EQ(DBUSEINDEXDLL(env_, path("t.ntx").c_str()), 0);
    }
};

TEST_F(ReadOnlyTest, ReadsWorkAndEveryWriteIsRefused) {
    const auto before = snapshot(dir_);
    {
        ReadOnly on;
        open_all();
        // Table, memo and index descriptors are all open for reading only.
        std::vector<int> modes = access_modes_in(dir_);
        EXPECT_GE(modes.size(), 2u);
        for (int m : modes) EXPECT_EQ(m, O_RDONLY);

        ASSERT_EQ(DBSEEKDLL(env_, "BETA"), 0);
        EXPECT_EQ(field(0), "BETA      ");
        EXPECT_EQ(field(1), "second note");
        ASSERT_EQ(DBGOTODLL(env_, 1), 0);
        EXPECT_EQ(field(1), "first note");

        // Before any record change is pending: memo, memo pack and indexes.
        EXPECT_EQ(DBSETMEMFIELDDLL(env_, 1, "other", 5), VDB_ERR_MEMO_WRITE);
        EXPECT_EQ(DBPACKMEMODLL(env_), VDB_ERR_MEMO_CREATE);
        EXPECT_EQ(DBREINDEXDLL(env_), VDB_ERR_INDEX_CREATE);
        open_all();
        EXPECT_EQ(DBINDEXDLL(env_, path("n.ntx").c_str(), "NAME"), VDB_ERR_INDEX_CREATE);
        open_all();
        ASSERT_EQ(DBGOTODLL(env_, 1), 0);

        // Record writes.
        struct Case {
            const char *what;
            std::function<int16_t()> write;
            int16_t code;
        };
        const Case cases[] = {
            {"changed record written back",
             [&] {
                 DBREPLACEDLL(env_, 0, "GAMMA");
                 return DBGOTODLL(env_, 2);
             },
             VDB_ERR_WRITE},
            {"append", [&] { return DBAPPENDDLL(env_); }, VDB_ERR_WRITE},
            {"delete", [&] { return DBDELETEDLL(env_, 1); }, VDB_ERR_WRITE},
            {"new table", [&] { return DBCREATEDLL(env_, path("new.dbf").c_str(), "A C 1"); },
             VDB_ERR_CREATE},
        };
        for (const Case &c : cases) {
            DBGOTODLL(env_, 1);
            EXPECT_EQ(c.write(), c.code) << c.what;
            DBRESETDLL(env_);
        }
        DBCLOSEDLL(env_);
    }
    // Nothing changed, nothing was created.
    EXPECT_EQ(snapshot(dir_), before);

    // Switched off again: the same environment writes.
    open_all();
    EXPECT_EQ(DBAPPENDDLL(env_), 0);
    EXPECT_EQ(DBREPLACEDLL(env_, 0, "GAMMA"), 0);
    EXPECT_EQ(DBCLOSEDLL(env_), 0);
    EXPECT_NE(snapshot(dir_), before);
}

// Runs check without write permission on the directory and its files: as an
// unprivileged user in a child process when the tests run as root (root
// ignores permissions). Returns "" on success, else what failed.
std::string without_write_permission(const std::string &dir, const std::function<std::string()> &check) {
    for (const auto &e : fs::directory_iterator(dir)) chmod(e.path().c_str(), 0444);
    chmod(dir.c_str(), 0555);
    std::string result;
    if (geteuid() != 0) {
        result = check();
    } else {
        int pipe_fd[2];
        if (pipe(pipe_fd) != 0) return "pipe";
        pid_t pid = fork();
        if (pid == 0) {
            close(pipe_fd[0]);
            std::string r = (setgid(65534) == 0 && setuid(65534) == 0) ? check() : "cannot drop privileges";
            (void)!write(pipe_fd[1], r.data(), r.size());
            _exit(0);
        }
        close(pipe_fd[1]);
        char buf[256];
        ssize_t n;
        while ((n = read(pipe_fd[0], buf, sizeof buf)) > 0) result.append(buf, static_cast<size_t>(n));
        close(pipe_fd[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status)) result += " (child failed)";
    }
    chmod(dir.c_str(), 0755);
    for (const auto &e : fs::directory_iterator(dir)) chmod(e.path().c_str(), 0644);
    return result;
}

TEST_F(ReadOnlyTest, FilesWithoutWritePermissionCanBeRead) {
    DBTHEENDDLL(&env_);
    const std::string table = path("t.dbf"), index = path("t.ntx");
    std::string failure = without_write_permission(dir_, [&]() -> std::string {
        VDBHANDLE env = make_env(options());
        if (!env) return "no environment";
        std::string r;
        // Without read-only mode the open asks for writing and is denied.
        if (int16_t rc = DBUSEDLL(env, table.c_str()); rc != VDB_ERR_OPEN_DENIED)
            r += "read/write open gave " + std::to_string(rc) + "; ";
        VDBSETREADONLY(1);
        if (int16_t rc = DBUSEDLL(env, table.c_str()); rc != 0) r += "open gave " + std::to_string(rc) + "; ";
        else if (int16_t rc2 = DBUSEINDEXDLL(env, index.c_str()); rc2 != 0)
            r += "index open gave " + std::to_string(rc2) + "; ";
        else {
            char buf[32] = {};
            if (DBSEEKDLL(env, "BETA") != 0) r += "seek failed; ";
            if (DBGETFIELDDLL(env, 1, buf, sizeof buf) != 11 || std::strcmp(buf, "second note") != 0)
                r += "memo read failed; ";
            if (int16_t rc3 = DBAPPENDDLL(env); rc3 != VDB_ERR_WRITE) r += "append gave " + std::to_string(rc3) + "; ";
        }
        DBTHEENDDLL(&env);
        VDBSETREADONLY(0);
        return r;
    });
    EXPECT_EQ(failure, "");
    env_ = make_env(options());
}

}  // namespace
}  // namespace vdbtest
