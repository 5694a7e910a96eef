// A program that ends (killed) in the middle of many appends with indexes
// open leaves indexes the next open knows to be out of step: each index
// carries a "being changed" mark from the first key of a record the
// table's header does not count yet until the count and the pages are
// written. An exclusive open rebuilds such an index from the table; a
// shared open refuses it while no living program holds the mark.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "index/ntx_format.h"
#include "support/scratch_dir.h"
#include "table/table_fixture.h"
#include "veldadb.h"

namespace {

using vdbtest::read_bytes;

class BulkAppendKill : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.ok());
        VDBHANDLE e = 0;
        ASSERT_EQ(DBINITDLL(4, 1, 0, 1, 8, 0, 0, &e), 0);
        ASSERT_EQ(DBCREATEDLL(e, path("t").c_str(), "NAME C 8"), 0);
        ASSERT_EQ(DBUSEDLL(e, path("t").c_str()), 0);
        for (int i = 0; i < 50; ++i) {
            ASSERT_EQ(DBAPPENDDLL(e), 0);
            ASSERT_EQ(DBREPLACEDLL(e, 0, name(i).c_str()), 0);
        }
        ASSERT_EQ(DBINDEXDLL(e, path("t").c_str(), "NAME"), 0);
        DBTHEENDDLL(&e);
    }
    std::string path(const std::string &n) const { return scratch_.path() + "/" + n; }
    static std::string name(int i) { return "K" + std::to_string((i * 7919) % 100000); }
    bool marked() {
        std::vector<uint8_t> h = read_bytes(path("t.ntx"));
        return h.size() >= 1024 &&
               std::memcmp(h.data() + vdb::index::kChangingMarkOffset, vdb::index::kChangingMark,
                           vdb::index::kChangingMarkSize) == 0;
    }
    // A child appends `count` records with the index open (shared or not),
    // then tells the parent and waits to be killed; or is killed after
    // `delay_us` wherever it is.
    void run_killed_child(int16_t shared, int count, int delay_us) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        if (child == 0) {
            VDBHANDLE e = 0;
            DBINITDLL(4, 1, 0, shared ? 0 : 1, 8, shared, 0, &e);
            int rc = DBUSEDLL(e, path("t").c_str());
            if (!rc) rc = DBUSEINDEXDLL(e, path("t").c_str());
            for (int i = 0; !rc && i < count; ++i) {
                rc = DBAPPENDDLL(e);
                if (!rc) rc = DBREPLACEDLL(e, 0, name(1000 + i).c_str());
                if (!rc && shared) rc = DBUNLOCKDLL(e);
            }
            (void)!write(ready[1], "x", 1);
            for (;;) pause();
        }
        close(ready[1]);
        if (delay_us) {
            usleep(static_cast<useconds_t>(delay_us));
        } else {
            char c;
            ASSERT_EQ(read(ready[0], &c, 1), 1);
        }
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        close(ready[0]);
    }
    // The index read in its order holds every record the table counts,
    // each once, in key order, and every key finds its record.
    void expect_index_matches_table(VDBHANDLE e) {
        const int32_t count = DBRECCOUNTDLL(e);
        int32_t seen = 0;
        std::string last;
        ASSERT_EQ(DBTOPDLL(e), 0);
        while (!DBEOFDLL(e)) {
            std::string key(static_cast<const char *>(DBADLL(e, 0)), 8);
            EXPECT_LE(last, key);
            last = key;
            ++seen;
            ASSERT_EQ(DBSKIPDLL(e, 1), 0) << "after " << seen << " of " << count;
            ASSERT_LE(seen, count + 1);
        }
        EXPECT_EQ(seen, count);
        for (int32_t r = 1; r <= count; ++r) {
            ASSERT_EQ(DBGOTODLL(e, r), 0);
            std::string key(static_cast<const char *>(DBADLL(e, 0)), 8);
            EXPECT_EQ(DBSEEKDLL(e, key.c_str()), 0) << "record " << r;
        }
    }
    vdb::test::ScratchDir scratch_{"vdb_bulk_kill"};
};

int16_t quiet_box(void *, uint16_t, const char *, const char *, uint16_t) { return VDB_IDOK; }

TEST_F(BulkAppendKill, ExclusiveOpenRebuildsWhatAKilledAppendLeft) {
    struct Case {
        int count;
        int delay_us;
    } cases[] = {{3000, 0}, {20000, 4000}, {20000, 12000}, {20000, 30000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " appends, killed after " + std::to_string(c.delay_us) + " us");
        run_killed_child(0, c.count, c.delay_us);
        if (c.delay_us == 0) {
            EXPECT_TRUE(marked());
        }
        VDBHANDLE e = 0;
        ASSERT_EQ(DBINITDLL(4, 1, 0, 1, 8, 0, 0, &e), 0);
        ASSERT_EQ(DBUSEDLL(e, path("t").c_str()), 0);
        ASSERT_EQ(DBUSEINDEXDLL(e, path("t").c_str()), 0);
        expect_index_matches_table(e);
        DBTHEENDDLL(&e);
        EXPECT_FALSE(marked());
    }
}

TEST_F(BulkAppendKill, SharedOpenRefusesWhatAKilledAppendLeft) {
    VDBUI ui{};
    ui.message_box = quiet_box;
    VDBSETUI(&ui);
    run_killed_child(1, 500, 0);
    EXPECT_TRUE(marked());
    VDBHANDLE e = 0;
    ASSERT_EQ(DBINITDLL(4, 1, 0, 0, 8, 1, 0, &e), 0);
    ASSERT_EQ(DBUSEDLL(e, path("t").c_str()), 0);
    EXPECT_EQ(DBUSEINDEXDLL(e, path("t").c_str()), VDB_ERR_INDEX_OPEN);
    DBTHEENDDLL(&e);
    // An exclusive open rebuilds it.
    ASSERT_EQ(DBINITDLL(4, 1, 0, 1, 8, 0, 0, &e), 0);
    ASSERT_EQ(DBUSEDLL(e, path("t").c_str()), 0);
    ASSERT_EQ(DBUSEINDEXDLL(e, path("t").c_str()), 0);
    expect_index_matches_table(e);
    DBTHEENDDLL(&e);
    VDBSETUI(nullptr);
}

// While a living program holds the mark, other shared openers use the
// index as usual; a program that ends normally leaves no mark.
TEST_F(BulkAppendKill, ALivingHolderKeepsTheIndexUsable) {
    VDBHANDLE a = 0, b = 0;
    ASSERT_EQ(DBINITDLL(4, 1, 0, 0, 8, 1, 0, &a), 0);
    ASSERT_EQ(DBUSEDLL(a, path("t").c_str()), 0);
    ASSERT_EQ(DBUSEINDEXDLL(a, path("t").c_str()), 0);
    ASSERT_EQ(DBAPPENDDLL(a), 0);
    ASSERT_EQ(DBREPLACEDLL(a, 0, "AAAA"), 0);
    ASSERT_EQ(DBUNLOCKDLL(a), 0);
    EXPECT_TRUE(marked());
    ASSERT_EQ(DBINITDLL(4, 1, 0, 0, 8, 1, 0, &b), 0);
    ASSERT_EQ(DBUSEDLL(b, path("t").c_str()), 0);
    ASSERT_EQ(DBUSEINDEXDLL(b, path("t").c_str()), 0);
    EXPECT_EQ(DBSEEKDLL(b, "AAAA"), 0);
    DBTHEENDDLL(&b);
    DBTHEENDDLL(&a);
    EXPECT_FALSE(marked());
}

}  // namespace
