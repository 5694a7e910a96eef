// The table and its index never fall out of step when a write fails: a
// record write that fails (full disk, file-size limit) inserts no key,
// counts no record and leaves no partial record; a key update whose index
// lock cannot be had leaves the record as it was; records no header counted
// are not records for any opener.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "index/ntx_checker.h"
#include "fixture.h"
#include "index/btree.h"
#include "platform/lock_wait.h"
#include "support/fault_injection.h"

namespace vdbtest {
namespace {

using vdb::test::FaultInjection;
using vdb::test::Op;

struct TableFile {
    uint32_t count = 0, whole = 0, rest = 0;
    std::vector<std::string> names;  // first field of each whole record (4 bytes)
};

TableFile inspect(const std::string &path) {
    std::vector<uint8_t> dbf = read_bytes(path);
    TableFile t;
    const uint16_t header = vdb::get16(dbf.data() + 8), length = vdb::get16(dbf.data() + 10);
    t.count = vdb::get32(dbf.data() + 4);
    t.whole = static_cast<uint32_t>((dbf.size() - header) / length);
    t.rest = static_cast<uint32_t>((dbf.size() - header) % length);
    for (uint32_t i = 0; i < t.whole; ++i)
        t.names.emplace_back(reinterpret_cast<const char *>(dbf.data() + header + i * length + 1), 4);
    return t;
}

class WriteConsistency : public IndexTest {
protected:
    // Table t (NAME C 4) with index t1 on NAME and rows A..E.
    void fill(int16_t shared) {
        init(shared);
        make_table("t", "NAME C 4", {"NAME"}, {{"A"}, {"B"}, {"C"}, {"D"}, {"E"}});
        ASSERT_EQ(DBRESETDLL(env), 0);
    }
    // Keys of the area's first index as the engine sees them now.
    size_t keys_in_memory() {
        vdb::index::IndexRecord *ix = vdb::index::record_of(vdb::index::state(area()).index_list.at(0));
        size_t n = 0;
        uint8_t key[vdb::index::kMaxKeySize];
        for (uint32_t r = vdb::index::btree::first(environment(), *ix, key); r && n < 1000;
             r = vdb::index::btree::next(environment(), *ix, key))
            ++n;
        return n;
    }
    // Keys of the index file on disk (the table closed first).
    std::vector<Pair> keys() {
        Checker c(path("t1.ntx"));
        EXPECT_TRUE(c.run()) << c.problem;
        return c.keys;
    }
};

TEST_F(WriteConsistency, AFailedRecordWriteInsertsNoKeyAndCountsNoRecord) {
    for (int16_t shared : {0, 1}) {
        SCOPED_TRACE(shared ? "shared" : "exclusive");
        fill(shared);
        {
            FaultInjection faults;
            faults.fail_from(Op::write, 1, ENOSPC);
            int16_t rc = DBAPPENDDLL(env);  // shared: the blank record is written at once
            if (rc == 0) {
                DBREPLACEDLL(env, 0, "F");
                rc = DBRESETDLL(env);
            }
            EXPECT_EQ(rc, VDB_ERR_WRITE);
            EXPECT_EQ(keys_in_memory(), 5u);  // no key for the unwritten record
            DBCLOSEDLL(env);
        }
        TableFile t = inspect(path("t.dbf"));
        EXPECT_EQ(t.count, 5u);
        EXPECT_EQ(t.whole, 5u);
        EXPECT_LE(t.rest, 1u);  // at most the end-of-file mark
        EXPECT_EQ(keys().size(), 5u);
        ASSERT_EQ(DBUSEDLL(env, path("t").c_str()), 0);
        EXPECT_EQ(DBRECCOUNTDLL(env), 5);
        DBCLOSEDLL(env);
    }
}

// A real short write: the file-size limit stops the write inside the record.
TEST_F(WriteConsistency, AWriteCutShortLeavesNoPartialRecord) {
    for (int16_t shared : {0, 1}) {
        SCOPED_TRACE(shared ? "shared" : "exclusive");
        fill(shared);
        DBCLOSEDLL(env);
        const TableFile before = inspect(path("t.dbf"));
        const off_t size = static_cast<off_t>(std::filesystem::file_size(path("t.dbf")));
        pid_t child = fork();
        if (child == 0) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit lim = {static_cast<rlim_t>(size + 2), static_cast<rlim_t>(size + 2)};
            setrlimit(RLIMIT_FSIZE, &lim);
            VDBHANDLE e = 0;
            DBINITDLL(4, 1, 0, shared ? 0 : 1, 16, shared, 0, &e);
            int rc = DBUSEDLL(e, path("t").c_str());
            if (!rc) rc = DBUSEINDEXDLL(e, path("t1").c_str());
            if (!rc) {
                rc = DBAPPENDDLL(e);
                if (!rc) rc = DBREPLACEDLL(e, 0, "F");
                if (!rc) rc = DBRESETDLL(e);
            }
            DBCLOSEDLL(e);
            _exit(rc == 37 ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        TableFile t = inspect(path("t.dbf"));
        EXPECT_EQ(t.count, before.count);
        EXPECT_EQ(t.whole, 5u);
        EXPECT_LE(t.rest, 1u);
        EXPECT_EQ(keys().size(), 5u);
    }
}

// Holds the index lock the way another program would.
bool hold_index_lock(int fd, bool on) {
    struct flock fl = {};
    fl.l_type = on ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 1000000000;
    fl.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

int16_t quiet_box(void *, uint16_t, const char *, const char *, uint16_t) { return VDB_IDOK; }

TEST_F(WriteConsistency, WithoutTheIndexLockTheRecordStaysAsItWas) {
    VDBUI ui = {};
    ui.message_box = quiet_box;
    VDBSETUI(&ui);
    struct Restore {
        uint32_t limit = vdb::os::set_lock_wait_limit_ms(50);
        ~Restore() {
            VDBSETUI(nullptr);
            vdb::os::set_lock_wait_limit_ms(limit);
        }
    } restore;
    fill(1);
    int fd = ::open(path("t1.ntx").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(DBGOTODLL(env, 2), 0);
    ASSERT_TRUE(hold_index_lock(fd, true));
    EXPECT_EQ(DBREPLACEDLL(env, 0, "Z"), VDB_ERR_HEADER_LOCK);
    EXPECT_EQ(inspect(path("t.dbf")).names[1], "B   ");  // the file keeps the old record
    EXPECT_EQ(DBAPPENDDLL(env), VDB_ERR_HEADER_LOCK);                     // a new record is taken back
    {
        TableFile t = inspect(path("t.dbf"));
        EXPECT_EQ(t.count, 5u);
        EXPECT_EQ(t.whole, 5u);
    }
    ASSERT_TRUE(hold_index_lock(fd, false));
    ::close(fd);
    ASSERT_EQ(DBGOTODLL(env, 2), 0);
    ASSERT_EQ(DBREPLACEDLL(env, 0, "Z"), 0);
    ASSERT_EQ(DBAPPENDDLL(env), 0);
    ASSERT_EQ(DBREPLACEDLL(env, 0, "F"), 0);
    DBCLOSEDLL(env);
    std::multiset<std::string> wanted{"A   ", "Z   ", "C   ", "D   ", "E   ", "F   "}, got;
    for (const Pair &p : keys()) got.insert(p.first);
    EXPECT_EQ(got, wanted);
    EXPECT_EQ(inspect(path("t.dbf")).count, 6u);
}

// The index header's changing part is written once, when the key update
// ends, before the index lock goes: a failure of that last write is the
// update's failure, and the pages written before it keep the index whole.
TEST_F(WriteConsistency, AFailedHeaderWriteAtTheEndOfAKeyUpdateIsReported) {
    fill(1);
    auto change_key = [&](uint32_t recno, const char *key) {
        EXPECT_EQ(DBGOTODLL(env, recno), 0);
        EXPECT_EQ(DBLOCKDLL(env), 0);
        // Under the lock the change is written at the unlock.
        int16_t rc = DBREPLACEDLL(env, 0, key);
        const int16_t u = DBUNLOCKDLL(env);
        return rc ? rc : u;
    };
    size_t writes = 0;
    {
        FaultInjection faults;
        ASSERT_EQ(change_key(2, "BB"), 0);
        writes = faults.count(Op::write);
    }
    ASSERT_GE(writes, 3u);  // the record, the page(s), the header
    {
        FaultInjection faults;
        faults.fail(Op::write, writes, EIO);
        EXPECT_EQ(change_key(3, "CB"), VDB_ERR_INDEX_WRITE);
        EXPECT_EQ(faults.failed(Op::write), 1u);
    }
    ASSERT_EQ(DBSEEKDLL(env, "CB"), 0);
    EXPECT_EQ(DBRECNODLL(env), 3);
    DBCLOSEDLL(env);
    std::multiset<std::string> wanted{"A   ", "BB  ", "CB  ", "D   ", "E   "}, got;
    for (const Pair &p : keys()) got.insert(p.first);
    EXPECT_EQ(got, wanted);
}

// A program ended after writing records it never counted: every opener,
// shared or exclusive, counts the same records (the whole ones in the
// file) and no open cuts them off.
TEST_F(WriteConsistency, AllOpenersAgreeOnTheRecordCountAfterACrash) {
    fill(0);
    DBCLOSEDLL(env);
    {
        std::vector<uint8_t> dbf = read_bytes(path("t.dbf"));
        const uint16_t header = vdb::get16(dbf.data() + 8), length = vdb::get16(dbf.data() + 10);
        dbf.resize(header + 5u * length);
        for (const char *n : {"X   ", "Y   "}) {
            dbf.push_back(' ');
            dbf.insert(dbf.end(), n, n + 4);
        }
        dbf.push_back('Q');  // and a partial one
        write_file(path("t.dbf"), dbf);
    }
    for (int16_t shared : {1, 0, 1}) {
        init(shared);
        ASSERT_EQ(DBUSEDLL(env, path("t").c_str()), 0);
        EXPECT_EQ(DBRECCOUNTDLL(env), 7) << shared;
        DBCLOSEDLL(env);
        TableFile t = inspect(path("t.dbf"));
        EXPECT_EQ(t.whole, 7u);
    }
    // The repair and an append: the index holds what the openers count.
    init(0);
    ASSERT_EQ(DBUSEDLL(env, path("t").c_str()), 0);
    ASSERT_EQ(DBUSEINDEXDLL(env, path("t1").c_str()), 0);
    ASSERT_EQ(DBREINDEXDLL(env), 0);
    ASSERT_EQ(DBAPPENDDLL(env), 0);
    ASSERT_EQ(DBREPLACEDLL(env, 0, "F"), 0);
    DBCLOSEDLL(env);
    init(1);
    ASSERT_EQ(DBUSEDLL(env, path("t").c_str()), 0);
    EXPECT_EQ(DBRECCOUNTDLL(env), 8);
    DBCLOSEDLL(env);
    EXPECT_EQ(keys().size(), 8u);
}

}  // namespace
}  // namespace vdbtest
