// Two processes in shared mode appending to one table with an open index at
// the same time: afterwards the index holds every record exactly once, in
// key order.
#include "platform/lock_wait.h"
#include <fcntl.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>

#include "fixture.h"
#include "index/area_state.h"

namespace vdbtest {
namespace {

constexpr int kPerProcess = 150;

// The child's whole work; returns its exit status.
int append_rows(const std::string &table, const std::string &index, char tag) {
    VDBHANDLE h = 0;
    if (DBINITDLL(2, 0, 0, 0, 8, 1, 0, &h)) return 101;
    if (DBUSEDLL(h, table.c_str())) return 102;
    if (DBUSEINDEXDLL(h, index.c_str())) return 103;
    for (int i = 0; i < kPerProcess; ++i) {
        // Keys interleave between the two writers: "0007A", "0007B", ...
        char text[16];
        std::snprintf(text, sizeof text, "%04d%c", kPerProcess - i, tag);
        if (int16_t rc = DBAPPENDDLL(h)) return rc & 0x7F;
        if (int16_t rc = DBREPLACEDLL(h, 0, text)) return rc & 0x7F;
    }
    if (DBCLOSEDLL(h)) return 104;
    DBTHEENDDLL(&h);
    return 0;
}

class SharedTest : public IndexTest {};

// Two programs that opened the same two indexes in opposite orders append
// at the same time: the index locks are taken in one order by both, so
// neither waits for the other's lock while holding one of its own (which
// ended in 999 with the record written and one index short of its key).
TEST_F(SharedTest, WritersThatOpenedTheIndexesInOppositeOrdersDoNotBlockEachOther) {
    make_table("o", "NAME C 5 CODE C 5", {"NAME", "CODE"}, {});
    ASSERT_EQ(DBCLOSEDLL(env), 0);
    const std::string table = path("o"), first = path("o1"), second = path("o2");
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            VDBHANDLE h = 0;
            if (DBINITDLL(2, 0, 0, 0, 8, 1, 0, &h)) _exit(101);
            if (DBUSEDLL(h, table.c_str())) _exit(102);
            const std::string names = c == 0 ? first + " " + second : second + " " + first;
            if (DBUSEINDEXDLL(h, names.c_str())) _exit(103);
            for (int i = 0; i < kPerProcess; ++i) {
                char text[16];
                std::snprintf(text, sizeof text, "%04d%c", i, static_cast<char>('A' + c));
                if (int16_t rc = DBAPPENDDLL(h)) _exit(rc & 0x7F);
                if (int16_t rc = DBREPLACEDLL(h, 0, text)) _exit(rc & 0x7F);
                if (int16_t rc = DBREPLACEDLL(h, 1, text)) _exit(rc & 0x7F);
                if (int16_t rc = DBUNLOCKDLL(h)) _exit(rc & 0x7F);
            }
            _exit(DBCLOSEDLL(h) ? 104 : 0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    ASSERT_EQ(DBUSEDLL(env, table.c_str()), 0);
    ASSERT_EQ(DBUSEINDEXDLL(env, (first + " " + second).c_str()), 0);
    EXPECT_EQ(DBRECCOUNTDLL(env), 2 * kPerProcess);
    for (int16_t order : {1, 2}) {
        DBSETORDERDLL(env, order);
        int keys = 0;
        for (DBTOPDLL(env); !DBEOFDLL(env) && keys <= 2 * kPerProcess; DBSKIPDLL(env, 1)) ++keys;
        EXPECT_EQ(keys, 2 * kPerProcess) << "index " << order;
    }
}

TEST_F(SharedTest, TwoWritersAppendWithOneIndex) {
    make_table("s", "NAME C 5", {"NAME"}, {});
    ASSERT_EQ(DBCLOSEDLL(env), 0);
    const std::string table = path("s"), index = path("s1");

    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) _exit(append_rows(table, index, static_cast<char>('A' + c)));
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    ASSERT_EQ(DBUSEDLL(env, table.c_str()), 0);
    ASSERT_EQ(DBUSEINDEXDLL(env, index.c_str()), 0);
    EXPECT_EQ(DBRECCOUNTDLL(env), 2 * kPerProcess);
    std::vector<std::string> names;
    std::vector<uint32_t> recnos;
    ASSERT_EQ(DBTOPDLL(env), 0);
    while (!DBEOFDLL(env) && names.size() <= 2 * kPerProcess) {
        names.push_back(field(0));
        recnos.push_back(static_cast<uint32_t>(DBRECNODLL(env)));
        ASSERT_EQ(DBSKIPDLL(env, 1), 0);
    }
    ASSERT_EQ(names.size(), 2u * kPerProcess);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    std::sort(recnos.begin(), recnos.end());
    for (size_t i = 0; i < recnos.size(); ++i) EXPECT_EQ(recnos[i], i + 1);
    // Every record's key is found again by a seek.
    for (uint32_t r = 1; r <= 2 * kPerProcess; r += 37) {
        ASSERT_EQ(DBGOTODLL(env, r), 0);
        std::string key = field(0);
        ASSERT_EQ(DBSEEKDLL(env, key.c_str()), 0);
        EXPECT_EQ(DBRECNODLL(env), static_cast<int32_t>(r));
    }
}

}  // namespace
}  // namespace vdbtest

