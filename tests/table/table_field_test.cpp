// Field facts, field values, buffer addresses and copies between buffers.
#include <cstring>

#include "table_fixture.h"

using namespace vdbtest;

namespace {

// Gives each test one table in area 0 with one current record. Its 40 bytes are the delete flag at
// 0, NAME at 1, AMOUNT at 11, DAY at 21, OK at 29 and NOTE at 30; the offsets and sizes expected
// below follow from this layout.
class FieldTest : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        create_and_use("f", "NAME C 10 AMOUNT N 10 2 DAY D OK L NOTE M");
        // Four values for five fields: NOTE is given none.
        append({"Alice", "     12.50", "20240131", "T"});
    }
};

TEST_F(FieldTest, FactsOfEveryField) {
    struct Fact {
        const char *name;
        char type;
        int16_t length, decimals;
    };
    const Fact facts[] = {{"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 10, 2}, {"DAY", 'D', 8, 0},
                          {"OK", 'L', 1, 0},    {"NOTE", 'M', 10, 0}};
    ASSERT_EQ(DBFIELDCOUNTDLL(env_), 5);
    // The leading 1 is the delete flag byte, which belongs to no field but counts in the record
    // size: 40 in all.
    EXPECT_EQ(DBRECSIZEDLL(env_), 1 + 10 + 10 + 8 + 1 + 10);
    for (int16_t f = 0; f < 5; ++f) {
        char name[VDB_FIELD_NAME_BUFFER];
        ASSERT_EQ(DBFIELDNAMEDLL(env_, f, name), 0);
        EXPECT_STREQ(name, facts[f].name);
        EXPECT_EQ(DBTYPEDLL(env_, f), facts[f].type);
        EXPECT_EQ(DBLDLL(env_, f), facts[f].length);
        EXPECT_EQ(DBDECDLL(env_, f), facts[f].decimals);
        // The calls that take an area number must agree with those that use the current area, here
        // area 0.
        EXPECT_EQ(DBSELLDLL(env_, 0, f), facts[f].length);
        EXPECT_EQ(DBSELTYPEDLL(env_, 0, f), facts[f].type);
        EXPECT_EQ(DBSELDECDLL(env_, 0, f), facts[f].decimals);
    }
}

TEST_F(FieldTest, BadFieldAndAreaNumbers) {
    struct Case {
        const char *what;
        // A plain function pointer, so the lambdas capture nothing and get the environment as
        // their argument.
        bool (*call)(VDBHANDLE);  // true when the neutral value came back
        int16_t code;
    };
    const Case cases[] = {
        {"length of field 5", [](VDBHANDLE e) { return DBLDLL(e, 5) == 0; }, VDB_ERR_FIELD_NUMBER},
        {"type of field -1", [](VDBHANDLE e) { return DBTYPEDLL(e, -1) == 0; }, VDB_ERR_FIELD_NUMBER},
        {"address of field 5", [](VDBHANDLE e) { return DBADLL(e, 5) == nullptr; }, VDB_ERR_FIELD_NUMBER},
        {"replace field 9", [](VDBHANDLE e) { return DBREPLACEDLL(e, 9, "x") == VDB_ERR_FIELD_NUMBER; }, VDB_ERR_FIELD_NUMBER},
        {"area 8 of 8", [](VDBHANDLE e) { return DBSELLDLL(e, 8, 0) == 0; }, VDB_ERR_AREA_RANGE},
        {"area -1", [](VDBHANDLE e) { return DBSELADLL(e, -1, 0) == nullptr; }, VDB_ERR_AREA_RANGE},
        {"free area 2", [](VDBHANDLE e) { return DBSELADLL(e, 2, 0) == nullptr; }, VDB_ERR_NO_TABLE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.call(env_));
        // The neutral value alone does not tell why a call failed, so the code is read before
        // another call is made. Area 8 is out of range because areas run from 0 to 7; area 2 is in
        // range but holds no table.
        EXPECT_EQ(DBGETRESULTDLL(env_), c.code);
    }
    DBSELECTDLL(env_, 1);
    EXPECT_EQ(DBFIELDCOUNTDLL(env_), 0);
    EXPECT_EQ(DBGETRESULTDLL(env_), VDB_ERR_NO_TABLE);
    EXPECT_EQ(DBBUFFERADLL(env_), nullptr);
}

TEST_F(FieldTest, FieldByNameIgnoresCase) {
    EXPECT_EQ(DBFIELDDLL(env_, "amount"), 1);
    EXPECT_EQ(DBFIELDDLL(env_, "Note"), 4);
    EXPECT_EQ(DBFIELDDLL(env_, "missing"), -1);
    // A missing name gives -1 either way; only the result code depends on the show errors setting.
    EXPECT_EQ(DBGETRESULTDLL(env_), 0);  // silent without show errors
    DBSETDLL(env_, VDB_SET_SHOW_ERRORS, 1);
    EXPECT_EQ(DBFIELDDLL(env_, "missing"), -1);
    EXPECT_EQ(DBGETRESULTDLL(env_), VDB_ERR_NO_SUCH_FIELD);
}

TEST_F(FieldTest, GetFieldCutsToTheBuffer) {
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    // The size includes the closing NUL: 5 gives four characters and the NUL at buf[4], so buf[5]
    // keeps its 'x'. A size of 1 leaves room for the NUL alone.
    EXPECT_EQ(DBGETFIELDDLL(env_, 0, buf, 5), 4);
    EXPECT_STREQ(buf, "Alic");
    EXPECT_EQ(buf[5], 'x');
    EXPECT_EQ(DBGETFIELDDLL(env_, 0, buf, 1), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(DBGETFIELDDLL(env_, 0, buf, sizeof buf), 10);
    EXPECT_STREQ(buf, "Alice     ");
    EXPECT_EQ(field(1), "     12.50");
    EXPECT_EQ(field(3), "T");
}

TEST_F(FieldTest, AddressesPointIntoTheBuffers) {
    char *a = DBBUFFERADLL(env_);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a[0], ' ');
    EXPECT_EQ(DBADLL(env_, 1), a + 11);
    EXPECT_EQ(DBSELADLL(env_, 0, 2), a + 21);
    char *w = DBWRKBUFFERADLL(env_);
    EXPECT_EQ(DBWRKADLL(env_, 1), w + 11);
    EXPECT_EQ(DBSELWRKADLL(env_, 0, 1), w + 11);
    char user[64];
    // For a buffer of the caller, only the field's offset is added: 1 + 10 + 10 + 8 = 29 for field
    // 3.
    EXPECT_EQ(DBUSRADLL(env_, user, 3), user + 29);
    EXPECT_EQ(DBSELUSRADLL(env_, user, 0, 0, 4), user + 30);
    EXPECT_EQ(DBLOCKBUFFERSDLL(env_), 0);
    EXPECT_EQ(DBUNLOCKBUFFERSDLL(env_), 0);
    EXPECT_EQ(DBSELLOCKBUFFERSDLL(env_, 0), 0);
    EXPECT_EQ(DBSELUNLOCKBUFFERSDLL(env_, 0), 0);
}

TEST_F(FieldTest, HostChangesThroughAnAddress) {
    // Writes out what is pending first, so that the 1 seen below can come only from the memcpy.
    ASSERT_EQ(DBRESETDLL(env_), 0);
    EXPECT_EQ(DBUPDATEDDLL(env_), 0);
    // Five bytes cover all of "Alice"; the rest of the field is blank already. No setter is
    // called, yet the change must be noticed.
    std::memcpy(DBADLL(env_, 0), "Bob  ", 5);
    EXPECT_EQ(DBUPDATEDDLL(env_), 1);
    ASSERT_EQ(DBUPDATEBUFFERDLL(env_), 0);
    ASSERT_EQ(DBRESETDLL(env_), 0);
    EXPECT_EQ(DBUPDATEDDLL(env_), 0);
    ASSERT_EQ(DBGOTODLL(env_, 1), 0);
    EXPECT_EQ(field(0), "Bob       ");
}

TEST_F(FieldTest, SetFieldPadsAndMarksChanged) {
    ASSERT_EQ(DBSETFIELDDLL(env_, 0, "AB"), 0);
    EXPECT_EQ(field(0), "AB        ");
    EXPECT_EQ(DBUPDATEDDLL(env_), 1);
    // A longer text is cut at the field's 10 characters without an error.
    ASSERT_EQ(DBREPLACEDLL(env_, 0, "much longer than ten"), 0);
    EXPECT_EQ(field(0), "much longe");
}

TEST_F(FieldTest, EmptyMemoLeavesTheFieldBlank) {
    // Puts a block number into the field directly, so there is something for the empty memo to
    // clear.
    std::memcpy(DBADLL(env_, 4), "         5", 10);
    ASSERT_EQ(DBSETMEMFIELDDLL(env_, 4, "", 0), 0);
    EXPECT_EQ(std::string(DBADLL(env_, 4), 10), std::string(10, ' '));
    EXPECT_EQ(DBUPDATEDDLL(env_), 1);
}

TEST_F(FieldTest, FieldDefinitions) {
    // Must start as an empty string, because each call adds its definition to the end of the text.
    // Lengths and decimals are padded to three places, and types of fixed length show none.
    char text[128] = "";
    for (int16_t f = 0; f < 5; ++f) EXPECT_EQ(DBFIELDDEFDLL(env_, text, 0, f), 0);
    EXPECT_STREQ(text, "NAME C  10 AMOUNT N  10   2 DAY D OK L NOTE M ");
}

TEST_F(FieldTest, CopiesBetweenBuffers) {
    ASSERT_EQ(DBCOPYTOWRKDLL(env_), 0);
    EXPECT_EQ(std::memcmp(DBWRKBUFFERADLL(env_), DBBUFFERADLL(env_), 40), 0);
    ASSERT_EQ(DBWRKBLANKDLL(env_), 0);
    // Compares 41 bytes: the blanked record, delete flag included, and the NUL that follows it in
    // the buffer.
    EXPECT_EQ(std::string(DBWRKBUFFERADLL(env_), 41), std::string(40, ' ') + '\0');
    ASSERT_EQ(DBBLANKDLL(env_), 0);
    EXPECT_EQ(std::string(DBBUFFERADLL(env_), 41), std::string(40, ' ') + '\0');
}

TEST_F(FieldTest, MoveCorrespondingCopiesSameNameAndType) {
    DBSELECTDLL(env_, 1);
    create_and_use("g", "name c 4 AMOUNT N 13 2 DAY C 8 NOTE M");
    append({"zzzz", "x", "yyyyyyyy", ""});
    // The target area comes first, then the source. Area 1 stays selected, so field() reads the
    // target.
    ASSERT_EQ(DBMOVECORRDLL(env_, 1, 0), 0);
    EXPECT_EQ(field(0), "Alic");
    // The ten source characters are copied from the left and padded with three blanks to the
    // length of 13; the number is not aligned to the right again.
    EXPECT_EQ(field(1), "     12.50   ");
    EXPECT_EQ(field(2), "yyyyyyyy");  // type differs: untouched
    EXPECT_EQ(DBMOVECORRDLL(env_, 1, 9), VDB_ERR_AREA_RANGE);
    EXPECT_EQ(DBMOVECORRDLL(env_, 5, 0), VDB_ERR_NO_TABLE);
}

}  // namespace
