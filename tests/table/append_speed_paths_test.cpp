// The short paths of appends and locked changes: a shared append keys its
// record once, at its write back, holding the record's lock until then;
// changes under a record lock reach the file at the unlock; exclusive
// appends gathered for one write reach the file before anything reads,
// counts, commits or closes the table, and a failed write leaves whole
// records and a count that matches them.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "support/fault_injection.h"
#include "table_fixture.h"
#include "veldadb/errors.h"

using namespace vdbtest;
using vdb::test::FaultInjection;
using vdb::test::Op;

namespace {

EnvOptions shared_options() {
    EnvOptions o;
    o.exclusive = 0;
    o.shared = 1;
    return o;
}

// Keys in index order as another program reads them.
std::vector<std::string> index_names(const std::string &table, const std::string &index) {
    VDBHANDLE e = make_env(shared_options());
    std::vector<std::string> names;
    if (DBUSEDLL(e, table.c_str()) != 0 || DBUSEINDEXDLL(e, index.c_str()) != 0) {
        DBTHEENDDLL(&e);
        return {"(open failed)"};
    }
    for (DBTOPDLL(e); !DBEOFDLL(e) && names.size() < 10000; DBSKIPDLL(e, 1)) {
        char b[16];
        DBGETFIELDDLL(e, 0, b, sizeof b);
        names.push_back(b);
    }
    DBTHEENDDLL(&e);
    return names;
}

class SharedAppend : public TableTest {
protected:
    EnvOptions options() const override { return shared_options(); }
    void SetUp() override {
        TableTest::SetUp();
        // Two records and an index on NAME, built exclusively.
        VDBHANDLE e = make_env();
        ASSERT_EQ(DBCREATEDLL(e, path("t.dbf").c_str(), "NAME C 6 CITY C 6"), 0);
        ASSERT_EQ(DBUSEDLL(e, path("t.dbf").c_str()), 0);
        for (const char *n : {"bb", "dd"}) {
            ASSERT_EQ(DBAPPENDDLL(e), 0);
            ASSERT_EQ(DBREPLACEDLL(e, 0, n), 0);
        }
        ASSERT_EQ(DBINDEXDLL(e, path("t.ntx").c_str(), "NAME"), 0);
        DBTHEENDDLL(&e);
        ASSERT_EQ(DBUSEDLL(env_, path("t.dbf").c_str()), 0);
        ASSERT_EQ(DBUSEINDEXDLL(env_, path("t.ntx").c_str()), 0);
    }
    std::vector<std::string> names() { return index_names(path("t.dbf"), path("t.ntx")); }
    // Whether another program can lock record n now (and lets it go).
    bool other_can_lock(int32_t n) {
        VDBHANDLE e = make_env(shared_options());
        bool ok = DBUSEDLL(e, path("t.dbf").c_str()) == 0 && DBGOTODLL(e, n) == 0 && DBLOCKDLL(e) == 0;
        DBTHEENDDLL(&e);
        return ok;
    }
};

// The new record has no key while it is pending (no blank key is inserted
// to be deleted again) and its lock is held; whatever ends it (the unlock,
// a move, a commit, the close, the next append) inserts its key once, also
// when the host never changed the blank buffer, and lets the lock go.
TEST_F(SharedAppend, ThePendingRecordIsKeyedOnceByWhateverEndsIt) {
    struct Case {
        const char *name;
        const char *value;  // put into buffer A through its address (null: left blank)
        std::function<void(VDBHANDLE)> end;
    };
    const Case cases[] = {
        {"unlock", "cc", [](VDBHANDLE e) { EXPECT_EQ(DBUNLOCKDLL(e), 0); }},
        {"unlock, blank", nullptr, [](VDBHANDLE e) { EXPECT_EQ(DBUNLOCKDLL(e), 0); }},
        {"move", "aa", [](VDBHANDLE e) { EXPECT_EQ(DBGOTODLL(e, 1), 0); }},
        {"move, blank", nullptr, [](VDBHANDLE e) { EXPECT_EQ(DBTOPDLL(e), 0); }},
        {"commit", "ee", [](VDBHANDLE e) { EXPECT_EQ(DBRESETDLL(e), 0); }},
        {"commit, blank", nullptr, [](VDBHANDLE e) { EXPECT_EQ(DBRESETDLL(e), 0); }},
        {"record count", "ff", [](VDBHANDLE e) { DBRECCOUNTDLL(e); }},
        {"next append", "gg", [](VDBHANDLE e) { EXPECT_EQ(DBAPPENDDLL(e), 0); }},
        {"close", "hh", [](VDBHANDLE e) { EXPECT_EQ(DBCLOSEDLL(e), 0); }},
    };
    std::multiset<std::string> keyed{"bb    ", "dd    "};
    int32_t records = 2;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(DBAPPENDDLL(env_), 0);
        const int32_t n = ++records;
        EXPECT_EQ(DBRECNODLL(env_), n);
        EXPECT_EQ(names().size(), keyed.size());  // pending: not keyed yet, no blank key either
        EXPECT_FALSE(other_can_lock(n));
        if (c.value) std::memcpy(DBADLL(env_, 0), c.value, 2);
        c.end(env_);
        keyed.insert(c.value ? std::string(c.value) + "    " : "      ");
        if (std::string(c.name) == "next append") {
            // The record after it is pending now: take it back to blank.
            ++records;
            keyed.insert("      ");
            EXPECT_EQ(DBUNLOCKDLL(env_), 0);
        }
        std::vector<std::string> got = names();
        EXPECT_EQ(std::multiset<std::string>(got.begin(), got.end()), keyed);
        EXPECT_TRUE(other_can_lock(n));
    }
    // The close case closed the table: the file counts every record.
    EXPECT_EQ(le32(read_bytes(path("t.dbf")), 4), static_cast<uint32_t>(records));
}

