// A write back that changes keys in shared mode takes the index locks before
// it writes the record and gives them up after the key update, so that a
// reader holding the index lock never finds a key that points at a record
// already changed. The table side is shown with an index list that records
// what the file holds at each step.
#include <cstring>

#include "engine/environment.h"
#include "engine/work_area.h"
#include "table_fixture.h"

using namespace vdbtest;

namespace {

class RecordingIndexes final : public vdb::AreaIndexes {
public:
    explicit RecordingIndexes(std::string table) : table_(std::move(table)) {}
    std::vector<std::string> events;
    int16_t refuse_lock = 0;

    bool in_use() const override { return true; }
    bool governs_order() const override { return false; }
    int16_t lock_for_update(vdb::Environment &, vdb::WorkArea &) override {
        events.push_back("lock:" + second_record());
        return refuse_lock;
    }
    int16_t update_keys(vdb::Environment &, vdb::WorkArea &a) override {
        events.push_back("keys:" + second_record());
        a.record_appended = 0;
        return 0;
    }
    int16_t unlock_after_update(vdb::Environment &, vdb::WorkArea &) override {
        events.push_back("unlock:" + second_record());
        return 0;
    }
    int16_t close(vdb::Environment &, vdb::WorkArea &, bool) override { return 0; }
    int16_t reopen(vdb::Environment &, vdb::WorkArea &) override { return 0; }
    int16_t commit(vdb::Environment &, vdb::WorkArea &) override { return 0; }
    int16_t top(vdb::Environment &, vdb::WorkArea &) override { return 0; }
    int16_t bottom(vdb::Environment &, vdb::WorkArea &) override { return 0; }
    int16_t skip(vdb::Environment &, vdb::WorkArea &, int16_t) override { return 0; }
    int16_t locate_current(vdb::Environment &, vdb::WorkArea &) override { return 0; }
    void visit_file_stamps(vdb::StampVisitor, void *) override {}

private:
    // The name field of record 2 as the file holds it ("-" when absent).
    std::string second_record() const {
        std::vector<uint8_t> f = read_bytes(table_);
        const size_t at = le16(f, 8) + le16(f, 10) + 1u;
        if (f.size() < at + 4) return "-";
        return std::string(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at) + 4);
    }
    std::string table_;
};

class KeyUpdateOrder : public TableTest {
protected:
    EnvOptions options() const override {
        EnvOptions o;
        o.exclusive = 0;
        o.shared = 1;
        return o;
    }
    RecordingIndexes *install() {
        vdb::WorkArea *a = vdb::environment_of(env_)->current();
        auto fake = std::make_unique<RecordingIndexes>(path("t.dbf"));
        RecordingIndexes *r = fake.get();
        a->indexes = std::move(fake);
        return r;
    }
};

TEST_F(KeyUpdateOrder, TheIndexLocksAreTakenBeforeTheRecordIsWritten) {
    create_and_use("t.dbf", "NAME C 4");
    append({"aaaa"});
    append({"bbbb"});
    RecordingIndexes *ix = install();
    ASSERT_EQ(DBGOTODLL(env_, 2), 0);
    ASSERT_EQ(DBREPLACEDLL(env_, 0, "cccc"), 0);
    EXPECT_EQ(ix->events, (std::vector<std::string>{"lock:bbbb", "keys:cccc", "unlock:cccc"}));

    // A lock that cannot be had: nothing is written, the change stays
    // pending and is written once the lock can be had.
    ix->events.clear();
    ix->refuse_lock = VDB_ERR_HEADER_LOCK;
    EXPECT_EQ(DBREPLACEDLL(env_, 0, "dddd"), VDB_ERR_HEADER_LOCK);
    EXPECT_EQ(ix->events, (std::vector<std::string>{"lock:cccc"}));
    EXPECT_EQ(DBUPDATEDDLL(env_), 1);
    ix->refuse_lock = 0;
    ix->events.clear();
    ASSERT_EQ(DBUNLOCKDLL(env_), 0);
    EXPECT_EQ(ix->events, (std::vector<std::string>{"lock:cccc", "keys:dddd", "unlock:dddd"}));

    // A shared append's reservation: the blank record is written with no
    // key (the indexes are only asked for their mark); its keys go in once,
    // at its write back, under the locks as well.
    ASSERT_EQ(DBGOTODLL(env_, 1), 0);
    ix->events.clear();
    ASSERT_EQ(DBAPPENDDLL(env_), 0);
    ASSERT_EQ(ix->events.size(), 1u);
    EXPECT_EQ(ix->events[0].rfind("lock:", 0), 0u);
    ix->events.clear();
    ASSERT_EQ(DBUNLOCKDLL(env_), 0);
    ASSERT_EQ(ix->events.size(), 3u);
    EXPECT_EQ(ix->events[0].rfind("lock:", 0), 0u);
    EXPECT_EQ(ix->events[1].rfind("keys:", 0), 0u);
    EXPECT_EQ(ix->events[2].rfind("unlock:", 0), 0u);
    vdb::environment_of(env_)->current()->indexes.reset();
}

}  // namespace
