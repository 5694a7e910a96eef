// What a host reads about the tables without a user interface: the text of
// the last error (with error 62 naming the version byte), the header's own
// record count, the code page a header byte names, and the lock wait
// setting.
#include <cstring>
#include <map>

#include "table_fixture.h"

using namespace vdbtest;

namespace {

class HostQueries : public TableTest {};

// The text of the last error, into buffers of every size: never past the
// size, always terminated, and the full length returned.
TEST_F(HostQueries, TheLastErrorTextFitsTheCallersBuffer) {
    create_and_use("t.dbf", "NAME C 10");
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    std::vector<uint8_t> dbf = read_bytes(path("t.dbf"));
    dbf[0] = 0x05;
    write_file(path("v4.dbf"), dbf);

    ASSERT_EQ(DBUSEDLL(env_, path("v4").c_str()), VDB_ERR_NOT_A_TABLE);
    const std::string want = "The file [" + path("v4.dbf") +
                             "] is not a data base\nIts version byte is 0x05; tables are read whose version byte "
                             "has 3 in its low four bits (such as 0x03, 0x83 and 0xF3)";
    EXPECT_EQ(DBGETERRORTEXTDLL(env_, nullptr, 0), static_cast<int32_t>(want.size()));
    for (int32_t size : {1, 2, 10, static_cast<int32_t>(want.size()), static_cast<int32_t>(want.size()) + 1, 400}) {
        std::vector<char> out(static_cast<size_t>(size) + 8, '#');
        EXPECT_EQ(DBGETERRORTEXTDLL(env_, out.data(), size), static_cast<int32_t>(want.size())) << size;
        const size_t kept = std::min<size_t>(want.size(), static_cast<size_t>(size) - 1);
        EXPECT_EQ(std::string(out.data()), want.substr(0, kept)) << size;
        for (size_t i = static_cast<size_t>(size); i < out.size(); ++i) ASSERT_EQ(out[i], '#') << size;
    }
    char untouched[4] = "abc";
    EXPECT_EQ(DBGETERRORTEXTDLL(env_, untouched, 0), static_cast<int32_t>(want.size()));
    EXPECT_STREQ(untouched, "abc");
    EXPECT_EQ(DBGETRESULTDLL(env_), VDB_ERR_NOT_A_TABLE);  // the query leaves the code alone

    // After a call that succeeds the text is empty; a bad handle gives -1.
    ASSERT_EQ(DBUSEDLL(env_, path("t").c_str()), 0);
    char out[64] = "x";
    EXPECT_EQ(DBGETERRORTEXTDLL(env_, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(DBGETERRORTEXTDLL(0, out, sizeof out), -1);
    EXPECT_GT(DBGOTODLL(env_, 0) + DBREPLACEDLL(env_, 0, "x"), 0);
    DBGETERRORTEXTDLL(env_, out, sizeof out);
    EXPECT_EQ(std::string(out).rfind("No active record in the file", 0), 0u) << out;
}

// The header's count against the file's: records written past it are
// counted by DBRECCOUNTDLL and not by the header.
TEST_F(HostQueries, TheHeaderCountIsReadFromTheFile) {
    create_and_use("t.dbf", "NAME C 4");
    append({"a"});
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    std::vector<uint8_t> dbf = read_bytes(path("t.dbf"));
    dbf.resize(le16(dbf, 8) + le16(dbf, 10));
    for (const char *r : {" bbbb", " cccc"}) dbf.insert(dbf.end(), r, r + 5);
    write_file(path("t.dbf"), dbf);
    DBTHEENDDLL(&env_);
    EnvOptions shared;
    shared.exclusive = 0;
    shared.shared = 1;
    env_ = make_env(shared);
    ASSERT_EQ(DBUSEDLL(env_, path("t").c_str()), 0);
    EXPECT_EQ(DBRECCOUNTDLL(env_), 3);
    EXPECT_EQ(DBHEADERCOUNTDLL(env_), 1);
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    EXPECT_EQ(DBHEADERCOUNTDLL(env_), -1);
    EXPECT_EQ(DBGETRESULTDLL(env_), VDB_ERR_NO_TABLE);
}

// Every header byte that names a code page, and back.
TEST(CodePages, EveryLanguageDriverByteThatMaps) {
    const std::map<int, std::pair<int, const char *>> want = {
        {0x01, {437, "cp437"}},    {0x02, {850, "cp850"}},   {0x03, {1252, "cp1252"}},
        {0x04, {10000, "macintosh"}}, {0x08, {865, "cp865"}}, {0x09, {437, "cp437"}},
        {0x0A, {850, "cp850"}},    {0x0B, {437, "cp437"}},   {0x0D, {437, "cp437"}},
        {0x0E, {850, "cp850"}},    {0x0F, {437, "cp437"}},   {0x10, {850, "cp850"}},
        {0x11, {437, "cp437"}},    {0x12, {850, "cp850"}},   {0x13, {932, "cp932"}},
        {0x14, {850, "cp850"}},    {0x15, {437, "cp437"}},   {0x16, {850, "cp850"}},
        {0x17, {865, "cp865"}},    {0x18, {437, "cp437"}},   {0x19, {437, "cp437"}},
        {0x1A, {850, "cp850"}},    {0x1B, {437, "cp437"}},   {0x1C, {863, "cp863"}},
        {0x1D, {850, "cp850"}},    {0x1F, {852, "cp852"}},   {0x22, {852, "cp852"}},
        {0x23, {852, "cp852"}},    {0x24, {860, "cp860"}},   {0x25, {850, "cp850"}},
        {0x26, {866, "cp866"}},    {0x37, {850, "cp850"}},   {0x40, {852, "cp852"}},
        {0x4D, {936, "cp936"}},    {0x4E, {949, "cp949"}},   {0x4F, {950, "cp950"}},
        {0x50, {874, "cp874"}},    {0x57, {1252, "cp1252"}}, {0x58, {1252, "cp1252"}},
        {0x59, {1252, "cp1252"}},  {0x64, {852, "cp852"}},   {0x65, {866, "cp866"}},
        {0x66, {865, "cp865"}},    {0x67, {861, "cp861"}},   {0x68, {895, "cp895"}},
        {0x69, {620, "cp620"}},    {0x6A, {737, "cp737"}},   {0x6B, {857, "cp857"}},
        {0x6C, {863, "cp863"}},    {0x78, {950, "cp950"}},   {0x79, {949, "cp949"}},
        {0x7A, {936, "cp936"}},    {0x7B, {932, "cp932"}},   {0x7C, {874, "cp874"}},
        {0x7D, {1255, "cp1255"}},  {0x7E, {1256, "cp1256"}}, {0x86, {737, "cp737"}},
        {0x87, {852, "cp852"}},    {0x88, {857, "cp857"}},   {0x96, {10007, "mac-cyrillic"}},
        {0x97, {10029, "mac-centraleurope"}}, {0x98, {10006, "mac-greek"}}, {0xC8, {1250, "cp1250"}},
        {0xC9, {1251, "cp1251"}},  {0xCA, {1254, "cp1254"}}, {0xCB, {1253, "cp1253"}},
        {0xCC, {1257, "cp1257"}},
    };
    std::map<int, int> bytes_of_page;
    for (int b = 0; b < 256; ++b) {
        char name[32];
        std::memset(name, '#', sizeof name);
        const int32_t page = DBCODEPAGEDLL(static_cast<uint8_t>(b), name, sizeof name);
        auto it = want.find(b);
        if (it == want.end()) {
            EXPECT_EQ(page, 0) << b;
            EXPECT_STREQ(name, "") << b;
            continue;
        }
        EXPECT_EQ(page, it->second.first) << b;
        EXPECT_STREQ(name, it->second.second) << b;
        // The byte written for the page names that page again.
        const uint8_t back = DBCODEPAGEBYTEDLL(page);
        EXPECT_EQ(DBCODEPAGEDLL(back, nullptr, 0), page) << b;
        ++bytes_of_page[page];
    }
    EXPECT_EQ(DBCODEPAGEBYTEDLL(1252), 0x03);
    EXPECT_EQ(DBCODEPAGEBYTEDLL(866), 0x65);
    EXPECT_EQ(DBCODEPAGEBYTEDLL(65001), 0);
    EXPECT_EQ(DBCODEPAGEBYTEDLL(-1), 0);
    // A short buffer is cut and terminated.
    char small[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(DBCODEPAGEDLL(0x96, small, 3), 10007);
    EXPECT_STREQ(small, "ma");
    EXPECT_EQ(small[3], '#');
}

// The lock wait limit is a setting; 0 brings back the default.
TEST_F(HostQueries, TheLockWaitIsASetting) {
    EXPECT_EQ(DBGETDLL(env_, VDB_SET_LOCK_WAIT), 10000);
    EXPECT_EQ(DBSETDLL(env_, VDB_SET_LOCK_WAIT, 250), 10000);
    EXPECT_EQ(DBGETDLL(env_, VDB_SET_LOCK_WAIT), 250);
    EXPECT_EQ(DBSETDLL(env_, VDB_SET_LOCK_WAIT, static_cast<int16_t>(40000)), 250);
    EXPECT_EQ(static_cast<uint16_t>(DBGETDLL(env_, VDB_SET_LOCK_WAIT)), 40000);
    DBSETDLL(env_, VDB_SET_LOCK_WAIT, 0);
    EXPECT_EQ(DBGETDLL(env_, VDB_SET_LOCK_WAIT), 10000);
}

}  // namespace
