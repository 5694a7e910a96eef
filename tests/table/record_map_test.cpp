// Records read through a view of the table file (an area that holds its
// file exclusively): the view shows every write to the file, follows it as
// it grows, never reads past its end once it is shorter, is given back when
// the file closes or is replaced, and is never used where it must not be.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "engine/environment.h"
#include "engine/file_layer.h"
#include "engine/work_area.h"
#include "support/fault_injection.h"
#include "table/table_fixture.h"

namespace vdbtest {
namespace {

using vdb::test::FaultInjection;
using vdb::test::Op;

class RecordMapTest : public TableTest {
protected:
    vdb::WorkArea &area() { return *vdb::environment_of(env_)->current(); }
    bool mapped() { return area().table_map.address != nullptr; }

    // A table of `count` records "1", "2", ... in field N C 6, open.
    void make_numbers(const std::string &name, int count) {
        create_and_use(name, "N C 6");
        for (int i = 1; i <= count; ++i) append({std::to_string(i)});
        ASSERT_EQ(DBCLOSEDLL(env_), 0);
        ASSERT_EQ(DBUSEDLL(env_, path(name).c_str()), 0);
    }
    std::string at(int32_t n) {
        if (DBGOTODLL(env_, n) != 0) return "<no record>";
        std::string s = field(0);
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
    // Writes bytes into the file as another program would.
    void write_behind(const std::string &name, off_t offset, const std::string &bytes) {
        int fd = ::open(path(name).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    off_t record_at(int32_t n) { return DBFIRSTRECDLL(env_) + (n - 1) * DBRECSIZEDLL(env_); }
};

// The view shows the area's own writes and appends and another open's
// writes, as reads of the file do.
TEST_F(RecordMapTest, ShowsOwnAndOtherWritesAndAppends) {
    make_numbers("t.dbf", 50);
    EXPECT_EQ(at(7), "7");
    EXPECT_TRUE(mapped());
    ASSERT_EQ(DBREPLACEDLL(env_, 0, "seven"), 0);
    EXPECT_EQ(at(8), "8");
    EXPECT_EQ(at(7), "seven");
    for (int i = 51; i <= 60; ++i) append({std::to_string(i)});
    EXPECT_EQ(at(60), "60");
    EXPECT_EQ(at(55), "55");
    write_behind("t.dbf", record_at(3) + 1, "other ");
    EXPECT_EQ(at(3), "other");
    EXPECT_TRUE(mapped());
}

// Pack and zap replace the file under its name, with fewer records: the
// records are read from the new file and none past its end.
TEST_F(RecordMapTest, PackAndZapThenRead) {
    make_numbers("p.dbf", 40);
    EXPECT_EQ(at(40), "40");
    for (int32_t n = 1; n <= 40; n += 2) {
        ASSERT_EQ(DBGOTODLL(env_, n), 0);
        ASSERT_EQ(DBDELETEDLL(env_, 1), 0);
    }
    ASSERT_EQ(DBPACKDLL(env_), 0);
    ASSERT_EQ(DBRECCOUNTDLL(env_), 20);
    EXPECT_EQ(at(1), "2");
    EXPECT_EQ(at(20), "40");
    EXPECT_EQ(at(21), "<no record>");
    ASSERT_EQ(DBZAPDLL(env_), 0);
    EXPECT_EQ(at(1), "<no record>");
    append({"new"});
    EXPECT_EQ(at(1), "new");
}

// A file closed and opened again by name may be another file: the view of
// the old one is not used (detached and reattached, and a descriptor given
// up behind the area, then opened again by ensure_open).
TEST_F(RecordMapTest, ReopenedFileIsReadAnew) {
    make_numbers("other.dbf", 5);
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    make_numbers("r.dbf", 5);
    EXPECT_EQ(at(2), "2");
    ASSERT_TRUE(mapped());
    // Detached, the file replaced by another under its name, reattached.
    VDBHANDLE held = DBPUSHDLL(env_);
    ASSERT_NE(held, 0u);
    ASSERT_EQ(std::rename(path("r.dbf").c_str(), path("r1.dbf").c_str()), 0);
    ASSERT_EQ(std::rename(path("other.dbf").c_str(), path("r.dbf").c_str()), 0);
    ASSERT_EQ(DBPOPDLL(env_, held), 0);
    write_behind("r.dbf", record_at(2) + 1, "popped");
    EXPECT_EQ(at(2), "popped");
    // The descriptor closed behind the area and the name given another file.
    vdb::WorkArea &a = area();
    a.table_file.close();
    a.table_file.handle = -1;
    ASSERT_EQ(std::rename(path("r1.dbf").c_str(), path("r.dbf").c_str()), 0);
    EXPECT_EQ(at(2), "2");
}

// The view never reads past the file's end: a file made shorter behind
// the view gives no record there, and one grown past the part mapped is
// mapped again.
TEST(FileMapTest, ShorterAndLongerFiles) {
    vdb::test::ScratchDir dir("vdb_map");
    ASSERT_TRUE(dir.ok());
    const std::string name = dir.path() + "/f.bin";
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "abcdefgh", 8, 0), 8);
    vdb::FileMap m;
    const uint8_t *p = m.bytes(fd, 2, 3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), 3), "cde");
    EXPECT_EQ(m.bytes(fd, 6, 3), nullptr);  // past the end
    ASSERT_EQ(::ftruncate(fd, 4), 0);
    m.forget();
    EXPECT_EQ(m.bytes(fd, 2, 3), nullptr);
    // Grown far past the reserve: a new, longer view.
    const off_t far = static_cast<off_t>(m.reserved) + (1 << 20);
    ASSERT_EQ(::pwrite(fd, "xyz", 3, far), 3);
    p = m.bytes(fd, static_cast<uint64_t>(far), 3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), 3), "xyz");
    EXPECT_GT(m.reserved, static_cast<size_t>(far));
    m.release();
    ::close(fd);
}

