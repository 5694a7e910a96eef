// The record count follows the file: records another program wrote past
// the header's count (an append not yet counted, or one whose program was
// killed) are counted by every opener and never cut off; a shared append
// leaves the new record pending so that what the host writes into buffer A
// reaches the file.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "table_fixture.h"

using namespace vdbtest;

namespace {

EnvOptions shared_options() {
    EnvOptions o;
    o.exclusive = 0;
    o.shared = 1;
    return o;
}

class SharedCount : public TableTest {
protected:
    // A table of one record; its header counts 1.
    void make_table() {
        create_and_use("t.dbf", "NAME C 10 N N 4");
        append({"first", "1"});
        ASSERT_EQ(DBCLOSEDLL(env_), 0);
    }
    uint16_t header_length() { return le16(read_bytes(path("t.dbf")), 8); }
    uint16_t record_length() { return le16(read_bytes(path("t.dbf")), 10); }
    uint32_t header_count() { return le32(read_bytes(path("t.dbf")), 4); }

    // Writes record bytes past the header's count, as another program does
    // between writing its new record and counting it.
    void write_uncounted(const char *name) {
        std::vector<uint8_t> dbf = read_bytes(path("t.dbf"));
        const size_t end = header_length() + static_cast<size_t>(le32(dbf, 4)) * record_length();
        dbf.resize(std::max(dbf.size(), end));
        // Past the counted ones and any uncounted ones already there.
        size_t at = header_length();
        while (at + record_length() <= dbf.size() && dbf[at] != 0x1A) at += record_length();
        dbf.resize(at);
        std::string rec = std::string(" ") + name;
        rec.resize(1 + 10, ' ');
        rec += "   9";
        dbf.insert(dbf.end(), rec.begin(), rec.end());
        write_file(path("t.dbf"), dbf);
    }