namespace vdbtest {
namespace {

// Another program changes the index between two skips: the walk goes on
// from where the current record now stands among the keys.
TEST_F(SharedTest, SkipsFollowChangesMadeByAnotherProgram) {
    init(1);
    make_table("o", "NAME C 4", {"NAME"}, {{"A"}, {"B"}, {"C"}, {"D"}});
    VDBHANDLE other = 0;
    ASSERT_EQ(DBINITDLL(2, 1, 0, 0, 8, 1, 0, &other), 0);
    ASSERT_EQ(DBUSEDLL(other, path("o").c_str()), 0);
    ASSERT_EQ(DBUSEINDEXDLL(other, path("o1").c_str()), 0);

    ASSERT_EQ(DBSEEKDLL(env, "B"), 0);
    // A new key right after B.
    ASSERT_EQ(DBAPPENDDLL(other), 0);
    ASSERT_EQ(DBREPLACEDLL(other, 0, "BA"), 0);
    ASSERT_EQ(DBSKIPDLL(env, 1), 0);
    EXPECT_EQ(name(), "BA");
    // C moves to the front; D now follows BA.
    ASSERT_EQ(DBSEEKDLL(other, "C"), 0);
    ASSERT_EQ(DBREPLACEDLL(other, 0, "AA"), 0);
    ASSERT_EQ(DBSKIPDLL(env, 1), 0);
    EXPECT_EQ(name(), "D");
    // The current record's own key changes: the walk continues from the
    // place of its old key.
    ASSERT_EQ(DBSEEKDLL(other, "D"), 0);
    ASSERT_EQ(DBREPLACEDLL(other, 0, "0"), 0);
    ASSERT_EQ(DBSKIPDLL(env, -1), 0);
    EXPECT_EQ(name(), "BA");
    std::vector<std::string> back;
    while (!DBBOFDLL(env)) {
        back.push_back(name());
        ASSERT_EQ(DBSKIPDLL(env, -1), 0);
    }
    EXPECT_EQ(back, (std::vector<std::string>{"BA", "B", "AA", "A", "0"}));
    DBTHEENDDLL(&other);
}


// Changes made under one lock reach the other program whole: a lock on the
// record the walk stands on does not lose another program's changes made
// since, and a key changed under the lock is found by the other program,
// whose cached pages of the index are then out of date.
TEST_F(SharedTest, ChangesUnderOneLockAreSeenByTheOtherProgram) {
    init(1);
    make_table("u", "NAME C 4", {"NAME"}, {{"A"}, {"B"}, {"C"}, {"D"}});
    VDBHANDLE other = 0;
    ASSERT_EQ(DBINITDLL(2, 1, 0, 0, 8, 1, 0, &other), 0);
    ASSERT_EQ(DBUSEDLL(other, path("u").c_str()), 0);
    ASSERT_EQ(DBUSEINDEXDLL(other, path("u1").c_str()), 0);
    ASSERT_EQ(DBSEEKDLL(other, "D"), 0);  // the other program's cache holds the pages

    ASSERT_EQ(DBSEEKDLL(env, "B"), 0);
    ASSERT_EQ(DBAPPENDDLL(other), 0);
    ASSERT_EQ(DBREPLACEDLL(other, 0, "BA"), 0);
    ASSERT_EQ(DBLOCKDLL(env), 0);
    ASSERT_EQ(DBSKIPDLL(env, 1), 0);
    EXPECT_EQ(name(), "BA");

    ASSERT_EQ(DBSEEKDLL(env, "C"), 0);
    ASSERT_EQ(DBLOCKDLL(env), 0);
    ASSERT_EQ(DBREPLACEDLL(env, 0, "0"), 0);
    ASSERT_EQ(DBUNLOCKDLL(env), 0);
    ASSERT_EQ(DBSEEKDLL(other, "0"), 0);
    EXPECT_EQ(DBRECNODLL(other), 3);
    std::vector<std::string> order;
    ASSERT_EQ(DBTOPDLL(other), 0);
    while (!DBEOFDLL(other) && order.size() < 10) {
        char text[8] = {};
        DBGETFIELDDLL(other, 0, text, sizeof text);
        order.emplace_back(text);
        ASSERT_EQ(DBSKIPDLL(other, 1), 0);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"0   ", "A   ", "B   ", "BA  ", "D   "}));
    DBTHEENDDLL(&other);
}

}  // namespace
}  // namespace vdbtest

