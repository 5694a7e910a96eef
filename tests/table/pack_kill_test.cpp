// Real processes killed at random moments while they pack or change the
// structure of a table of 100,000 records with two indexes and a memo file.
// After each kill (and the switch settled as the next open settles it) the
// files are exactly those of before or those of the complete operation, the
// table opens and both indexes match it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/environment.h"
#include "pack_fixture.h"
#include "table/table_struct.h"

namespace {

using Files = std::map<std::string, std::vector<uint8_t>>;
using vdbtest::files_in;

constexpr int kRecords = 100000;
constexpr int kKills = 50;

// The table is built once for the suite and kept in memory as original_. Each trial writes those
// bytes back, so tests and trials don't depend on what ran before them.
class Kill : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = new vdb::test::ScratchDir("vdb_kill");
        ASSERT_TRUE(scratch_->ok());
        dir_ = scratch_->path();
        VDBHANDLE env = 0;
        ASSERT_EQ(DBINITDLL(4, 0, 0, 1, 8, 0, 0, &env), 0);
        const std::string t = dir_ + "/t";
        ASSERT_EQ(DBCREATEDLL(env, t.c_str(), "NAME C 10 CODE C 6 AMOUNT N 7 2 NOTE M"), 0);
        ASSERT_EQ(DBUSEDLL(env, t.c_str()), 0);
        std::mt19937 rng(7);
        for (int i = 1; i <= kRecords; ++i) {
            ASSERT_EQ(DBAPPENDDLL(env), 0);
            std::string name = "k" + std::to_string(rng() % 1000000);
            // Runs from 899999 down to 800000: six digits fill the field, no code repeats, and
            // CODE order is the reverse of record order. Names are random and may repeat.
            std::string code = std::to_string(900000 - i);
            std::string amount = std::to_string(i % 10000) + ".25";
            // The modulo keeps the text within 7 characters: 9999.25 needs no padding, 0.25 gets
            // three blanks. A longer number would make the unsigned 7 - size wrap round.
            amount.insert(0, 7 - amount.size(), ' ');
            DBREPLACEDLL(env, 0, name.c_str());
            DBREPLACEDLL(env, 1, code.c_str());
            DBREPLACEDLL(env, 2, amount.c_str());
            // A block number right-aligned in ten characters, from 1 to 3 (record 10 gets 2), all
            // within the four blocks the memo file is given below.
            if (i % 10 == 0) DBREPLACEDLL(env, 3, ("         " + std::to_string(1 + i % 3)).c_str());
            // Marks 33,333 records, so a completed pack differs from the table before it.
            if (i % 3 == 0) DBDELETEDLL(env, 1);
        }
        ASSERT_EQ(DBINDEXDLL(env, (dir_ + "/t1.ntx").c_str(), "NAME"), 0);
        ASSERT_EQ(DBINDEXDLL(env, (dir_ + "/t2.ntx").c_str(), "CODE"), 0);
        DBTHEENDDLL(&env);
        auto memo = vdbtest::read_bytes(dir_ + "/t.dbt");
        memo.resize(4 * 512, 'm');
        memo[0] = 4;
        vdbtest::write_file(dir_ + "/t.dbt", memo);
        original_ = new Files(snapshot());
    }
    static void TearDownTestSuite() {
        delete original_;
        delete scratch_;
    }

    static Files snapshot() {
        Files f;
        for (const auto &n : files_in(dir_)) f[n] = vdbtest::read_bytes(dir_ + "/" + n);
        return f;
    }
    static void restore(const Files &files) {
        // Removing everything first keeps files left by a killed run out of the next trial.
        for (const auto &n : files_in(dir_)) std::filesystem::remove(dir_ + "/" + n);
        for (const auto &[n, bytes] : files) vdbtest::write_file(dir_ + "/" + n, bytes);
    }
    // Runs the operation in this process (child) on the table with both indexes.
    static int16_t run(bool pack) {
        VDBHANDLE env = 0;
        DBINITDLL(4, 0, 0, 1, 8, 0, 0, &env);
        DBUSEDLL(env, (dir_ + "/t.dbf").c_str());
        DBUSEINDEXDLL(env, (dir_ + "/t1.ntx " + dir_ + "/t2.ntx").c_str());
        // NAME grows by 4 bytes and AMOUNT by 2, so the change has to rewrite every record.
        int16_t rc = pack ? DBPACKDLL(env) : DBMODIFYSTRUCTDLL(env, "NAME C 14 CODE C 6 AMOUNT N 9 4 NOTE M");
        DBTHEENDDLL(&env);
        return rc;
    }

    void kill_at_random(bool pack) {
        restore(*original_);
        auto start = std::chrono::steady_clock::now();
        // One undisturbed run supplies both the duration that scales the delays and the exact
        // bytes a finished operation must leave.
        ASSERT_EQ(run(pack), 0);
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        const Files result = snapshot();
        std::mt19937 rng(pack ? 11 : 13);
        int before = 0, after = 0, build_leftovers = 0;
        for (int i = 0; i < kKills; ++i) {
            restore(*original_);
            // Delays span zero to twice the measured run, so kills land during the work and after
            // it. For a run of 400000 us the range is 0 to 800000; the + 1 keeps the divisor above
            // zero.
            const auto delay = std::chrono::microseconds(rng() % static_cast<uint64_t>(took.count() * 2 + 1));
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            // _exit keeps the child from returning into the test runner or flushing output buffers
            // copied from the parent.
            if (pid == 0) _exit(run(pack) == 0 ? 0 : 1);
            std::this_thread::sleep_for(delay);
            // A child that has already finished stays unreaped until waitpid, so its pid cannot
            // have passed to another process and the signal does nothing.
            kill(pid, SIGKILL);
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            SCOPED_TRACE("kill " + std::to_string(i) + " after " + std::to_string(delay.count()) + " us");
            {
                VDBHANDLE env = 0;
                DBINITDLL(4, 0, 0, 1, 8, 0, 0, &env);
                // This open has to come before the snapshot, because it settles a switch the kill
                // interrupted.
                EXPECT_EQ(DBUSEDLL(env, (dir_ + "/t.dbf").c_str()), 0);
                EXPECT_EQ(DBUSEINDEXDLL(env, (dir_ + "/t1.ntx " + dir_ + "/t2.ntx").c_str()), 0);
                DBTHEENDDLL(&env);
            }
            // The run files "$TXXXXXX" of an index build that was killed are
            // the index build's to remove (at its next build in the
            // directory); they are counted and removed here.
            Files now = snapshot();
            for (auto it = now.begin(); it != now.end();) {
                if (it->first.rfind("$T", 0) == 0) {
                    ++build_leftovers;
                    std::filesystem::remove(dir_ + "/" + it->first);
                    it = now.erase(it);
                } else {
                    ++it;
                }
            }
            // Map equality covers names as well as bytes, so one stray file makes both comparisons
            // false.
            const bool is_before = now == *original_, is_after = now == result;
            EXPECT_TRUE(is_before || is_after) << testing::PrintToString(files_in(dir_));
            before += is_before;
            after += is_after;
            // No record limit is passed, so every record needs its key, those marked deleted
            // included.
            vdbtest::expect_index_matches(dir_ + "/t1.ntx", dir_ + "/t.dbf", "NAME");
            vdbtest::expect_index_matches(dir_ + "/t2.ntx", dir_ + "/t.dbf", "CODE");
        }
        // The split is only printed, not checked, since it depends on the machine's timing.
        std::printf("%s: %d kills left the table as before, %d as after (%lld us a run); %d run files of "
                    "killed index builds\n",
                    pack ? "pack" : "modify", before, after, static_cast<long long>(took.count()), build_leftovers);
    }

    // Static because the test framework creates a new fixture object for each test, while the
    // table must outlive them all.
    static vdb::test::ScratchDir *scratch_;  // removed with the suite
    static std::string dir_;
    static Files *original_;
};

vdb::test::ScratchDir *Kill::scratch_ = nullptr;
std::string Kill::dir_;
Files *Kill::original_ = nullptr;

TEST_F(Kill, PackKilledAtRandomMoments) { kill_at_random(true); }
TEST_F(Kill, StructureChangeKilledAtRandomMoments) { kill_at_random(false); }

}  // namespace
