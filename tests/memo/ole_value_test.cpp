// OLE records to and from OLE values: the 41-byte header with the object's
// size, the stream the OLE client layer saves, loading with the retry under
// "Static", and damaged records (error 40, no object).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/environment.h"
#include "engine/work_area.h"
#include "memo/object_memo.h"
#include "memo/ole_record.h"
#include "memo/pictures.h"
#include "platform/ole.h"
#include "support/scratch_dir.h"
#include "veldadb.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Round trips between client-layer objects and memo records, run without opening a table: SetUp
// creates an engine environment, and the work area beside it gets nothing but a table name. Each
// test that needs an object builds it from a file in the scratch directory, turns it into a record
// with ole_to_record, and then reads that record, or damaged copies of it, back through
// ole_from_record. Objects belong to the test that made or loaded them and have to be released
// before it ends.
class OleValueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(DBINITDLL(4, 0, 0, 0, 16, 0, 0, &env_), 0);
        std::strcpy(area_.table_file_name, "/data/OBJECTS.DBF");
    }
    void TearDown() override { DBTHEENDDLL(&env_); }
    // Valid only between SetUp and TearDown, since the handle is looked up and dereferenced
    // unchecked.
    vdb::Environment &env() { return *vdb::environment_of(env_); }

    // An object of the OLE client layer holding a file's bytes.
    vdb::ole::Object *object_from(const std::string &bytes, const char *protocol = vdb::ole::kStdFileEditing) {
        // The file name is fixed, so a second call in one test overwrites the first file. The
        // caller destroys the returned object.
        std::string name = dir_ / "object.bin";
        vdb::test::write_file(name, bytes);
        vdb::ole::Object *o = nullptr;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(vdb::ole::create_from_file(protocol, nullptr, "Paint.Picture", name.c_str(), 1, "obj", &o, 1, 0),
                  vdb::ole::kOk);
        return o;
    }

    VDBHANDLE env_ = 0;
    vdb::WorkArea area_;
    vdb::test::ScratchDir dir_{"ole_value"};
};

TEST_F(OleValueTest, RecordHoldsHeaderAndSavedStream) {
    vdb::ole::Object *o = object_from("object data \x01\x02\x03");
    Bytes record;
    uint64_t write_length = 0;
    ASSERT_EQ(vdb::memo::ole_to_record(env(), area_, o, &record, &write_length), 0);
    uint32_t size = 0;
    vdb::ole::query_size(o, &size);
    ASSERT_EQ(record.size(), 41u + size);
    EXPECT_EQ(write_length, 41u + size);
    uint32_t stored = 0;
    // The first four bytes count the stream alone, without the 41 header bytes; the other 37
    // header bytes must be zero.
    std::memcpy(&stored, record.data(), 4);
    EXPECT_EQ(stored, size);
    EXPECT_TRUE(std::all_of(record.begin() + 4, record.begin() + 41, [](uint8_t b) { return b == 0; }));
    vdb::memo::OleObjectStream s;
    ASSERT_EQ(vdb::memo::decode_ole_stream(record.data() + 41, size, &s), vdb::memo::OleStatus::ok);
    EXPECT_EQ(s.class_name, "Paint.Picture");
    EXPECT_EQ(std::string(s.data.begin(), s.data.end()), "object data \x01\x02\x03");

    void *back = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(vdb::memo::ole_from_record(env(), area_, record.data(), record.size(), &back, &length), 0);
    EXPECT_EQ(length, size);
    uint32_t n = 0;
    const uint8_t *data = vdb::ole::data(static_cast<vdb::ole::Object *>(back), &n);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(data), n), "object data \x01\x02\x03");
    EXPECT_FALSE(vdb::ole::is_static(static_cast<vdb::ole::Object *>(back)));
    vdb::memo::release_ole_object(back);
    vdb::ole::destroy(o);
}

// An object that "StdFileEditing" refuses (a static one) loads as "Static".
TEST_F(OleValueTest, StaticObjectLoadsOnTheRetry) {
    vdb::ole::Object *o = object_from("static picture", vdb::ole::kStatic);
    Bytes record;
    uint64_t write_length = 0;
    ASSERT_EQ(vdb::memo::ole_to_record(env(), area_, o, &record, &write_length), 0);
    void *back = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(vdb::memo::ole_from_record(env(), area_, record.data(), record.size(), &back, &length), 0);
    EXPECT_TRUE(vdb::ole::is_static(static_cast<vdb::ole::Object *>(back)));
    vdb::memo::release_ole_object(back);
    vdb::ole::destroy(o);
}

TEST_F(OleValueTest, DamagedRecordsGive40AndNoObject) {
    vdb::ole::Object *o = object_from("0123456789");
    Bytes good;
    uint64_t wl = 0;
    ASSERT_EQ(vdb::memo::ole_to_record(env(), area_, o, &good, &wl), 0);
    vdb::ole::destroy(o);
    // Copies the good record and replaces only its size field, so the stream behind it stays
    // intact.
    auto with_size = [&](uint32_t size) {
        Bytes b = good;
        std::memcpy(b.data(), &size, 4);
        return b;
    };
    // A good record is 41 + n bytes. Cutting it to 40 leaves the header one byte short, storing 41
    // + n as the size claims 41 bytes more than follow the header, and storing n - 3 ends the
    // stream three bytes early.
    struct Case {
        const char *what;
        Bytes bytes;
    } cases[] = {
        {"header cut short", Bytes(good.begin(), good.begin() + 40)},
        {"size runs past the file", with_size(static_cast<uint32_t>(good.size()))},
        {"size over 2^31", with_size(0x80000010u)},
        {"size 0", with_size(0)},
        {"size cuts the stream", with_size(static_cast<uint32_t>(good.size() - 41 - 3))},
        {"stream of garbage", [&] {
             Bytes b = good;
             // Starting at 41 keeps the header and its correct size, so only the stream contents
             // can cause the failure.
             for (size_t i = 41; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0xA5 ^ i);
             return b;
         }()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        env().error_code = 0;
        // A non-null start value shows that the failing call itself clears the pointer.
        void *back = reinterpret_cast<void *>(1);
        uint32_t length = 0;
        EXPECT_EQ(vdb::memo::ole_from_record(env(), area_, c.bytes.data(), c.bytes.size(), &back, &length), VDB_ERR_MEMO_READ);
        EXPECT_EQ(back, nullptr);
        EXPECT_EQ(env().error_code, 0);  // returned, never stored: the export frame stores it
    }
}

// A null object yields the write error as the return value, and the record stays empty.
TEST_F(OleValueTest, NoObjectCannotBeSaved) {
    Bytes record;
    uint64_t wl = 0;
    EXPECT_EQ(vdb::memo::ole_to_record(env(), area_, nullptr, &record, &wl), VDB_ERR_MEMO_WRITE);
    EXPECT_TRUE(record.empty());
}

}  // namespace