namespace vdbtest {
namespace {

// Holds the one-byte index lock the way another program would.
bool hold_index_lock(int fd, bool on) {
    struct flock fl = {};
    fl.l_type = on ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 1000000000;
    fl.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

int16_t count_box(void *context, uint16_t, const char *text, const char *, uint16_t) {
    if (std::strstr(text, "Infinity lock on file")) ++*static_cast<int *>(context);
    return VDB_IDOK;
}

TEST_F(SharedTest, AnIndexLockHeldElsewhereEndsTheMoveWith999) {
    int boxes = 0;
    VDBUI ui = {};
    ui.context = &boxes;
    ui.message_box = count_box;
    VDBSETUI(&ui);
    // A short wait limit: the attempt count is kept, the sleeps shrink.
    struct Restore {
        uint32_t limit = vdb::os::set_lock_wait_limit_ms(100);
        ~Restore() {
            VDBSETUI(nullptr);
            vdb::os::set_lock_wait_limit_ms(limit);
        }
    } restore;
    init(1);
    make_table("l", "NAME C 4", {"NAME"}, {{"A"}, {"B"}});
    int fd = ::open((path("l1") + ".ntx").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(hold_index_lock(fd, true));
    EXPECT_EQ(DBSEEKDLL(env, "B"), VDB_ERR_HEADER_LOCK);
    EXPECT_EQ(DBSKIPDLL(env, 1), VDB_ERR_HEADER_LOCK);
    EXPECT_EQ(boxes, 2);  // one endless-lock message per failed move
    ASSERT_TRUE(hold_index_lock(fd, false));
    ::close(fd);
    ASSERT_EQ(DBSEEKDLL(env, "B"), 0);
    EXPECT_EQ(DBRECNODLL(env), 2);
}


// Changes the indexed field of random records under record locks, round
// after round, until the parent's stop file appears (or the rounds run out).
int change_keys(const std::string &table, const std::string &index, const std::string &stop) {
    VDBHANDLE h = 0;
    if (DBINITDLL(2, 0, 0, 0, 8, 1, 0, &h)) return 101;
    if (DBUSEDLL(h, table.c_str())) return 102;
    if (DBUSEINDEXDLL(h, index.c_str())) return 103;
    std::mt19937 rng(7);
    const int32_t count = DBRECCOUNTDLL(h);
    for (int i = 0; i < 200000 && access(stop.c_str(), F_OK) != 0; ++i) {
        if (int16_t rc = DBGOTODLL(h, static_cast<int32_t>(rng() % static_cast<uint32_t>(count)) + 1))
            return rc & 0x7F;
        int16_t rc = 0;
        for (int attempt = 0; (rc = DBLOCKDLL(h)) == 42 && attempt < 20000; ++attempt) usleep(50);
        if (rc) return rc & 0x7F;
        char text[8];
        std::snprintf(text, sizeof text, "K%04u", static_cast<unsigned>(rng() % 10000));
        if ((rc = DBREPLACEDLL(h, 0, text))) return rc & 0x7F;
        if ((rc = DBUNLOCKDLL(h))) return rc & 0x7F;
    }
    if (DBCLOSEDLL(h)) return 104;
    DBTHEENDDLL(&h);
    return 0;
}

// A program that walks the index without locks while another one changes
// keys: every move lands on a record whose key is the pair the walk stands
// on (never on a record already changed whose key update is still to come),
// and a go to in index order never reports the record's key missing.
TEST_F(SharedTest, UnlockedIndexWalkSeesRecordsWithTheirKeys) {
    init(1);
    make_table("k", "KEY C 5 ID C 4", {"KEY"}, {});
    for (int i = 0; i < 60; ++i) {
        char key[8];
        std::snprintf(key, sizeof key, "K%04d", i * 150);
        add({key, std::to_string(i)});
    }
    ASSERT_EQ(DBCLOSEDLL(env), 0);
    const std::string table = path("k"), index = path("k1"), stop = path("stop");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(change_keys(table, index, stop));

    ASSERT_EQ(DBUSEDLL(env, table.c_str()), 0);
    ASSERT_EQ(DBUSEINDEXDLL(env, index.c_str()), 0);
    std::mt19937 rng(11);
    // The kind of the last move (1 top, 2 skip, 3 bottom, 4 skip back, 5 go
    // to, 6 and 7 soft seeks forward and back) and the first record seen off its pair.
    int op = 0, moves = 0, mismatches = 0, missing = 0, other = 0;
    std::string first;
    // The record must be the one of the pair the walk stands on, with its key.
    auto check = [&](int16_t rc) {
        ++moves;
        if (rc == VDB_ERR_KEY_NOT_FOUND) ++missing;
        else if (rc) ++other;
        if (rc || DBEOFDLL(env) || DBBOFDLL(env)) return;
        const vdb::index::IndexEntry *e = vdb::index::state(area()).controlling();
        if (!e || e->path_recno != static_cast<uint32_t>(DBRECNODLL(env)) ||
            std::string(reinterpret_cast<const char *>(e->path_key), 5) != field(0))
        {
            if (!mismatches++)
                first = "move " + std::to_string(op) + ": record " + std::to_string(DBRECNODLL(env)) + " holds " +
                        field(0) + ", the walk stands on " + std::to_string(e ? e->path_recno : 0) + " " +
                        (e ? std::string(reinterpret_cast<const char *>(e->path_key), 5) : "");
        }
    };
    for (int round = 0; round < 400; ++round) {
        op = 1; check(DBTOPDLL(env));
        while (!DBEOFDLL(env) && moves < 10000000) { op = 2; check(DBSKIPDLL(env, 1)); }
        op = 3; check(DBBOTTOMDLL(env));
        while (!DBBOFDLL(env) && moves < 10000000) { op = 4; check(DBSKIPDLL(env, -1)); }
        for (int g = 0; g < 60; ++g) { op = 5; check(DBGOTODLL(env, static_cast<int32_t>(rng() % 60) + 1)); }
        for (int g = 0; g < 60; ++g) {
            // Soft seeks either way; a seek that finds nothing is no fault here.
            char key[8];
            std::snprintf(key, sizeof key, "K%04u", static_cast<unsigned>(rng() % 10000));
            op = 6 + g % 2;
            const int16_t rc = g % 2 ? DBLTESEEKDLL(env, key) : DBGTESEEKDLL(env, key);
            check(rc < 0 || rc > 1 ? rc : 0);
        }
    }
    { FILE *f = std::fopen(stop.c_str(), "w"); if (f) std::fclose(f); }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(missing, 0) << "of " << moves << " moves";
    EXPECT_EQ(mismatches, 0) << "of " << moves << " moves; " << first;
    EXPECT_EQ(other, 0);
}

}  // namespace
}  // namespace vdbtest