// The host's lock on the new record is the append's own: DBLOCKDLL keeps
// what the host put in the buffer, the replaces are written once at the
// unlock, and the record is written twice in all (the blank reservation and
// its values) with one key insertion.
TEST_F(SharedAppend, FieldsSetUnderTheLockAreWrittenOnceAtTheUnlock) {
    // A first cycle sets the index's "being changed" mark.
    ASSERT_EQ(DBAPPENDDLL(env_), 0);
    ASSERT_EQ(DBUNLOCKDLL(env_), 0);
    size_t writes = 0;
    {
        FaultInjection faults;
        ASSERT_EQ(DBAPPENDDLL(env_), 0);
        std::memcpy(DBADLL(env_, 1), "Porto", 5);
        ASSERT_EQ(DBLOCKDLL(env_), 0);
        EXPECT_EQ(std::string(DBADLL(env_, 1), 5), "Porto");
        // Fields set through the buffer address, as a host sets several
        // fields for one write.
        std::memcpy(DBADLL(env_, 0), "cc", 2);
        std::memcpy(DBADLL(env_, 0), "ccc", 3);
        {
            // Nothing of them is in the file before the unlock.
            std::vector<uint8_t> f = read_bytes(path("t.dbf"));
            const size_t at = le16(f, 8) + 3u * le16(f, 10) + 1;
            EXPECT_EQ(std::string(f.begin() + at, f.begin() + at + 6), "      ");
        }
        ASSERT_EQ(DBUNLOCKDLL(env_), 0);
        writes = faults.count(Op::write);
    }
    // Blank record, header count, record, index page, index header.
    EXPECT_LE(writes, 5u);
    std::vector<uint8_t> f = read_bytes(path("t.dbf"));
    const size_t at = le16(f, 8) + 3u * le16(f, 10) + 1;
    EXPECT_EQ(std::string(f.begin() + at, f.begin() + at + 12), "ccc   Porto ");
    EXPECT_EQ(names(), (std::vector<std::string>{"      ", "bb    ", "ccc   ", "dd    "}));
    EXPECT_TRUE(other_can_lock(4));
}

