// Picture (P) and OLE (O) memos at the level of their record bytes: raw
// records through the allocation rule, the lengths the memo read reports,
// and damaged headers. (Picture and OLE values: picture_field_test.cpp.)
#include <cstring>

#include "engine/environment.h"
#include "memo/memo.h"
#include "memo_support.h"
#include "platform/byte_order.h"

namespace {

using namespace memotest;

class KindsTest : public vdbtest::TableTest {
protected:
    void SetUp() override {
        vdbtest::TableTest::SetUp();
        create_and_use("kinds", "PIC P OBJ O");
        ASSERT_EQ(DBAPPENDDLL(env_), 0);
    }
    std::string dbt() const { return path("kinds.dbt"); }
    vdb::WorkArea &area() { return *vdb::environment_of(env_)->current(); }
    vdb::Environment &env() { return *vdb::environment_of(env_); }
};

TEST_F(KindsTest, RawRecordsAndDamagedHeaders) {
    // An OLE record as bytes: 41-byte header with the object size, then
    // the object; the memo read reports the object size.
    std::vector<uint8_t> record(41 + 700, 0);
    vdb::put32(record.data(), 700);
    for (size_t i = 41; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i);
    uint32_t block = 0;
    ASSERT_EQ(vdb::memo::write_bytes(env(), area(), 1, record.data(), static_cast<uint32_t>(record.size()),
                                     record.size(), 0, &block),
              0);
    EXPECT_EQ(block, 1u);
    std::vector<uint8_t> back;
    ASSERT_EQ(vdb::memo::read_bytes(env(), area(), block, 'O', &back), 0);
    EXPECT_EQ(back, record);
    EXPECT_EQ(vdb::memo::read_field(env(), area(), 1, block, nullptr, 0), 700u);
    // Headers cut short by the end of the file: 40, or what there is.
    std::vector<uint8_t> file = read_bytes(dbt());
    file.resize(512 * 3 + 20);  // a record at block 3 with 20 bytes
    write_file(dbt(), file);
    EXPECT_EQ(vdb::memo::read_bytes(env(), area(), 3, 'P', &back), VDB_ERR_MEMO_READ);
    EXPECT_EQ(vdb::memo::read_field(env(), area(), 0, 3, nullptr, 0), 0u);
    int16_t code = 0;
    EXPECT_EQ(vdb::memo::read_field(env(), area(), 1, 3, nullptr, 0, &code), 0u);
    EXPECT_EQ(code, VDB_ERR_MEMO_READ);
    // A picture header naming far more than the file holds reads what there is.
    std::vector<uint8_t> header(48, 0);
    header[0] = 2;
    vdb::put32(header.data() + 1, 0x7FFFFFF0);
    ASSERT_EQ(vdb::memo::write_bytes(env(), area(), 0, header.data(), 48, 48, 0, &block), 0);
    ASSERT_EQ(vdb::memo::read_bytes(env(), area(), block, 'P', &back), 0);
    EXPECT_GE(back.size(), 48u);
    EXPECT_LE(back.size(), 512u);
}

}  // namespace