    void reopen(EnvOptions o) {
        DBTHEENDDLL(&env_);
        env_ = make_env(o);
        ASSERT_NE(env_, 0u);
    }
};

// The reproduction: record 2 written after record 1, the header still says
// 1. Opening it shared counts it and leaves the file whole; so does an
// exclusive open, which then writes the true count into the header.
TEST_F(SharedCount, RecordsPastTheHeaderCountAreCountedByEveryOpener) {
    make_table();
    write_uncounted("second");
    const size_t size = read_bytes(path("t.dbf")).size();
    ASSERT_EQ(header_count(), 1u);

    reopen(shared_options());
    ASSERT_EQ(DBUSEDLL(env_, path("t").c_str()), 0);
    EXPECT_EQ(DBRECCOUNTDLL(env_), 2);
    ASSERT_EQ(DBGOTODLL(env_, 2), 0);
    EXPECT_EQ(field(0), "second    ");
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    EXPECT_EQ(read_bytes(path("t.dbf")).size(), size);  // never cut

    // Another program's record arrives while this one has the table open.
    ASSERT_EQ(DBUSEDLL(env_, path("t").c_str()), 0);
    write_uncounted("third");
    EXPECT_EQ(DBRECCOUNTDLL(env_), 3);
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    EXPECT_EQ(read_bytes(path("t.dbf")).size(), size + record_length());

    reopen({});
    ASSERT_EQ(DBUSEDLL(env_, path("t").c_str()), 0);
    EXPECT_EQ(DBRECCOUNTDLL(env_), 3);
    ASSERT_EQ(DBGOTODLL(env_, 3), 0);
    EXPECT_EQ(field(0), "third     ");
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    EXPECT_EQ(header_count(), 3u);  // the exclusive close counts them
    EXPECT_EQ(read_bytes(path("t.dbf")).size(), size + record_length());
}

// A partial record at the end is no record, and is not cut either: the
// next append writes over it.
TEST_F(SharedCount, APartialRecordIsNotCountedAndTheNextAppendTakesItsPlace) {
    make_table();
    {
        std::vector<uint8_t> dbf = read_bytes(path("t.dbf"));
        dbf.resize(header_length() + record_length());
        dbf.insert(dbf.end(), {' ', 'h', 'a', 'l'});
        write_file(path("t.dbf"), dbf);
    }
    for (EnvOptions o : {shared_options(), EnvOptions{}}) {
        reopen(o);
        ASSERT_EQ(DBUSEDLL(env_, path("t").c_str()), 0);
        EXPECT_EQ(DBRECCOUNTDLL(env_), 1);
        ASSERT_EQ(DBCLOSEDLL(env_), 0);
    }
    reopen(shared_options());
    ASSERT_EQ(DBUSEDLL(env_, path("t").c_str()), 0);
    append({"whole", "2"});
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    EXPECT_EQ(read_bytes(path("t.dbf")).size(), header_length() + 2u * record_length());
    EXPECT_EQ(header_count(), 2u);
}

// A shared append reserves a blank record (written and counted at once) and
// leaves it pending: what the host writes into buffer A through its address
// reaches the file at the unlock, and the index holds the new key in place
// of the blank one, once.
TEST_F(SharedCount, ASharedAppendLeavesTheRecordPendingForTheHost) {
    make_table();
    ASSERT_EQ(DBUSEDLL(env_, path("t").c_str()), 0);
    ASSERT_EQ(DBINDEXDLL(env_, path("t.ntx").c_str(), "NAME"), 0);
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    reopen(shared_options());
    ASSERT_EQ(DBUSEDLL(env_, path("t").c_str()), 0);
    ASSERT_EQ(DBUSEINDEXDLL(env_, path("t.ntx").c_str()), 0);

    ASSERT_EQ(DBAPPENDDLL(env_), 0);
    EXPECT_EQ(header_count(), 2u);  // the reservation is in the file at once
    EXPECT_EQ(DBUPDATEDDLL(env_), 0);
    char *a = DBADLL(env_, 0);
    ASSERT_NE(a, nullptr);
    std::memcpy(a, "PENDING", 7);
    EXPECT_EQ(DBUPDATEDDLL(env_), 1);
    ASSERT_EQ(DBUNLOCKDLL(env_), 0);
    {
        std::vector<uint8_t> dbf = read_bytes(path("t.dbf"));
        const size_t at = header_length() + record_length() + 1u;
        EXPECT_EQ(std::string(dbf.begin() + at, dbf.begin() + at + 7), "PENDING");
    }
    // A second program sees it.
    {
        VDBHANDLE other = make_env(shared_options());
        ASSERT_EQ(DBUSEDLL(other, path("t").c_str()), 0);
        ASSERT_EQ(DBGOTODLL(other, 2), 0);
        char buf[16];
        DBGETFIELDDLL(other, 0, buf, sizeof buf);
        EXPECT_STREQ(buf, "PENDING   ");
        DBTHEENDDLL(&other);
    }
    // The same through a commit, with DBREPLACEDLL.
    ASSERT_EQ(DBAPPENDDLL(env_), 0);
    std::memcpy(DBADLL(env_, 0), "LATER", 5);
    ASSERT_EQ(DBRESETDLL(env_), 0);

    // The index: one key per record, the blank ones gone.
    EXPECT_EQ(DBSEEKDLL(env_, "PENDING"), 0);
    EXPECT_EQ(DBRECNODLL(env_), 2);
    EXPECT_EQ(DBSEEKDLL(env_, "LATER"), 0);
    EXPECT_EQ(DBRECNODLL(env_), 3);
    DBSEEKDLL(env_, "          ");
    EXPECT_EQ(DBEOFDLL(env_), 1);
    int keys = 0;
    for (DBTOPDLL(env_); !DBEOFDLL(env_); DBSKIPDLL(env_, 1)) ++keys;
    EXPECT_EQ(keys, 3);
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
}

// A program appending in shared mode is killed at random moments. After
// each kill a shared and an exclusive opener count the same records, the
// opens cut nothing, and a rebuilt index holds one key for each record.
TEST_F(SharedCount, AfterAKilledSharedAppenderEveryOpenerAgrees) {
    make_table();
    ASSERT_EQ(DBUSEDLL(env_, path("t").c_str()), 0);
    ASSERT_EQ(DBINDEXDLL(env_, path("t.ntx").c_str(), "NAME"), 0);
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    std::mt19937 rng(5);
    for (int kill_no = 0; kill_no < 8; ++kill_no) {
        SCOPED_TRACE("kill " + std::to_string(kill_no));
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            VDBHANDLE e = make_env(shared_options());
            if (DBUSEDLL(e, path("t").c_str()) != 0 || DBUSEINDEXDLL(e, path("t.ntx").c_str()) != 0) _exit(2);
            (void)!write(ready[1], "x", 1);
            for (int i = 0;; ++i) {
                DBAPPENDDLL(e);
                std::string n = "k" + std::to_string(i);
                DBREPLACEDLL(e, 0, n.c_str());
                DBUNLOCKDLL(e);
            }
        }
        close(ready[1]);
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 20000));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);

        const size_t size = read_bytes(path("t.dbf")).size();
        const int32_t whole = static_cast<int32_t>((size - header_length()) / record_length());
        reopen(shared_options());
        ASSERT_EQ(DBUSEDLL(env_, path("t").c_str()), 0);
        const int32_t shared_count = DBRECCOUNTDLL(env_);
        ASSERT_EQ(DBCLOSEDLL(env_), 0);
        EXPECT_EQ(shared_count, whole);
        EXPECT_EQ(read_bytes(path("t.dbf")).size(), size);

        reopen({});
        ASSERT_EQ(DBUSEDLL(env_, path("t").c_str()), 0);
        EXPECT_EQ(DBRECCOUNTDLL(env_), shared_count);
        ASSERT_EQ(DBUSEINDEXDLL(env_, path("t.ntx").c_str()), 0);
        ASSERT_EQ(DBREINDEXDLL(env_), 0);
        int keys = 0;
        for (DBTOPDLL(env_); !DBEOFDLL(env_); DBSKIPDLL(env_, 1)) ++keys;
        EXPECT_EQ(keys, shared_count);
        ASSERT_EQ(DBCLOSEDLL(env_), 0);
        EXPECT_EQ(header_count(), static_cast<uint32_t>(shared_count));
        EXPECT_GE(read_bytes(path("t.dbf")).size(), size);
    }
}

}  // namespace