// A replace in shared mode is written at once, locked or not: another
// program reading the record without a lock sees it. Fields set through the
// buffer address reach it when DBUPDATEBUFFERDLL marks them.
TEST_F(SharedAppend, ReplacesReachTheFileAtOnceBufferChangesAtTheUnlock) {
    auto name_in_file = [&](int n) {
        std::vector<uint8_t> f = read_bytes(path("t.dbf"));
        const size_t at = le16(f, 8) + static_cast<size_t>(n - 1) * le16(f, 10) + 1;
        return std::string(f.begin() + at, f.begin() + at + 6);
    };
    ASSERT_EQ(DBGOTODLL(env_, 1), 0);
    ASSERT_EQ(DBLOCKDLL(env_), 0);
    ASSERT_EQ(DBREPLACEDLL(env_, 0, "zz"), 0);
    EXPECT_EQ(name_in_file(1), "zz    ");
    EXPECT_EQ(names(), (std::vector<std::string>{"dd    ", "zz    "}));
    EXPECT_FALSE(other_can_lock(1));
    ASSERT_EQ(DBUNLOCKDLL(env_), 0);
    EXPECT_TRUE(other_can_lock(1));

    ASSERT_EQ(DBGOTODLL(env_, 2), 0);
    ASSERT_EQ(DBREPLACEDLL(env_, 0, "aa"), 0);
    EXPECT_EQ(name_in_file(2), "aa    ");

    // Locked, changed through the address and marked by
    // DBUPDATEBUFFERDLL: written at once; the lock stays over a move until
    // the unlock of that record.
    ASSERT_EQ(DBGOTODLL(env_, 1), 0);
    ASSERT_EQ(DBLOCKDLL(env_), 0);
    std::memcpy(DBADLL(env_, 0), "yy", 2);
    EXPECT_EQ(name_in_file(1), "zz    ");
    ASSERT_EQ(DBUPDATEBUFFERDLL(env_), 0);
    EXPECT_EQ(name_in_file(1), "yy    ");
    ASSERT_EQ(DBGOTODLL(env_, 2), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"aa    ", "yy    "}));
    EXPECT_FALSE(other_can_lock(1));
    ASSERT_EQ(DBGOTODLL(env_, 1), 0);
    ASSERT_EQ(DBUNLOCKDLL(env_), 0);
    EXPECT_TRUE(other_can_lock(1));
}

// Two programs append at once the way hosts fill records field by field:
// every record is there once, under one key, with its own values.
TEST_F(SharedAppend, TwoProgramsAppendingFieldByField) {
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    constexpr int kEach = 300;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            VDBHANDLE e = make_env(shared_options());
            if (DBUSEDLL(e, path("t.dbf").c_str()) != 0 || DBUSEINDEXDLL(e, path("t.ntx").c_str()) != 0) _exit(2);
            for (int i = 0; i < kEach; ++i) {
                char name[8];
                std::snprintf(name, sizeof name, "%c%04d", 'p' + c, i);
                if (DBAPPENDDLL(e) != 0 || DBLOCKDLL(e) != 0 || DBREPLACEDLL(e, 0, name) != 0 ||
                    DBREPLACEDLL(e, 1, name) != 0 || DBUNLOCKDLL(e) != 0)
                    _exit(3);
            }
            DBTHEENDDLL(&e);
            _exit(0);
        }
    }
    for (pid_t p : children) {
        int status = 0;
        ASSERT_EQ(waitpid(p, &status, 0), p);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    std::vector<std::string> got = names();
    ASSERT_EQ(got.size(), 2u + 2 * kEach);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), got.size());
    ASSERT_EQ(DBUSEDLL(env_, path("t.dbf").c_str()), 0);
    EXPECT_EQ(DBRECCOUNTDLL(env_), 2 + 2 * kEach);
    for (int32_t r = 3; r <= 2 + 2 * kEach; ++r) {
        ASSERT_EQ(DBGOTODLL(env_, r), 0);
        ASSERT_EQ(std::string(DBADLL(env_, 0), 5), std::string(DBADLL(env_, 1), 5)) << r;
    }
}

// ---- Exclusive appends gathered for one write -------------------------------

class GatheredAppends : public TableTest {
protected:
    static constexpr int kLength = 1 + 100;  // deletion flag and NAME C 100: 648 records a block
    void SetUp() override {
        TableTest::SetUp();
        create_and_use("g.dbf", "NAME C 100");
    }
    static std::string value(int i) { return "R" + std::to_string(i); }
    void append_values(int from, int to) {
        for (int i = from; i <= to; ++i) {
            ASSERT_EQ(DBAPPENDDLL(env_), 0);
            ASSERT_EQ(DBREPLACEDLL(env_, 0, value(i).c_str()), 0);
        }
    }
    // The records the file holds whole, and its header's count.
    struct Stored {
        std::vector<std::string> names;
        uint32_t count = 0;
        size_t tail = 0;  // bytes after the whole records (an end marker at most)
    };
    Stored stored() {
        std::vector<uint8_t> f = read_bytes(path("g.dbf"));
        Stored s;
        s.count = le32(f, 4);
        const size_t header = le16(f, 8);
        const size_t whole = (f.size() - header) / kLength;
        for (size_t r = 0; r < whole; ++r) {
            std::string n(f.begin() + static_cast<long>(header + r * kLength + 1),
                          f.begin() + static_cast<long>(header + (r + 1) * kLength));
            s.names.push_back(n.substr(0, n.find(' ')));
        }
        s.tail = f.size() - header - whole * kLength;
        return s;
    }
};