// Where the view is not used: "@" files, shared opens. Ciphered records
// come through it deciphered.
TEST_F(RecordMapTest, WhereTheViewIsUsed) {
    DBSETPASSWORDDLL(env_, "secret");
    make_numbers("c.dbf", 30);
    EXPECT_EQ(at(29), "29");
    EXPECT_TRUE(mapped());
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    DBSETPASSWORDDLL(env_, "");
    make_numbers("m.dbf", 30);
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    ASSERT_EQ(DBUSEDLL(env_, ("@" + path("m.dbf")).c_str()), 0);
    EXPECT_EQ(at(30), "30");
    EXPECT_FALSE(mapped());
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    VDBHANDLE shared = make_env({.exclusive = 0, .shared = 1});
    ASSERT_EQ(DBUSEDLL(shared, path("m.dbf").c_str()), 0);
    ASSERT_EQ(DBGOTODLL(shared, 30), 0);
    EXPECT_EQ(vdb::environment_of(shared)->current()->table_map.address, nullptr);
    DBTHEENDDLL(&shared);
}

// A file system that refuses to map (the fault-injecting one) has every
// record read through it, also when the view was made before it came:
// injected read faults keep reaching the reads.
TEST_F(RecordMapTest, RefusedMapReadsThroughTheFileSystem) {
    make_numbers("f.dbf", 20);
    EXPECT_EQ(at(5), "5");
    ASSERT_TRUE(mapped());
    FaultInjection faults;
    EXPECT_EQ(at(12), "12");
    EXPECT_GE(faults.count(Op::read), 1u);
    EXPECT_FALSE(mapped());
    faults.fail(Op::read, 1);
    EXPECT_EQ(DBGOTODLL(env_, 3), VDB_ERR_READ);
    EXPECT_EQ(at(3), "3");
}

}  // namespace
}  // namespace vdbtest