// Whatever may look at the file finds every record appended before: a read
// of the area, the record count, a commit, the close, the file handle given
// to the host, an index built on the table.
TEST_F(GatheredAppends, EveryRecordIsInTheFileBeforeAnythingLooks) {
    struct Case {
        const char *name;
        std::function<void(VDBHANDLE)> look;
        bool pending_written;  // the current (pending) record is in the file too
    };
    const Case cases[] = {
        {"read", [](VDBHANDLE e) { EXPECT_EQ(DBGOTODLL(e, 1), 0); }, true},
        {"record count", [](VDBHANDLE e) { DBRECCOUNTDLL(e); }, true},
        {"commit", [](VDBHANDLE e) { EXPECT_EQ(DBRESETDLL(e), 0); }, true},
        {"handle", [](VDBHANDLE e) { EXPECT_GE(DBHANDLEDLL(e), 0); }, false},
        // (with the index open, the appends after it are written one by one)
        {"index", [&](VDBHANDLE e) { EXPECT_EQ(DBINDEXDLL(e, path("g.ntx").c_str(), "NAME"), 0); }, true},
        {"close", [](VDBHANDLE e) { EXPECT_EQ(DBCLOSEDLL(e), 0); }, true},
    };
    int appended = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        append_values(appended + 1, appended + 1000);  // one block and part of the next
        appended += 1000;
        c.look(env_);
        Stored s = stored();
        const size_t want = static_cast<size_t>(appended - (c.pending_written ? 0 : 1));
        ASSERT_EQ(s.names.size(), want);
        for (size_t r = 0; r < want; ++r) ASSERT_EQ(s.names[r], value(static_cast<int>(r) + 1)) << r;
    }
    EXPECT_EQ(stored().count, static_cast<uint32_t>(appended));
}

// Each write of a run of appends fails in turn: the call that meets it
// reports 37, and afterwards the file holds whole records only, each one
// written as appended, and a count that matches them.
TEST_F(GatheredAppends, AFailedWriteLeavesWholeRecordsAndATrueCount) {
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    const std::vector<uint8_t> empty = read_bytes(path("g.dbf"));
    auto run = [&](int &failures) {
        failures = 0;
        if (DBUSEDLL(env_, path("g.dbf").c_str()) != 0) return;
        for (int i = 1; i <= 1500; ++i) {
            if (DBAPPENDDLL(env_) != 0) ++failures;
            if (DBREPLACEDLL(env_, 0, value(i).c_str()) != 0) ++failures;
        }
        if (DBCLOSEDLL(env_) != 0) ++failures;
    };
    size_t writes = 0;
    {
        FaultInjection faults;
        int failures = 0;
        run(failures);
        ASSERT_EQ(failures, 0);
        writes = faults.count(Op::write);
    }
    ASSERT_GE(writes, 3u);  // at least three blocks and the header count
    ASSERT_LE(writes, 10u);
    for (size_t k = 1; k <= writes; ++k) {
        SCOPED_TRACE("write " + std::to_string(k));
        write_file(path("g.dbf"), empty);
        int failures = 0;
        {
            FaultInjection faults;
            faults.fail(Op::write, k, ENOSPC);
            run(failures);
            EXPECT_EQ(faults.failed(Op::write), 1u);
        }
        EXPECT_GE(failures, 1);
        Stored s = stored();
        EXPECT_LE(s.tail, 1u);
        // The count written at the close matches the records in the file
        // (a failed header write leaves the count of the file's last
        // successful close, 0).
        EXPECT_TRUE(s.count == s.names.size() || s.count == 0) << s.count << " " << s.names.size();
        std::set<std::string> seen;
        for (const std::string &n : s.names) {
            EXPECT_EQ(n.substr(0, 1), "R");
            EXPECT_TRUE(seen.insert(n).second) << n;
        }
        // Records were lost, or the header could not count them.
        EXPECT_TRUE(s.names.size() < 1500u || s.count != 1500u);
        // The table opens and counts what is there.
        ASSERT_EQ(DBUSEDLL(env_, path("g.dbf").c_str()), 0);
        EXPECT_EQ(DBRECCOUNTDLL(env_), static_cast<int32_t>(s.names.size()));
        ASSERT_EQ(DBCLOSEDLL(env_), 0);
    }
}

}  // namespace
